#include "StringBank.h"

#include "midi/HeldNotes.h"
#include "StringMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace virelune::dsp
{
namespace
{
/** More than the 84 notes MIDI mode can hold, so that adding a note never grows the list. */
constexpr size_t heldNotesCapacity = 128;

/** 0 at t = 0 and 1 at t = 1 with its first two derivatives 0 at both ends (as the Refined
    string's fades): a fade without corners. */
inline float smoothStep (float t) noexcept
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

/** The gain of the loop filter c + (1 - c) z^-1 at omega radians per sample. */
double loopFilterGain (double c, double omega) noexcept
{
    const double b = 1.0 - c;
    return std::sqrt (std::max (0.0, c * c + b * b + 2.0 * c * b * std::cos (omega)));
}

/** How many samples (resampled, or run over for the low end) a block may work over to take
    strings over after an engine switch, beyond the first string it takes (some 0.1 ms of work on
    the build host; one low string taken over from Refined at 192 kHz is about eight times that). */
constexpr int takeoverSamples = 16384;

/** An input magnitude above this (-80 dBFS) counts as sounding. */
constexpr float soundingInput = 1.0e-4f;

/** Seconds to fall 60 dB for a loop of `loopSamples` whose gain per trip is `tripGain` (< 1). */
double fallSeconds (double loopSamples, double tripGain, double rate) noexcept
{
    if (! (tripGain > 0.0))
        return 0.0;

    const double nepers60 = 6.907755278982137; // ln (1000)
    return nepers60 * loopSamples / (rate * -std::log (tripGain));
}
} // namespace

double ringSeconds (const BankSettings& settings, double sampleRate) noexcept
{
    const double rate = sampleRate > 0.0 && sampleRate <= maxSampleRate ? sampleRate : 44100.0;
    const bool refined = settings.engine == Engine::refined;
    const bool squareMode = settings.squareMode;
    const float colour = std::clamp (settings.colour, 0.5f, 1.0f);
    const float coefficient = feedbackCoefficient (settings.feedback, squareMode);
    const double release = refined ? refinedReleaseSeconds : 0.0;

    // The loop's gain at 0 Hz is |g| whatever the colour: a Classic loop at 1 or more never dies.
    if (! refined && std::fabs (coefficient) >= 1.0f)
        return std::numeric_limits<double>::infinity();

    if (coefficient == 0.0f && ! (refined && settings.decayInSeconds))
        return release; // the loop adds nothing: a string's share is exactly 0

    // The loop frequencies (square mode: the delay of the note an octave up) that can play.
    std::array<double, numBankStrings> frequencies {};
    int count = 0;

    if (settings.midiMode)
    {
        int lowestFine = 100;
        for (const auto& s : settings.strings)
            lowestFine = std::min (lowestFine, s.fine);

        frequencies[static_cast<size_t> (count++)] = noteFrequency (squareMode ? midi::lowestHeldNote + 12 : midi::lowestHeldNote, 0, lowestFine);
    }
    else if (settings.on)
    {
        const int note = settings.noteNumber;

        for (const auto& s : settings.strings)
            if (s.enabled)
                frequencies[static_cast<size_t> (count++)] = noteFrequency (squareMode ? note + 12 : note, s.pitch, s.fine);
    }

    const int length = delayBufferLength (StringBank::lineSeconds, rate);
    const double pi = 3.14159265358979323846;
    const double turns = squareMode ? 0.5 : 1.0;
    double longest = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const double f = frequencies[static_cast<size_t> (i)];
        double loopSamples = 0.0, fundamental = 0.0, gain = 0.0, tripGain = 0.0;

        if (refined)
        {
            const double seconds = settings.decayInSeconds ? static_cast<double> (settings.decay) : 0.0;
            const auto t = refinedTuning (rate, length, f, colour, coefficient, squareMode, seconds);
            loopSamples = t.loopDelay;
            fundamental = t.fundamental;
            gain = std::fabs (static_cast<double> (t.gain));
            tripGain = gain * loopFilterMagnitude (t.colour, t.spacing, t.olderFraction, 2.0 * pi * fundamental / rate);
        }
        else
        {
            const int delay = std::clamp (delayForFrequency (rate, f), 1, std::max (1, std::min (40000, length)));
            fundamental = classicLoopFrequency (rate, delay, colour, squareMode);
            loopSamples = fundamental > 0.0 ? turns * rate / fundamental : 0.0;
            gain = std::fabs (static_cast<double> (coefficient));
        }

        if (! (fundamental > 0.0))
            continue;

        if (! refined)
            tripGain = gain * loopFilterGain (colour, 2.0 * pi * fundamental / rate);

        if (tripGain >= 1.0)
            return std::numeric_limits<double>::infinity();

        longest = std::max (longest, fallSeconds (loopSamples, tripGain, rate));

        // A Refined string's input high-pass (two stages at a sixth of the fundamental) lets out
        // what it holds for a while after the input stops: its tail falls 60 dB in about
        // (ln 1000 + 3) of its time constants, which outlasts a string at low feedback.
        if (refined)
            longest = std::max (longest, (6.907755278982137 + 3.0) / (2.0 * pi * refinedInputCutoff * fundamental));
    }

    return longest + release;
}

StringBank::StringBank()
{
    held.reserve (heldNotesCapacity);
}

void StringBank::prepare (double rate, int blockSize)
{
    length = delayBufferLength (lineSeconds, rate);
    sampleRate = length > 0 ? rate : 0.0;

    for (auto& string : classicStrings)
        string.prepare (length);

    runLength = std::clamp (blockSize, minRunLength, maxRunLength);

    for (auto& channel : wet)
        channel.assign (static_cast<size_t> (runLength), 0.0f);

    for (auto& channel : scratch)
        channel.assign (static_cast<size_t> (runLength), 0.0f);

    for (auto& channel : refinedWet)
        channel.assign (static_cast<size_t> (runLength), 0.0f);

    for (auto& string : refinedStrings)
        string.prepare (length, sampleRate);

    player.prepare (sampleRate, length, runLength);

    refinedEngine = false;
    drySet = false;
    dryLeft = 0;

    for (auto& channel : recentInput)
        channel.assign (static_cast<size_t> (std::max (1, static_cast<int> (std::lround (refinedCrossfadeSeconds * sampleRate)))), 0.0f);
    classicFrom = classicTarget = 1.0f;
    classicLeft = classicTotal = 0;
    holding = deferred = false;

    for (auto& channel : inputLine)
        channel.assign (static_cast<size_t> (length), 0.0f);
    inputLineNext = 0;
    inputAged = false;
    for (auto& channel : ageInput)
        channel.assign (static_cast<size_t> (length), 0.0f);
    for (auto& channel : lowInput)
        channel.assign (2 * static_cast<size_t> (length) + 1, 0.0f); // a line, and a line's room beyond it
}

void StringBank::beginClassicFade (float from, float target) noexcept
{
    classicFrom = from;
    classicTarget = target;
    classicTotal = classicLeft = std::max (1, static_cast<int> (std::lround (engineCrossfadeSeconds * sampleRate)));
}

void StringBank::addLowInput (const RefinedString& string, const LoopSettings& loop, float* const* history, int nextWrite,
                              int count) noexcept
{
    const int size = length;

    if (size < 2 || history == nullptr)
        return;

    // The kept input by age (ageInput[ch][a] is a samples old), then the string's high-pass of it.
    const int newest = inputLineNext;
    float* input[lineChannels] { ageInput[0].data(), ageInput[1].data() };
    float* low[lineChannels] { lowInput[0].data(), lowInput[1].data() };

    if (! inputAged) // (the same for every line that takes a ring over in this block)
    {
        for (int ch = 0; ch < lineChannels; ++ch)
        {
            const float* line = inputLine[static_cast<size_t> (ch)].data();
            input[ch][0] = 0.0f;
            std::reverse_copy (line, line + newest, input[ch] + 1);
            std::reverse_copy (line + newest + 1, line + size, input[ch] + newest + 1);
        }

        inputAged = true;
    }

    // Worked out over the samples taken over and eight of the loop's periods before them (all
    // that is kept, for a low string): the high-pass forgets its start from rest within a few
    // periods, and what the Classic loop builds up of the low end needs no more than to be
    // smooth where it is read.
    const int delay = std::clamp (loop.delay, 1, size);
    count = std::min (count, size - 1);
    const int span = static_cast<int> (std::min (static_cast<long long> (size) - 1, static_cast<long long> (count) + 4 + 8LL * delay));
    string.highPassInput (input, span + 1, low);

    // The Classic loop over what the high-pass kept out (x - highPass (x)), from rest at the
    // oldest sample of the span, coming in over its first quarter so that its start is no step;
    // in place, by age, oldest first (what a sample reads, a loop's delay older, is done; past
    // the span the room beyond it reads 0).
    const float c = loop.colour, older = 1.0f - loop.colour, g = loop.coefficient;
    const int fadeIn = std::max (1, span / 4);

    for (int ch = 0; ch < lineChannels; ++ch)
        std::fill (low[ch] + span + 1, low[ch] + span + delay + 2, 0.0f);

    // In runs of at most a loop's delay, oldest first: no sample of a run reads another of it,
    // so each run goes a vector at a time.
    const int run = std::min (delay, 64);

    for (int top = span; top >= 1; top -= run)
    {
        const int bottom = std::max (1, top - run + 1);

        const int faded = std::clamp (span - fadeIn + 1, bottom, top + 1); // from here up the input fades in

        for (int ch = 0; ch < lineChannels; ++ch)
        {
            const float* x = input[ch];
            float* y = low[ch];

#pragma omp simd
            for (int a = faded; a <= top; ++a)
            {
                const float w = smoothStep (static_cast<float> (span - a) / static_cast<float> (fadeIn));
                const float v = w * (x[a] - y[a]) + g * (c * y[a + delay] + older * y[a + delay + 1]);
                y[a] = std::min (std::max (v, -lineLimit), lineLimit); // (std::clamp, without a branch)
            }

#pragma omp simd
            for (int a = bottom; a < faded; ++a)
            {
                const float v = (x[a] - y[a]) + g * (c * y[a + delay] + older * y[a + delay + 1]);
                y[a] = std::min (std::max (v, -lineLimit), lineLimit);
            }
        }
    }

    int at = ((nextWrite % size) + size) % size;

    for (int k = 1; k <= count; ++k)
    {
        at = at > 0 ? at - 1 : size - 1;

        for (int ch = 0; ch < lineChannels; ++ch)
            history[ch][at] = std::clamp (history[ch][at] + low[ch][k], -lineLimit, lineLimit);
    }
}

int StringBank::takenOver (double frequency) const noexcept
{
    // A loop reads its line no further back than a period (a sounding period: square mode's loop
    // is half of it) and its filters' few taps, and a Refined string brings its allpass up to
    // date on a few dozen more; what lies further back is never read again.
    const double period = frequency > 0.0 ? sampleRate / frequency : static_cast<double> (length);
    return static_cast<int> (std::min (static_cast<double> (length), std::ceil (period) + 64.0));
}

midi::RingSource::Start StringBank::ClassicRings::startOn (int note, RefinedString& string) noexcept
{
    for (int i = 0; i < numBankStrings; ++i)
    {
        const auto index = static_cast<size_t> (i);
        auto& classic = bank->classicStrings[index];

        if (taken[index] || bank->classicKeys[index] != note || ! classic.holdsRing())
            continue;

        // As a string of the chord takes its Classic line over (chooseAndTune), at its own period.
        const double to = string.tuning().fundamental;
        const int count = bank->takenOver (to);
        if (! bank->mayTakeOver (count))
            return Start::later;

        taken[index] = true;
        const float* history[lineChannels] { classic.line (0), classic.line (1) };
        const double from = classic.frequency (bank->sampleRate, bank->classicDelays[index], colour, squareMode);
        string.startFrom (history, classic.lineLength(), classic.writePosition(), from > 0.0 ? to / from : 1.0, count);
        return Start::started;
    }

    return Start::none;
}

bool StringBank::mayTakeOver (int cost) noexcept
{
    if (tookOver && cost > takeoverRoom)
    {
        deferred = true;
        return false;
    }

    tookOver = true;
    takeoverRoom -= cost;
    return true;
}

bool StringBank::classicLinesRing() const noexcept
{
    return std::any_of (classicStrings.begin(), classicStrings.end(), [] (const ClassicString& s) { return s.holdsRing(); });
}

bool StringBank::refinedStringsRing() const noexcept
{
    return std::any_of (refinedStrings.begin(), refinedStrings.end(), [] (const RefinedString& s) { return s.holdsRing(); });
}

float StringBank::classicGainAt (int j) const noexcept
{
    if (holding)
        return classicFrom;

    const int left = classicLeft - j;

    if (left <= 0 || classicTotal <= 0)
        return classicTarget;

    const float t = 1.0f - static_cast<float> (left) / static_cast<float> (classicTotal);
    return classicFrom + (classicTarget - classicFrom) * smoothStep (t);
}

void StringBank::addMidiEvent (const std::uint8_t* data, int numBytes)
{
    midi::applyMidiEvent (held, data, numBytes);
    player.instrument().handle (data, numBytes);
}

namespace
{
/** A block's events on their way to the instrument, also kept in the held-notes list. */
struct HeldNotesFollower final : midi::EventSource
{
    HeldNotesFollower (midi::EventSource* from, std::vector<int>& notes) noexcept : source (from),
                                                                                    held (notes) {}

    bool next (midi::TimedEvent& event) noexcept override
    {
        if (source == nullptr || ! source->next (event))
            return false;

        midi::applyMidiEvent (held, event.data, event.numBytes);
        return true;
    }

    midi::EventSource* source;
    std::vector<int>& held;
};
} // namespace

void StringBank::beginInstrumentBlock (const BankSettings& settings, bool playing, midi::EventSource& events, int numSamples,
                                       bool measure) noexcept
{
    // Not playing (chord mode, or the Classic strings): the events take effect at the block's
    // start and the instrument's strings release.
    if (! playing)
    {
        midi::TimedEvent e;
        while (events.next (e))
            player.instrument().handle (e.data, e.numBytes);
    }

    midi::RingStringSettings ring;
    ring.colour = settings.colour;
    ring.squareMode = settings.squareMode;
    ring.coefficient = coefficientMemo.get (settings.feedback, settings.squareMode, [&] { return feedbackCoefficient (settings.feedback, settings.squareMode); });
    ring.wetGain = wetGainMemo.get (settings.wetGain, [&] { return decibelsToGain (settings.wetGain); });
    // Refined's decay in seconds and its bridge, as the chord's strings take them (planBlock).
    const bool refined = settings.engine == Engine::refined;
    ring.decaySeconds = refined && settings.decayInSeconds ? static_cast<double> (settings.decay) : 0.0;
    ring.coupling = refined ? settings.coupling : 0.0f;
    ring.tuning = playedTuning (settings);
    ring.tonicPitchClass = settings.noteNumber % 12;
    ring.scala = &scalaKeys;
    ring.scalaVersion = scalaVersion;

    for (size_t i = 0; i < ring.strings.size(); ++i)
    {
        const auto& s = settings.strings[i];
        ring.strings[i] = { static_cast<float> (s.fine), s.pan, s.individualGain };
    }

    player.instrument().setControls ({ settings.velocity, static_cast<float> (settings.bendRange), settings.glide });
    player.beginBlock (events, numSamples, ring, ! playing, measure);
}

void StringBank::endInstrumentBlock (bool playing, DelayPublisher& publisher, BankStats* stats) noexcept
{
    player.finishBlock();

    if (! playing)
        return;

    for (int rank = 0; rank < numBankStrings; ++rank)
    {
        const auto st = player.rankStats (rank);

        if (! st.playing)
            continue;

        (void) publisher.publishDelay (rank, player.rankDelay (rank));

        if (stats != nullptr)
        {
            auto& out = (*stats)[static_cast<size_t> (rank)];
            out.playing = true;
            out.frequency = st.frequency;
            out.target = st.target;
            out.peak = std::max (out.peak, st.peak);
        }
    }
}

const float* StringBank::line (int stringIndex, int channel) const noexcept
{
    if (length <= 0 || stringIndex < 0 || stringIndex >= numBankStrings || channel < 0 || channel >= lineChannels)
        return nullptr;

    return classicStrings[static_cast<size_t> (stringIndex)].line (channel);
}

int StringBank::tune (int index, int note, int semitones, int cents, DelayPublisher& publisher)
{
    const auto delay = classicStrings[static_cast<size_t> (index)].delayFor (sampleRate, note, semitones, cents);

    // What the publisher gives back is what the string uses, kept inside the delay line.
    return boundDelay (publisher.publishDelay (index, delay), length);
}

void StringBank::runVoice (const Voice& voice, const float* const* input, int numChannels, int numSamples,
                           float* const* destination) noexcept
{
    if (voice.refined)
    {
        refinedStrings[static_cast<size_t> (voice.index)].run (numChannels, voice.output, input, destination, numSamples);
        return;
    }

    classicStrings[static_cast<size_t> (voice.index)].run (voice.loop, voice.output, input, numChannels, numSamples, destination);
}

void StringBank::runClassicPair (const Voice& first, const Voice& second, const float* const* input, int numChannels,
                                 int numSamples, float* const* destination) noexcept
{
    ClassicString::runPair (classicStrings[static_cast<size_t> (first.index)], first.loop, first.output,
                            classicStrings[static_cast<size_t> (second.index)], second.loop, second.output,
                            input, numChannels, numSamples, destination);
}

double StringBank::voiceFrequency (const Voice& voice, bool squareMode) noexcept
{
    if (voice.refined)
        return refinedStrings[static_cast<size_t> (voice.index)].tuning().fundamental;

    const auto& loop = voice.loop;
    return classicStrings[static_cast<size_t> (voice.index)].frequency (sampleRate, loop.delay, loop.colour, squareMode);
}

void StringBank::process (const BankSettings& settings, DelayPublisher& publisher,
                          float* const* audio, int numChannels, int numSamples, BankStats* stats,
                          midi::EventSource* events)
{
    if (stats != nullptr)
        stats->fill (StringStats {});

    numChannels = std::clamp (numChannels, 0, lineChannels);

    // A sample that is not a finite number counts as silence, for the strings and the dry path.
    for (int ch = 0; ch < numChannels; ++ch)
        replaceNonFinite (audio[ch], numSamples);

    // Each block may work over so many samples for takeovers (the first always goes).
    deferred = tookOver = false;
    takeoverRoom = takeoverSamples;

    // MIDI mode on the Refined strings plays the keyboard as an instrument (midi/RingPlayer.h),
    // each event at its sample, beside the held-notes list that the Classic strings take. After
    // a switch to Classic it plays on through the crossfade (its strings' share fading out as
    // the Classic lines take their rings over), as the chord's strings do.
    const bool instrument = settings.midiMode && settings.engine == Engine::refined && length > 0;
    const bool fadingToClassic = settings.midiMode && settings.engine == Engine::classic && length > 0
        && (classicLeft > 0 || (refinedEngine && player.isSounding())); // (a fade to Refined under way turns round)
    HeldNotesFollower blockEvents (settings.midiMode ? events : nullptr, held);
    beginInstrumentBlock (settings, instrument || fadingToClassic, blockEvents, numChannels > 0 && runLength > 0 ? numSamples : 0,
                          stats != nullptr);

    auto plan = planBlock (settings);
    plan.instrument = instrument;

    if (plan.engineSwitched && instrument)
    {
        classicRings.bank = this;
        classicRings.colour = plan.colour;
        classicRings.squareMode = plan.squareMode;
        player.takeRingsFrom (&classicRings);
    }
    const int numVoices = chooseAndTune (settings, plan, publisher, stats);
    auto& voices = blockVoices;
    const float dryGain = plan.dryGain;

    if (numSamples <= 0 || numChannels <= 0)
    {
        endInstrumentBlock (instrument, publisher, stats);

        // No audio to touch; a playing Classic string still moves on by the block's length.
        for (int v = 0; v < numVoices; ++v)
        {
            const auto& voice = voices[static_cast<size_t> (v)];

            if (voice.refined)
                continue;

            classicStrings[static_cast<size_t> (voice.index)].advance (numSamples);
        }
        return;
    }

    if (runLength <= 0)
    {
        endInstrumentBlock (instrument, publisher, stats);
        // Never prepared: there are no strings to run, only the dry path.
        for (int ch = 0; ch < numChannels; ++ch)
            for (int j = 0; j < numSamples; ++j)
                audio[ch][j] *= dryGain;
        return;
    }

    followInput (audio, numChannels, numSamples);

    // Strings, then the dry/wet mix, over runs of at most the wet buffer's length. Every string
    // and every sample is computed exactly as in one pass over the whole block: each string only
    // reads its own delay line and the block's input, and the mix of a sample only needs that
    // sample's input and wet sum.
    for (int start = 0; start < numSamples; start += runLength)
    {
        const int count = std::min (runLength, numSamples - start);
        const float* input[lineChannels] {};
        float* wetChannels[lineChannels] { wet[0].data(), wet[1].data() };
        float* scratchChannels[lineChannels] { scratch[0].data(), scratch[1].data() };

        for (int ch = 0; ch < numChannels; ++ch)
        {
            input[ch] = audio[ch] + start;
            std::fill (wet[static_cast<size_t> (ch)].begin(), wet[static_cast<size_t> (ch)].begin() + count, 0.0f);
        }

        // While the Classic lines fade out after a switch to Refined, the instrument's strings
        // (on their rings) are part of the Refined share that fades in.
        const bool playerFadesIn = (instrument || fadingToClassic) && classicLeft > 0;
        float* playerChannels[lineChannels] { wetChannels[0], wetChannels[1] };

        if (playerFadesIn)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                std::fill (refinedWet[static_cast<size_t> (ch)].begin(), refinedWet[static_cast<size_t> (ch)].begin() + count, 0.0f);
                playerChannels[ch] = refinedWet[static_cast<size_t> (ch)].data();
            }

        player.run (start, count, input, playerChannels, numChannels);

        // A switch that held its crossfade at the start goes on from the block that has left no
        // takeover for later (the instrument's strings take theirs as it begins).
        if (start == 0 && holding && ! deferred)
            holding = false;
        runStrings (numVoices, input, wetChannels, scratchChannels, numChannels, count, stats, playerFadesIn);
        mix (audio, start, numChannels, count, dryGain);
    }

    endInstrumentBlock (instrument, publisher, stats);
}

StringBank::BlockPlan StringBank::planBlock (const BankSettings& settings) noexcept
{
    // MIDI mode: the strings take the lowest held notes, one each from string 1 up.
    BlockPlan plan;
    plan.midiMode = settings.midiMode;

    if (plan.midiMode)
        plan.numNotes = midi::lowestNotes (held, lowest.data(), static_cast<int> (lowest.size()));

    // The block's settings. (The memos only skip recomputing what the previous block computed
    // from the same values.)
    plan.colour = settings.colour;
    const float feedback = settings.feedback;
    const float dryDb = settings.dryGain;
    const float wetDb = settings.wetGain;
    const bool squareMode = plan.squareMode = settings.squareMode;

    plan.dryGain = dryGainMemo.get (dryDb, [=] { return decibelsToGain (dryDb); });
    planDryGain (plan.dryGain, settings.engine == Engine::refined && length > 0);
    plan.wetGain = wetGainMemo.get (wetDb, [=] { return decibelsToGain (wetDb); });
    plan.coefficient = coefficientMemo.get (feedback, squareMode, [=] { return feedbackCoefficient (feedback, squareMode); });

    // The engine. A switch while strings ring crossfades: the new engine's strings start on the
    // rings the old one's lines hold, both engines run with the input, and the old one's share
    // fades out as the new one's fades in; then the old strings are silenced. A switch back
    // during the crossfade turns it round from where it is. Nothing ringing: nothing to fade.
    const bool refined = plan.refined = settings.engine == Engine::refined;

    if (length > 0 && refined != refinedEngine)
    {
        refinedEngine = refined;

        if (classicLeft > 0)
        {
            beginClassicFade (classicGainAt (0), refined ? 0.0f : 1.0f);
            holding = false;
        }
        else if (refined ? classicLinesRing() : (refinedStringsRing() || player.isSounding()))
        {
            beginClassicFade (refined ? 1.0f : 0.0f, refined ? 0.0f : 1.0f);
            holding = true;
            takenStrings.fill (false);
            classicRings.taken.fill (false);
        }
    }

    plan.engineSwitched = holding; // takeovers may come in this block

    plan.classicFadingOut = refined && classicLeft > 0;

    // Refined's decay in seconds and its bridge.
    plan.decaySeconds = refined && settings.decayInSeconds ? static_cast<double> (settings.decay) : 0.0;
    plan.coupling = refined ? settings.coupling : 0.0f;
    blockCoupling = plan.coupling;
    return plan;
}

void StringBank::takeScalaKeys (const tuning::KeyTableExchange& exchange) noexcept
{
    if (! exchange.takeIfNewer (scalaKeys, scalaVersion))
        return;

    scalaLoaded = false;

    for (const double frequency : scalaKeys.frequency)
        scalaLoaded = scalaLoaded || frequency > 0.0;
}

tuning::TuningKind StringBank::playedTuning (const BankSettings& settings) const noexcept
{
    return settings.tuning == tuning::TuningKind::scala && ! scalaLoaded ? tuning::TuningKind::equal : settings.tuning;
}

tuning::StringPitch StringBank::tunedPitch (const BankSettings& settings, int key, int cents, bool squareMode) const noexcept
{
    return tuning::stringPitch (playedTuning (settings), settings.noteNumber % 12, &scalaKeys, key, cents, squareMode);
}

int StringBank::chooseAndTune (const BankSettings& settings, const BlockPlan& plan, DelayPublisher& publisher, BankStats* stats)
{
    // Choose and tune the strings that play; the others are left exactly as they are (Classic) or
    // release (Refined).
    auto& voices = blockVoices; // (a member: filled anew each block, never constructed in it)
    int numVoices = 0;
    const bool midiMode = plan.midiMode, squareMode = plan.squareMode, refined = plan.refined;
    const float colour = plan.colour, coefficient = plan.coefficient, wetGain = plan.wetGain;

    if (length > 0)
    {
        for (int i = 0; i < numBankStrings; ++i)
        {
            const auto& s = settings.strings[static_cast<size_t> (i)];
            const auto index = static_cast<size_t> (i);
            auto& refinedString = refinedStrings[index];

            if (midiMode ? i >= plan.numNotes : (! s.enabled || ! settings.on))
            {
                if (refinedString.isPlaying())
                    refinedString.stop();

                continue;
            }

            const float gainDb = s.individualGain;
            const float gain = stringGainMemos[index].get (gainDb, [=] { return decibelsToGain (gainDb); });
            const float pan = s.pan;
            const auto output = stringOutputMemos[index].get (gain, pan, wetGain, [=] { return stringOutput (gain, pan, wetGain); });

            const int note = midiMode ? lowest[index] : settings.noteNumber;
            const int semitones = midiMode ? 0 : s.pitch;
            const int cents = s.fine;
            const int loopNote = squareMode ? note + 12 : note;

            // Filled in place (a voice built beside and copied in was read back whole just after
            // its fields were written, a load that has to wait for the stores); it counts once
            // numVoices passes it.
            Voice& voice = voices[static_cast<size_t> (numVoices)];
            voice = Voice {};
            voice.index = i;
            voice.loop.colour = colour;
            voice.loop.coefficient = coefficient;
            voice.output = output;

            const auto kind = playedTuning (settings);
            const auto tuned = tunedNoteMemos[index].get (kind, settings.noteNumber % 12, scalaVersion, note, semitones, cents, squareMode, [&] {
                const auto p = tunedPitch (settings, note + semitones, cents, squareMode);
                // Equal temperament keeps its own formula, to the bit.
                return TunedNote { p, kind == tuning::TuningKind::equal ? noteFrequency (loopNote, semitones, cents) : p.loopFrequency };
            });
            const auto& pitch = tuned.pitch;

            if (plan.instrument)
            {
                // The instrument's own strings play: these release, and a Classic line rings out
                // after a switch of engine.
                if (refinedString.isPlaying())
                    refinedString.stop();

                if (plan.classicFadingOut)
                {
                    voice.fading = true;
                    voice.loop.delay = boundDelay (static_cast<float> (classicStrings[index].delayFor (sampleRate, loopNote, semitones, cents)), length);
                    ++numVoices;
                }
            }
            else if (refined)
            {
                // A key the tuning leaves unmapped does not sound: the string releases.
                if (! (pitch.loopFrequency > 0.0))
                {
                    if (refinedString.isPlaying())
                        refinedString.stop();

                    continue;
                }

                // The whole-sample part of the loop goes out as the delay; the string itself is
                // tuned from the note, so what comes back does not change its pitch.
                refinedString.setTarget (tuned.loopFrequency, colour, coefficient, squareMode, plan.decaySeconds);
                lastTargets[index] = pitch.target;

                if (! refinedString.isPlaying())
                {
                    // After a switch from Classic the string rings on from its Classic line, taken
                    // at its own period.
                    auto& classic = classicStrings[index];
                    const float* history[lineChannels] { classic.line (0), classic.line (1) };

                    if (plan.engineSwitched && ! takenStrings[index])
                    {
                        // (Or in a later block, silent until then, while the Classic line plays on.)
                        const double to = refinedString.tuning().fundamental;

                        if (mayTakeOver (takenOver (to)))
                        {
                            const int delay = boundDelay (static_cast<float> (classic.delayFor (sampleRate, loopNote, semitones, cents)), length);
                            const double from = classic.frequency (sampleRate, delay, colour, squareMode);
                            refinedString.startFrom (history, classic.lineLength(), classic.writePosition(), from > 0.0 ? to / from : 1.0,
                                                     takenOver (to));
                            takenStrings[index] = true;
                        }
                    }
                    else
                    {
                        refinedString.start (inputSounds());
                    }
                }

                (void) publisher.publishDelay (i, refinedString.wholeDelay());
                lastOutputs[index] = output;

                if (plan.classicFadingOut)
                {
                    // The Classic line of this string rings out, not published.
                    voice.fading = true;
                    voice.loop.delay = boundDelay (static_cast<float> (classicStrings[index].delayFor (sampleRate, loopNote, semitones, cents)), length);
                    ++numVoices;
                }
            }
            else
            {
                voice.loop.delay = tune (i, loopNote, semitones, cents, publisher);
                classicKeys[index] = note + semitones;
                classicDelays[index] = voice.loop.delay;

                // After a switch from Refined the Classic line takes over the string's ring, at
                // its own period, and the Refined string plays on while its share fades out. In
                // MIDI mode the ring is the one of the instrument's string for the same note (the
                // same rank), which releases meanwhile.
                const RefinedString* ringing = midiMode ? player.stringOfRank (i) : &refinedString;

                // (Or in a later block, the Classic line unheard until then.) The low end's
                // hand-over works over up to a line's length twice.
                auto& classic = classicStrings[index];
                const auto takeOverCost = [&] {
                    const int count = takenOver (classic.frequency (sampleRate, voice.loop.delay, colour, squareMode));
                    return count + 2 * std::min (length, count + 8 * voice.loop.delay);
                };

                if (plan.engineSwitched && ringing != nullptr && ringing->isSounding() && ! takenStrings[index]
                    && mayTakeOver (takeOverCost()))
                {
                    takenStrings[index] = true;
                    float* history[lineChannels] { classic.lineToWrite (0), classic.lineToWrite (1) };
                    const double from = ringing->tuning().fundamental;
                    const double to = classic.frequency (sampleRate, voice.loop.delay, colour, squareMode);
                    ringing->copyHistory (history, classic.lineLength(), classic.writePosition(), from > 0.0 ? to / from : 1.0,
                                          takenOver (to));
                    addLowInput (*ringing, voice.loop, history, classic.writePosition(), takenOver (to));
                }

                if (refinedString.isPlaying() && classicLeft == 0)
                    refinedString.stop();

                if (stats != nullptr)
                {
                    auto& st = (*stats)[index];
                    st.playing = true;
                    st.frequency = voiceFrequency (voice, squareMode);
                    st.target = pitch.target;
                }

                ++numVoices;
            }
        }

        // Every Refined string that sounds runs: those that play, and those still releasing.
        for (int i = 0; i < numBankStrings; ++i)
        {
            const auto index = static_cast<size_t> (i);

            if (! refinedStrings[index].isSounding())
                continue;

            Voice& voice = voices[static_cast<size_t> (numVoices++)];
            voice = Voice {};
            voice.index = i;
            voice.refined = true;
            voice.output = lastOutputs[index];

            if (stats != nullptr && ! plan.instrument && ! (*stats)[index].playing)
            {
                auto& st = (*stats)[index];
                st.playing = true;
                st.frequency = voiceFrequency (voice, squareMode);
                st.target = lastTargets[index];
            }
        }
    }

    return numVoices;
}

void StringBank::runStrings (int numVoices, const float* const* input, float* const* wetChannels,
                             float* const* scratchChannels, int numChannels, int count, BankStats* stats,
                             bool refinedWetBegun) noexcept
{
    auto& voices = blockVoices;
    const bool classicScaled = classicLeft > 0 || classicTarget < 1.0f;

    // During an engine crossfade the Refined strings' shares are summed apart and scaled below.
    const bool engineFade = classicLeft > 0;
    float* refinedChannels[lineChannels] { wetChannels[0], wetChannels[1] };

    if (engineFade)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& sum = refinedWet[static_cast<size_t> (ch)];
            if (! refinedWetBegun)
                std::fill (sum.begin(), sum.begin() + count, 0.0f);
            refinedChannels[ch] = sum.data();
        }
    }

    // The Refined strings that play steadily run side by side (stereo only): one string's
    // loop waits on its own recursions, several of them overlap. The rest run one by one.
    // Coupled at the bridge, every sounding Refined string runs in one pass.
    std::array<bool, 2 * numBankStrings> ranTogether {};
    const bool coupled = runCoupledStrings (numVoices, input, refinedChannels, numChannels, count, stats, ranTogether);

    if constexpr (RefinedString::canRunTogether)
    {
        if (numChannels == 2 && ! coupled)
        {
            RefinedString* together[RefinedString::maxTogether];
            StringOutput outputs[RefinedString::maxTogether];
            int voiceOf[RefinedString::maxTogether];
            int numTogether = 0;

            for (int v = 0; v < numVoices && numTogether < RefinedString::maxTogether; ++v)
            {
                const auto& voice = voices[static_cast<size_t> (v)];
                auto& string = refinedStrings[static_cast<size_t> (voice.index)];

                if (! voice.refined || ! string.isSteady())
                    continue;

                together[numTogether] = &string;
                outputs[numTogether] = voice.output;
                voiceOf[numTogether++] = v;
            }

            if (numTogether > 1)
            {
                float peaks[RefinedString::maxTogether] {};
                RefinedString::runTogether (together, outputs, numTogether, input, refinedChannels, stats != nullptr ? peaks : nullptr,
                                            count);

                for (int i = 0; i < numTogether; ++i)
                {
                    const auto& voice = voices[static_cast<size_t> (voiceOf[i])];
                    ranTogether[static_cast<size_t> (voiceOf[i])] = true;

                    if (stats != nullptr)
                    {
                        auto& peak = (*stats)[static_cast<size_t> (voice.index)].peak;
                        peak = std::max (peak, peaks[i]);
                    }
                }
            }
        }
    }

    for (int v = 0; v < numVoices; ++v)
    {
        if (ranTogether[static_cast<size_t> (v)])
            continue;

        const auto& voice = voices[static_cast<size_t> (v)];
        const auto index = static_cast<size_t> (voice.index);
        const int startPosition = classicStrings[index].writePosition();
        float* const* destination = voice.refined ? refinedChannels : wetChannels;

        if (voice.refined ? stats == nullptr : ! classicScaled)
        {
            // Straight into the wet sum: Classic exactly as it always was. Two Classic
            // strings next to each other run side by side, with the same result.
            // (Only Refined voices run together, so a Classic neighbour is still to run.)
            const auto playingClassic = [] (const Voice& x) { return ! x.refined && ! x.fading; };
            const bool pairs = playingClassic (voice) && v + 1 < numVoices && playingClassic (voices[static_cast<size_t> (v + 1)]);

            if (pairs)
            {
                const auto& next = voices[static_cast<size_t> (v + 1)];
                const auto nextIndex = static_cast<size_t> (next.index);
                const int nextStart = classicStrings[nextIndex].writePosition();
                runClassicPair (voice, next, input, numChannels, count, wetChannels);

                if (stats != nullptr)
                {
                    auto& peak = (*stats)[index].peak;
                    peak = std::max (peak, classicStrings[index].lastPeak (startPosition, voice.output, input, numChannels, count));
                    auto& nextPeak = (*stats)[nextIndex].peak;
                    nextPeak = std::max (nextPeak, classicStrings[nextIndex].lastPeak (nextStart, next.output, input, numChannels, count));
                }

                ++v;
                continue;
            }

            runVoice (voice, input, numChannels, count, destination);

            if (stats != nullptr && ! voice.fading) // (a faded-out line, once cleared, adds nothing)
            {
                auto& peak = (*stats)[index].peak;
                peak = std::max (peak, classicStrings[index].lastPeak (startPosition, voice.output, input, numChannels, count));
            }
            continue;
        }

        // Through the scratch buffer: a Classic share scaled by the fade, or a Refined share
        // measured for the stats.
        for (int ch = 0; ch < numChannels; ++ch)
            std::fill (scratch[static_cast<size_t> (ch)].begin(), scratch[static_cast<size_t> (ch)].begin() + count, 0.0f);

        runVoice (voice, input, numChannels, count, scratchChannels);

        float largest = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* share = scratch[static_cast<size_t> (ch)].data();
            float* sum = destination[ch];

            if (voice.refined)
            {
                for (int j = 0; j < count; ++j)
                {
                    sum[j] += share[j];
                    largest = std::max (largest, std::abs (share[j]));
                }
            }
            else
            {
                for (int j = 0; j < count; ++j)
                {
                    const float scaled = share[j] * classicGainAt (j);
                    sum[j] += scaled;
                    largest = std::max (largest, std::abs (scaled));
                }
            }
        }

        if (stats != nullptr && ! voice.fading)
        {
            auto& peak = (*stats)[index].peak;
            peak = std::max (peak, largest);
        }
    }

    if (engineFade)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* share = refinedChannels[ch];
            float* sum = wetChannels[ch];

            for (int j = 0; j < count; ++j)
                sum[j] += share[j] * (1.0f - classicGainAt (j));
        }
    }

    if (classicLeft > 0)
    {
        if (! holding)
            classicLeft = std::max (0, classicLeft - count);

        if (classicLeft == 0 && classicTarget == 0.0f)
        {
            // Faded out: the Classic lines start again from silence.
            for (auto& string : classicStrings)
                string.clear();

            classicFrom = classicTarget = 1.0f;
        }
        else if (classicLeft == 0)
        {
            // Faded in: the Refined strings' share is 0 now; they stop where they are.
            for (auto& string : refinedStrings)
                string.cut();
            player.cutStrings();
        }
    }
}

bool StringBank::runCoupledStrings (int numVoices, const float* const* input, float* const* wetChannels, int numChannels,
                                    int count, BankStats* stats, std::array<bool, 2 * numBankStrings>& ran) noexcept
{
    if (! (blockCoupling > 0.0f))
        return false;

    auto& voices = blockVoices;
    RefinedString* coupled[numBankStrings];
    StringOutput outputs[numBankStrings];
    int voiceOf[numBankStrings];
    int n = 0;

    for (int v = 0; v < numVoices && n < numBankStrings; ++v)
    {
        const auto& voice = voices[static_cast<size_t> (v)];

        if (! voice.refined)
            continue;

        coupled[n] = &refinedStrings[static_cast<size_t> (voice.index)];
        outputs[n] = voice.output;
        voiceOf[n++] = v;
    }

    if (n == 0)
        return false;

    bridge.set (n, blockCoupling);
    float peaks[numBankStrings] {};
    RefinedString::runCoupled (coupled, outputs, n, bridge, numChannels, input, wetChannels, stats != nullptr ? peaks : nullptr, count);

    for (int i = 0; i < n; ++i)
    {
        const auto& voice = voices[static_cast<size_t> (voiceOf[i])];
        ran[static_cast<size_t> (voiceOf[i])] = true;

        if (stats != nullptr)
        {
            auto& peak = (*stats)[static_cast<size_t> (voice.index)].peak;
            peak = std::max (peak, peaks[i]);
        }
    }

    return true;
}

void StringBank::planDryGain (float dryGain, bool refined) noexcept
{
    if (! refined || ! drySet)
    {
        dryFrom = dryTarget = dryGain;
        dryLeft = 0;
        drySet = refined;
        return;
    }

    if (dryGain == dryTarget)
        return;

    // From where the ramp under way has got to, to the new gain, shaped as the strings' fades.
    if (dryLeft > 0)
        dryFrom += (dryTarget - dryFrom) * smoothStep (1.0f - static_cast<float> (dryLeft) / static_cast<float> (dryTotal));
    else
        dryFrom = dryTarget;

    dryTarget = dryGain;
    dryTotal = dryLeft = std::max (1, static_cast<int> (std::lround (refinedOutputRampSeconds * sampleRate)));
}

void StringBank::followInput (const float* const* audio, int numChannels, int numSamples) noexcept
{
    // The last few milliseconds: a shorter block moves up what the blocks before it left. (Copied
    // every block, read only when a string starts.)
    for (int ch = 0; ch < lineChannels; ++ch)
    {
        auto& kept = recentInput[static_cast<size_t> (ch)];
        const int window = static_cast<int> (kept.size());
        const int taken = std::min (numSamples, window);
        const auto keep = kept.begin() + (window - taken);

        std::move (kept.begin() + taken, kept.end(), kept.begin());

        if (ch < numChannels)
            std::copy (audio[ch] + (numSamples - taken), audio[ch] + numSamples, keep);
        else
            std::fill (keep, kept.end(), 0.0f);
    }

    // The whole line's length, circular (the newest of a block longer than that).
    if (length <= 0)
        return;

    const int taken = std::min (numSamples, length);
    const int first = std::min (taken, length - inputLineNext);

    for (int ch = 0; ch < lineChannels; ++ch)
    {
        float* line = inputLine[static_cast<size_t> (ch)].data();
        const float* from = ch < numChannels ? audio[ch] + (numSamples - taken) : nullptr;

        if (from != nullptr)
        {
            std::copy (from, from + first, line + inputLineNext);
            std::copy (from + first, from + taken, line);
        }
        else
        {
            std::fill (line + inputLineNext, line + inputLineNext + first, 0.0f);
            std::fill (line, line + (taken - first), 0.0f);
        }
    }

    inputLineNext = (inputLineNext + taken) % length;
    inputAged = false;
}

bool StringBank::inputSounds() const noexcept
{
    for (const auto& channel : recentInput)
        for (const float x : channel)
            if (std::abs (x) > soundingInput)
                return true;

    return false;
}

void StringBank::mix (float* const* audio, int start, int numChannels, int count, float dryGain) noexcept
{
    if (dryLeft <= 0)
    {
        // Classic, and Refined with its dry gain at rest: the block's one gain.
        for (int ch = 0; ch < numChannels; ++ch)
            mixDryAndWet (audio[ch] + start, wet[static_cast<size_t> (ch)].data(), dryGain, count);

        return;
    }

    const int ramped = std::min (count, dryLeft);
    const float total = static_cast<float> (dryTotal);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* out = audio[ch] + start;
        const float* sum = wet[static_cast<size_t> (ch)].data();

        for (int j = 0; j < ramped; ++j)
        {
            const float t = 1.0f - static_cast<float> (dryLeft - j - 1) / total;
            out[j] = (dryFrom + (dryTarget - dryFrom) * smoothStep (t)) * out[j] + sum[j];
        }

        if (ramped < count)
            mixDryAndWet (out + ramped, sum + ramped, dryTarget, count - ramped);
    }

    dryLeft -= ramped;
}
} // namespace virelune::dsp
