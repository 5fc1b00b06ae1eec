// The audio path: the processor reads its parameters once per block and hands them, with the
// block's audio and MIDI, to the string bank.
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

static_assert (virelune::params::id::numStrings == virelune::dsp::numBankStrings, "one parameter set per string of the bank");

namespace
{
namespace rows
{
using virelune::params::row;
constexpr int midiMode = row ("MidiMode"), on = row ("On"), squareMode = row ("SquareMode"), feedback = row ("Feedback"),
              dryGain = row ("DryGain"), wetGain = row ("WetGain"), color = row ("Color"), delaySamples = row ("DelaySamples"),
              noteNumber = row ("NoteNumber"), engine = row ("Engine"), enabled = row ("Enabled"), pitch = row ("Pitch"),
              fine = row ("Fine"), pan = row ("Pan"), individualGain = row ("IndividualGain"), decayMode = row ("DecayMode"),
              decay = row ("Decay"), coupling = row ("Coupling"), limiter = row ("Limiter"), velocity = row ("Velocity"),
              bendRange = row ("BendRange"), glide = row ("Glide"), tuning = row ("Tuning");
} // namespace rows

/** A block's MIDI buffer as the string bank reads it: its events in order, at their positions. */
class MidiBufferEvents final : public virelune::midi::EventSource
{
public:
    explicit MidiBufferEvents (const juce::MidiBuffer& buffer) noexcept : position (buffer.cbegin()),
                                                                          end (buffer.cend()) {}

    bool next (virelune::midi::TimedEvent& event) noexcept override
    {
        if (position == end)
            return false;

        const auto m = *position;
        ++position;
        event = { m.data, m.numBytes, m.samplePosition };
        return true;
    }

private:
    juce::MidiBufferIterator position, end;
};

static_assert (std::string_view (virelune::params::tuningChoices[static_cast<size_t> (virelune::tuning::TuningKind::just)]) == "Just"
                   && std::string_view (virelune::params::tuningChoices[static_cast<size_t> (virelune::tuning::TuningKind::scala)]) == "Scala"
                   && virelune::params::tuningChoices.size() == virelune::tuning::tuningKindCount,
               "the tunings in the order of the Tuning parameter's choices");
static_assert (std::string_view (virelune::params::engineChoices[static_cast<size_t> (virelune::dsp::Engine::classic)]) == "Classic"
                   && std::string_view (virelune::params::engineChoices[static_cast<size_t> (virelune::dsp::Engine::refined)]) == "Refined",
               "the engines in the order of the Engine parameter's choices");
} // namespace

//==============================================================================
float OrlindelAudioProcessor::DelayParameterLink::publishDelay (int stringIndex, int delay)
{
    auto& parameter = params.parameter (rows::delaySamples);
    const auto normalised = normalisedMemos[static_cast<size_t> (stringIndex)].get (delay, [&] {
        return parameter.convertTo0to1 (static_cast<float> (delay));
    });

    parameter.setValueNotifyingHost (normalised);
    return params.get (rows::delaySamples);
}

virelune::dsp::BankSettings OrlindelAudioProcessor::readBankSettings (int midiStrings) const noexcept
{
    // Each value checked once, here, as the parameter table says (a raw value can hold what no
    // parameter does: a host or a bug may have written it).
    using namespace virelune::params;
    const auto toggle = [this] (int row, int n = 1) { return toggleValue (params.get (row, n)); };
    const auto whole = [this] (int row, int n = 1) { return wholeValue (row, params.get (row, n)); };
    const auto decimal = [this] (int row, int n = 1) { return decimalValue (row, params.get (row, n)); };

    virelune::dsp::BankSettings s;
    s.midiMode = toggle (rows::midiMode);
    s.on = toggle (rows::on);
    s.squareMode = toggle (rows::squareMode);
    s.feedback = decimal (rows::feedback);
    s.dryGain = decimal (rows::dryGain);
    s.wetGain = decimal (rows::wetGain);
    s.colour = decimal (rows::color);
    s.noteNumber = whole (rows::noteNumber);
    s.engine = static_cast<virelune::dsp::Engine> (choiceValue (rows::engine, params.get (rows::engine)));
    s.decayInSeconds = choiceValue (rows::decayMode, params.get (rows::decayMode)) == 1;
    s.decay = decimal (rows::decay);
    s.coupling = decimal (rows::coupling);
    s.velocity = decimal (rows::velocity);
    s.bendRange = whole (rows::bendRange);
    s.glide = decimal (rows::glide);
    s.tuning = virelune::tuning::tuningKindFromIndex (choiceValue (rows::tuning, params.get (rows::tuning)));

    // A string that cannot play in this block (chord mode: switched off; MIDI mode: beyond the
    // held notes) keeps its defaults: the bank reads nothing else of it, and a block checks only
    // what it plays with.
    for (int n = 1; n <= numStrings; ++n)
    {
        auto& string = s.strings[static_cast<size_t> (n - 1)];
        string.enabled = toggle (rows::enabled, n);

        if (s.midiMode ? n > midiStrings : ! (s.on && string.enabled))
            continue;

        string.pitch = whole (rows::pitch, n);
        string.fine = whole (rows::fine, n);
        string.pan = decimal (rows::pan, n);
        string.individualGain = decimal (rows::individualGain, n);
    }

    return s;
}

//==============================================================================
void OrlindelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    bank.prepare (sampleRate, samplesPerBlock);
    limiter.setEnabled (virelune::params::toggleValue (params.get (rows::limiter))
                        && virelune::params::choiceValue (rows::engine, params.get (rows::engine)) == 1);
    limiter.prepare (sampleRate);
    limiterSettles = true;
    preparedRate.store (bank.preparedSampleRate());
}

double OrlindelAudioProcessor::getTailLengthSeconds() const
{
    // Hosts ask on threads of their own: only the parameters' atomics and the rate are read.
    const double rate = preparedRate.load();
    const double seconds = virelune::dsp::ringSeconds (readBankSettings(), rate);

    if (std::isinf (seconds))
        return seconds; // the VST3 wrapper reports an infinite tail

    // The VST3 wrapper turns the tail into a whole number of samples held in an int: a Refined ring
    // at full feedback (hours long for the lowest notes) is reported as the longest tail that fits.
    const double usableRate = rate > 0.0 ? rate : 44100.0;
    return std::min (seconds, static_cast<double> (std::numeric_limits<int>::max() - 1) / usableRate - 1.0);
}

void OrlindelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    // MIDI mode: the strings' held notes follow the block's note-ons and note-offs, read as raw
    // bytes; outside MIDI mode they stay as they are. In either mode the keyboard's notes are
    // followed for the chord capture, and its trigger is noted with the notes held then.
    // On the Refined strings MIDI mode plays the keyboard as an instrument: the bank takes the
    // block's events at their samples, and any string may sound a note (held by a key or the
    // pedal). On the Classic strings the held notes change at the block's start.
    const bool midiMode = virelune::params::toggleValue (params.get (rows::midiMode));
    const bool instrument = midiMode
        && static_cast<virelune::dsp::Engine> (virelune::params::choiceValue (rows::engine, params.get (rows::engine)))
            == virelune::dsp::Engine::refined;

    for (const auto event : midiMessages)
    {
        if (virelune::state::ChordCapture::isTrigger (event.data, event.numBytes))
            chordCapture.request (liveStrings.keyboardNotes());
        else
            liveStrings.keyboardEvent (event.data, event.numBytes);

        if (midiMode && ! instrument)
            bank.addMidiEvent (event.data, event.numBytes);
    }

    // The settings, once the held notes are known: in MIDI mode only that many strings can play.
    auto settings = readBankSettings (instrument ? virelune::dsp::numBankStrings : static_cast<int> (bank.heldNotes().size()));
    settings.midiMode = midiMode;
    MidiBufferEvents events (midiMessages);

    const int numChannels = std::min ({ getTotalNumInputChannels(), buffer.getNumChannels(), virelune::dsp::StringBank::lineChannels });
    // The strings are measured only while an editor shows them; unmeasured, no string counts
    // as played and nothing of them is published.
    virelune::dsp::BankStats stats;
    bank.takeScalaKeys (tuning.keys());
    bank.process (settings, delayLink, buffer.getArrayOfWritePointers(), numChannels, buffer.getNumSamples(),
                  liveStrings.isWatched() ? &stats : nullptr, instrument ? &events : nullptr);

    // The output's limiter, after the mix, on every output channel the strings fill. It limits
    // the Refined engine's output only: Classic sounds exactly as it always has (the limiter then
    // passes every sample untouched; a switch of the engine crossfades it in or out).
    // After prepareToPlay the first block's state holds from its first sample (a host may load
    // a state between the two): a Classic project in a new instance, which starts on Refined,
    // is never limited, not even while a switch would fade the limiter out.
    limiter.setEnabled (virelune::params::toggleValue (params.get (rows::limiter)) && settings.engine == virelune::dsp::Engine::refined);
    if (std::exchange (limiterSettles, false))
        limiter.reset();
    limiter.process (buffer.getArrayOfWritePointers(), std::min (numChannels, buffer.getNumChannels()), buffer.getNumSamples());

    liveStrings.publishBlock (stats, bank.heldNotes(), midiMode);
    liveStrings.publishGainReduction (limiter.gainReductionDb());

    // The pedal, and in MIDI mode on the Refined strings the notes it alone holds.
    const auto& keys = bank.instrument().keyboard();
    virelune::midi::NoteSet pedalHeld;
    if (instrument)
        for (int n = virelune::midi::lowestNote; n <= virelune::midi::highestNote; ++n)
            if (keys.isPedalHeld (n))
                pedalHeld.set (n, true);
    liveStrings.publishPedal (keys.pedalDown(), pedalHeld);
}
