#pragma once

#include "ClassicString.h"
#include "Memo.h"
#include "RefinedString.h"
#include "StringLoop.h"
#include "midi/RingPlayer.h"

#include "params/ParameterTable.h"
#include "tuning/KeyTableExchange.h"
#include "tuning/NotePitch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The seven strings, their delay lines and the held MIDI notes, processed a block at a time from
// plain settings. Nothing here knows of parameters: the owner reads them once per block into
// BankSettings and lends a DelayPublisher for the one value that goes back out.
namespace virelune::dsp
{
inline constexpr int numBankStrings = 7;

/** How long a switch of engine crossfades from the old engine's strings to the new one's, both
    running (the new ones on the old ones' rings). The two gains always sum to 1: at the switch
    both play the same ring, so the sum keeps its level where a crossfade of equal power would
    swell by 3 dB; 30 ms is long enough not to click and short enough that the two engines'
    small difference in pitch cannot turn their sum through a cancellation. */
inline constexpr double engineCrossfadeSeconds = 0.03;

/** The string engine (the Engine parameter's choices, in order). */
enum class Engine
{
    classic, // the original loop (runString)
    refined  // in tune (RefinedString)
};

// The parameters' defaults (params/ParameterTable.h), in their own units.
namespace defaults
{
inline constexpr float enabled = virelune::params::defaultOf (virelune::params::row ("Enabled"));
inline constexpr float pitch = virelune::params::defaultOf (virelune::params::row ("Pitch"));
inline constexpr float fine = virelune::params::defaultOf (virelune::params::row ("Fine"));
inline constexpr float pan = virelune::params::defaultOf (virelune::params::row ("Pan"));
inline constexpr float individualGain = virelune::params::defaultOf (virelune::params::row ("IndividualGain"));
inline constexpr float midiMode = virelune::params::defaultOf (virelune::params::row ("MidiMode"));
inline constexpr float on = virelune::params::defaultOf (virelune::params::row ("On"));
inline constexpr float squareMode = virelune::params::defaultOf (virelune::params::row ("SquareMode"));
inline constexpr float feedback = virelune::params::defaultOf (virelune::params::row ("Feedback"));
inline constexpr float dryGain = virelune::params::defaultOf (virelune::params::row ("DryGain"));
inline constexpr float wetGain = virelune::params::defaultOf (virelune::params::row ("WetGain"));
inline constexpr float color = virelune::params::defaultOf (virelune::params::row ("Color"));
inline constexpr float noteNumber = virelune::params::defaultOf (virelune::params::row ("NoteNumber"));
inline constexpr float engine = virelune::params::defaultOf (virelune::params::row ("Engine"));
inline constexpr float decayMode = virelune::params::defaultOf (virelune::params::row ("DecayMode"));
inline constexpr float decay = virelune::params::defaultOf (virelune::params::row ("Decay"));
inline constexpr float coupling = virelune::params::defaultOf (virelune::params::row ("Coupling"));
inline constexpr float velocity = virelune::params::defaultOf (virelune::params::row ("Velocity"));
inline constexpr float bendRange = virelune::params::defaultOf (virelune::params::row ("BendRange"));
inline constexpr float glide = virelune::params::defaultOf (virelune::params::row ("Glide"));
inline constexpr float tuning = virelune::params::defaultOf (virelune::params::row ("Tuning"));
} // namespace defaults

/** The block's settings, as the parameters hold them (in their own units: dB, note numbers,
    cents, -1..1 pan), already checked where they were read (params/ParameterTable.h: finite, in
    range, whole numbers whole). The defaults are the parameters' own. In chord mode only the
    strings that are on are read (nothing of a string that is off is, and it may hold defaults). */
struct BankSettings
{
    struct PerString
    {
        bool enabled = defaults::enabled != 0.0f;
        int pitch = static_cast<int> (defaults::pitch);  // semitones
        int fine = static_cast<int> (defaults::fine);    // cents
        float pan = defaults::pan;                       // -1 (left) .. 1 (right)
        float individualGain = defaults::individualGain; // dB
    };

    bool midiMode = defaults::midiMode != 0.0f;
    bool on = defaults::on != 0.0f;
    bool squareMode = defaults::squareMode != 0.0f;
    float feedback = defaults::feedback;
    float dryGain = defaults::dryGain; // dB
    float wetGain = defaults::wetGain; // dB
    float colour = defaults::color;
    int noteNumber = static_cast<int> (defaults::noteNumber);
    Engine engine = static_cast<Engine> (static_cast<int> (defaults::engine));
    bool decayInSeconds = defaults::decayMode != 0.0f; // Refined: each fundamental rings `decay` seconds
    float decay = defaults::decay;                     // seconds to -60 dB
    float coupling = defaults::coupling;               // Refined: 0 .. 1, the strings' shared bridge
    // MIDI mode on the Refined strings (midi/Instrument.h): how much velocity sets a note's
    // level (0..1), the wheel's range in semitones, the glide of a struck note in seconds.
    float velocity = defaults::velocity;
    int bendRange = static_cast<int> (defaults::bendRange);
    float glide = defaults::glide;
    /** The pitch each key plays, in the Refined engine (Classic plays equal temperament): the
        built-in tunings on the pitch class of noteNumber, Scala from the bank's key table. */
    tuning::TuningKind tuning = static_cast<tuning::TuningKind> (static_cast<int> (defaults::tuning));
    std::array<PerString, numBankStrings> strings {};
};

/** How long the strings ring after the input stops, in seconds, at these settings and rate: the
    time for the slowest-decaying string that can play to fall by 60 dB, from its loop gain and the
    loop filter's gain at its fundamental. In chord mode the strings that play are known; in MIDI
    mode any note can come, so the lowest reachable one (note 12, with the lowest Fine) is taken.
    Infinite when a loop's gain can reach 1 (Classic at a coefficient of 1 or more, which Feedback 1
    gives). A Refined string in Seconds mode rings its decay, its input's high-pass lets out what it
    holds for a few of its time constants, and Refined
    adds the release of a string that has just stopped. A rate that is not usable
    reads as 44.1 kHz. Reads nothing but its arguments. */
double ringSeconds (const BankSettings& settings, double sampleRate) noexcept;

/** Where a tuned string's delay goes out and what comes back. The bank calls publishDelay once
    for every string that plays, before the string runs, on the thread that processes the block;
    the value returned is what now stands for the delay (it may differ from what was published:
    clamped to a range, or overwritten meanwhile), and the string runs with that value, truncated
    and held to the delay line. An implementation must not allocate or take a lock of ours. */
class DelayPublisher
{
public:
    virtual ~DelayPublisher() = default;
    virtual float publishDelay (int stringIndex, int delay) = 0;
};

/** What one string did in one processed block, for meters and pitch readouts. */
struct StringStats
{
    bool playing = false;   // the string ran in this block (chosen and tuned)
    float peak = 0.0f;      // largest magnitude of its share of the wet sum, over both channels
    double frequency = 0.0; // Hz: the fundamental its loop gives; 0 when it did not play
    double target = 0.0;    // Hz: the tuning's pitch of its key (Fine and square mode aside); 0 when none
};

using BankStats = std::array<StringStats, numBankStrings>;

class StringBank
{
public:
    /** Length of every delay line in seconds. */
    static constexpr float lineSeconds = 0.3f;

    /** Lowest and highest wet-buffer length: a block longer than the second figure is processed
        in several runs of the same settings, with the same result as one run. */
    static constexpr int minRunLength = 256;
    static constexpr int maxRunLength = 4096;

    static constexpr int lineChannels = 2;

    StringBank();

    /** Sizes and silences every delay line (all write positions 0) and the wet buffer. The only
        call that allocates; a rate that is not usable leaves the strings unprepared and silent.
        The held notes are kept. */
    void prepare (double sampleRate, int blockSize);

    /** One MIDI event as raw bytes, for MIDI mode, taking effect at the next block's start:
        updates the held notes (see HeldNotes.h) and the instrument. Never allocates. Call it
        only for blocks processed in MIDI mode. (Or hand process the block's events.) */
    void addMidiEvent (const std::uint8_t* data, int numBytes);

    /** Processes channels 0 .. numChannels - 1 (at most 2 are used) of a block in place: samples
        that are not finite become 0, the playing strings run over the input into the wet sum,
        and each sample becomes dry gain x input + wet sum. Feed the block's MIDI first. Never
        allocates; expects flush-to-zero to be set by the caller for speed. When `stats` is given,
        it receives what each string did in this block; the sound is the same either way. */
    void process (const BankSettings& settings, DelayPublisher& publisher,
                  float* const* audio, int numChannels, int numSamples, BankStats* stats = nullptr,
                  midi::EventSource* events = nullptr);

    /** `events`, for a block in MIDI mode, are its MIDI events at their positions: on the Refined
        strings each takes effect at its own sample (the keyboard played as an instrument,
        midi/RingPlayer.h); on the Classic strings all of them at the block's start, as
        addMidiEvent. Outside MIDI mode they are not read. */

    /** The keyboard as MIDI mode's instrument follows it: keys, the pedal and the notes it holds. */
    const midi::Instrument& instrument() const noexcept { return player.instrument(); }

    //==============================================================================
    /** Read-only views for tests and meters. */
    int lineLength() const noexcept { return length; }
    int lineChannelCount() const noexcept { return length > 0 ? lineChannels : 0; }
    double preparedSampleRate() const noexcept { return sampleRate; }

    /** Channel 0 or 1 of string index 0..6: lineLength() samples, or nullptr before prepare. */
    const float* line (int stringIndex, int channel) const noexcept;
    int writePosition (int stringIndex) const noexcept { return classicStrings[static_cast<std::size_t> (stringIndex)].writePosition(); }

    /** The held MIDI notes in order of arrival. */
    const std::vector<int>& heldNotes() const noexcept { return held; }

    /** Takes the Scala key table that the "Scala" tuning plays when a newer one was published
        (without a lock; see KeyTableExchange). Call it on the processing thread, before process.
        An empty table (no scale loaded) plays equal temperament. */
    void takeScalaKeys (const tuning::KeyTableExchange& exchange) noexcept;

private:
    struct Voice
    {
        int index = 0;
        bool refined = false; // runs refinedStrings[index] instead of the Classic loop
        bool fading = false;  // a Classic line fading out after a switch to Refined: not published
        LoopSettings loop;
        StringOutput output;
    };

    /** What a block's strings play with, worked out once per block from its settings. */
    struct BlockPlan
    {
        bool midiMode = false;
        int numNotes = 0; // MIDI mode: the held notes the strings take (lowest)
        bool squareMode = false;
        bool refined = false;
        bool instrument = false;       // MIDI mode on the Refined strings: the player plays them
        bool classicFadingOut = false; // Refined, while the Classic lines still fade out
        bool engineSwitched = false;   // this block begins a crossfade: the new strings take the old rings
        float colour = 0.5f;
        float coefficient = 0.0f;
        double decaySeconds = 0.0;            // Refined in Seconds mode, else 0 (the coefficient sets the decay)
        float coupling = 0.0f;                // Refined
        float dryGain = 1.0f, wetGain = 1.0f; // linear
    };

    // A block, step by step: the plan (gains, loop gain, the held notes, an engine switch), the
    // strings that play chosen and tuned into blockVoices, then for each run the strings run into
    // the wet sum and the wet sum mixed with the dry input. (With refinedWetBegun, during an
    // engine crossfade, the Refined share already holds the instrument's strings of this run.)
    BlockPlan planBlock (const BankSettings& settings) noexcept;
    int chooseAndTune (const BankSettings& settings, const BlockPlan& plan, DelayPublisher& publisher, BankStats* stats);
    void runStrings (int numVoices, const float* const* input, float* const* wetChannels,
                     float* const* scratchChannels, int numChannels, int count, BankStats* stats,
                     bool refinedWetBegun = false) noexcept;
    void mix (float* const* audio, int start, int numChannels, int count, float dryGain) noexcept;

    /** Refined: starts the dry gain moving to the block's (at once in Classic, and in the first
        block after prepare). */
    void planDryGain (float dryGain, bool refined) noexcept;

    /** Keeps the input's last refinedCrossfadeSeconds (as it came, before the mix), for the
        strings that start in the next block. */
    void followInput (const float* const* audio, int numChannels, int numSamples) noexcept;

    /** Whether the input kept by followInput sounds (above -80 dBFS). Read only when a string
        starts. */
    bool inputSounds() const noexcept;

    /** Runs every sounding Refined voice coupled at the bridge (when the block's coupling is
        above 0), marking them run; returns whether it ran them. */
    bool runCoupledStrings (int numVoices, const float* const* input, float* const* wetChannels, int numChannels,
                            int count, BankStats* stats, std::array<bool, 2 * numBankStrings>& ran) noexcept;

    int tune (int index, int note, int semitones, int cents, DelayPublisher& publisher);

    /** MIDI mode's instrument around a block. Before: its events (at their samples when
        `playing`, MIDI mode on the Refined strings; else at the block's start, its strings
        releasing), its settings. After: its meters and delay read-outs, by rank. */
    void beginInstrumentBlock (const BankSettings& settings, bool playing, midi::EventSource& events, int numSamples,
                               bool measure) noexcept;
    void endInstrumentBlock (bool playing, DelayPublisher& publisher, BankStats* stats) noexcept;
    /** The tuning a block plays: equal temperament also for Scala with no scale loaded. */
    tuning::TuningKind playedTuning (const BankSettings& settings) const noexcept;

    /** What a string on `key` with `cents` of Fine plays under the block's tuning (see
        tuning::stringPitch); the tonic is the pitch class of noteNumber. */
    tuning::StringPitch tunedPitch (const BankSettings& settings, int key, int cents, bool squareMode) const noexcept;

    /** Runs one string over a run of samples into the wet sum. The one place (with
        runClassicPair) a string's loop is called, so that another loop can be chosen here. */
    void runVoice (const Voice& voice, const float* const* input, int numChannels, int numSamples,
                   float* const* destination) noexcept;

    /** runVoice for two Classic voices side by side (runStringPair): the same result as the one
        and then the other. */
    void runClassicPair (const Voice& first, const Voice& second, const float* const* input, int numChannels,
                         int numSamples, float* const* destination) noexcept;

    /** Starts the Classic lines' gain moving from `from` to target (0 or 1) over the engine
        crossfade; the Refined strings' gain moves the other way. */
    void beginClassicFade (float from, float target) noexcept;

    /** After a Classic line has taken a Refined string's ring over (copyHistory): adds to its
        `count` newest samples what the Classic loop, run over the input the bank has kept, holds
        of the input's low end, the part the Refined string's input high-pass keeps out of its
        line. Without it the first samples the Classic loop writes (with the raw input in them)
        step away from the ones it took over, and that step goes round the loop. */
    void addLowInput (const RefinedString& string, const LoopSettings& loop, float* const* history, int nextWrite,
                      int count) noexcept;

    /** Whether a takeover that works over `cost` samples fits in this block's share of them (the
        first of a block always does); one that does not waits for a later block (`deferred`). */
    bool mayTakeOver (int cost) noexcept;

    /** How many of the newest samples a loop sounding `frequency` Hz takes over from another. */
    int takenOver (double frequency) const noexcept;

    /** After a switch to Refined in MIDI mode: the instrument's strings begin on the rings of the
        Classic lines that played their notes (each line taken once). */
    struct ClassicRings final : midi::RingSource
    {
        Start startOn (int note, RefinedString& string) noexcept override;

        StringBank* bank = nullptr; // set for the block that hands it on
        float colour = 0.5f;
        bool squareMode = false;
        std::array<bool, numBankStrings> taken {};
    };

    /** Whether any Classic line, or any Refined string of the chord, holds a ring. */
    bool classicLinesRing() const noexcept;
    bool refinedStringsRing() const noexcept;

    /** The Classic lines' gain at sample j of the next run. */
    float classicGainAt (int j) const noexcept;

    /** The fundamental a tuned voice sounds. The one place it is worked out from the loop, beside
        runVoice: a loop of another kind reports its own here. */
    double voiceFrequency (const Voice& voice, bool squareMode) noexcept;

    double sampleRate = 0.0;
    int length = 0;

    // The voices of the block being processed: every string that plays, and a Classic line
    // fading out beside each Refined string.
    std::array<Voice, 2 * numBankStrings> blockVoices {};
    std::array<ClassicString, numBankStrings> classicStrings;
    // The key (-1: none) and delay each Classic line last played, for the instrument to find.
    std::array<int, numBankStrings> classicKeys { -1, -1, -1, -1, -1, -1, -1 };
    std::array<int, numBankStrings> classicDelays {};
    ClassicRings classicRings;

    std::vector<int> held;

    // MIDI mode on the Refined strings: the keyboard played as an instrument, each event at its
    // sample, on strings of its own.
    midi::RingPlayer player;
    std::array<int, numBankStrings> lowest {};

    int runLength = 0;
    std::array<std::vector<float>, lineChannels> wet;

    // The Refined strings, each with its own lines, and the output each last played with (a
    // string that has stopped keeps it while it releases).
    std::array<RefinedString, numBankStrings> refinedStrings;
    BridgeCoupling bridge;
    float blockCoupling = 0.0f; // the coupling of the block being processed
    std::array<StringOutput, numBankStrings> lastOutputs {};
    std::array<double, numBankStrings> lastTargets {}; // the tuning's pitch each last played

    // The Scala scale's keys (all 0: none loaded) and the version of the table taken last.
    tuning::KeyTable scalaKeys;
    bool scalaLoaded = false;
    std::uint32_t scalaVersion = 0;

    // Engine switches. The engine of the previous block; the Classic lines' gain, which falls to 0
    // after a switch to Refined (their loops ringing on with the input) and then clears them, or
    // rises from 0 after a switch to Classic; while it moves, the Refined strings' share is
    // scaled by 1 minus it, and when it has risen to 1 they are silenced.
    bool refinedEngine = false;
    float classicFrom = 1.0f, classicTarget = 1.0f;
    int classicLeft = 0, classicTotal = 0;
    // The takeovers of a switch are spread over blocks, a few strings each, so that no block does
    // all of them: while `holding`, the crossfade waits at its start (the old engine's strings
    // play alone, the new ones that have taken their rings over run unheard beside them) until a
    // block has taken over every string that was left; the fade begins with the next block.
    bool holding = false, deferred = false;
    int takeoverRoom = 0;  // samples this block may still work over for takeovers
    bool tookOver = false; // this block has taken a string over
    std::array<bool, numBankStrings> takenStrings {};
    std::array<std::vector<float>, lineChannels> scratch;    // one string's share, before it is scaled
    std::array<std::vector<float>, lineChannels> refinedWet; // the Refined strings' sum in a crossfade

    // Refined's dry gain, ramped as the strings' outputs are: from, to and the samples left of
    // the ramp (0 while it holds); whether it has been set since prepare.
    float dryFrom = 1.0f, dryTarget = 1.0f;
    int dryLeft = 0, dryTotal = 1;
    bool drySet = false;

    // The end of the input of the blocks before: a Refined string switched on while it sounds
    // fades in (RefinedString::start).
    std::array<std::vector<float>, lineChannels> recentInput;

    // The input over a line's length (circular, next write at inputLineNext) and a line's room to
    // work in: a Classic line that takes over a Refined string's ring takes the input as its own
    // loop would have held it (addLowInput).
    std::array<std::vector<float>, lineChannels> inputLine;
    int inputLineNext = 0;
    std::array<std::vector<float>, lineChannels> ageInput, lowInput;
    bool inputAged = false; // ageInput holds the kept input by age (until more input comes)

    // Results of the previous block, kept while their inputs stay the same.
    Memo<float, float, bool> coefficientMemo;
    Memo<float, float> dryGainMemo, wetGainMemo;
    std::array<Memo<float, float>, numBankStrings> stringGainMemos;
    std::array<Memo<StringOutput, float, float, float>, numBankStrings> stringOutputMemos;

    /** A string's tuned pitch and the loop frequency its Refined string takes, worked out again
        only when its note, tuning or the Scala table changes. */
    struct TunedNote
    {
        tuning::StringPitch pitch;
        double loopFrequency = 0.0;
    };
    std::array<Memo<TunedNote, tuning::TuningKind, int, std::uint32_t, int, int, int, bool>, numBankStrings> tunedNoteMemos;
};
} // namespace virelune::dsp
