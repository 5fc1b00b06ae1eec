// Cost of the sound engine, in one run: processBlock of the processor in this process (chord and
// MIDI mode, 1 and 7 strings, stereo, blocks of 16 to 1024 samples, low and high notes; MIDI mode
// also with its notes held and nothing struck again, as players use it), the
// built VST3 loaded through JUCE's VST3 hosting with the same settings, the bare loop of the same
// arithmetic on plain arrays vectorised by the compiler (the limit), and 7 x 2 instances of STK's
// Twang fed the same input (the peer). Also the parts of a block: the string pass on each of its
// paths, the delay publications and the rest of a block's fixed work. Prints ns per frame and the
// ratios at the end.
//
// The hosted rows run in a second executable built from this file (virelune_bench_vst3: JUCE's
// hosting cannot be linked into the same program as the plug-in's own library), which this one
// starts with the same arguments after its own rows and whose results it reads back.
#if VIRELUNE_BENCH_HOSTED
 #include "HostedPlugin.h"
#else
 #include "PluginProcessor.h"
 #include "params/ParameterIDs.h"
 #include "dsp/StringLoop.h"
#endif

#include <benchmark/benchmark.h>

#if VIRELUNE_HAVE_STK && ! VIRELUNE_BENCH_HOSTED
 #include <Twang.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int channels = 2;
constexpr float feedback = 0.9f;
constexpr float colour = 0.7f;

enum class Notes
{
    middle,
    low,
    high
};

const char* notesName (Notes n) { return n == Notes::low ? "low" : (n == Notes::high ? "high" : "mid"); }

struct Config
{
    int strings, block;
    Notes notes;

    std::string suffix() const { return std::to_string (strings) + "/" + std::to_string (block) + "/" + notesName (notes); }
};

std::vector<Config> configs()
{
    std::vector<Config> v;
    for (int strings : { 1, 7 })
        for (int block : { 16, 64, 256, 1024 })
            v.push_back ({ strings, block, Notes::middle });
    for (int block : { 64, 256, 1024 })
    {
        v.push_back ({ 7, block, Notes::low });
        v.push_back ({ 7, block, Notes::high });
    }
    return v;
}

/** The notes the strings play: a spread chord in the middle, or the lowest or highest reachable. */
std::vector<int> notesFor (Notes notes, int strings)
{
    const int middle[] = { 48, 52, 55, 60, 64, 67, 72 };
    std::vector<int> v;
    for (int i = 0; i < strings; ++i)
        v.push_back (notes == Notes::low ? 12 + i : (notes == Notes::high ? 89 + i : middle[i]));
    return v;
}

[[maybe_unused]] int delayFor (int note)
{
    return static_cast<int> (sampleRate / (440.0 * std::pow (2.0, (note - 69) / 12.0)) - 0.5);
}

/** Noise at -12 dBFS on both channels. */
juce::AudioBuffer<float> makeInput (int block)
{
    std::mt19937 random (42);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
    juce::AudioBuffer<float> b (channels, block);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < block; ++i)
            b.setSample (ch, i, dist (random));
    return b;
}

/** Sets the same chord and loop on any processor, through a setter of plain parameter values. */
void configure (const std::function<void (const juce::String&, float)>& set, bool midiMode, int strings, Notes notes,
                bool refined = false)
{
    set ("Feedback", feedback);
    set ("Color", colour);
    set ("Engine", refined ? 1.0f : 0.0f);

    if (midiMode)
    {
        set ("MidiMode", 1.0f);
        return;
    }

    const auto chord = notesFor (notes, strings);
    const int base = notes == Notes::low ? 24 : (notes == Notes::high ? 72 : 48);
    set ("NoteNumber", static_cast<float> (base));
    for (int i = 0; i < strings; ++i)
    {
        const auto n = juce::String (i + 1);
        set ("Enabled" + n, 1.0f);
        set ("Pitch" + n, static_cast<float> (std::clamp (chord[static_cast<size_t> (i)] - base, -24, 24)));
        set ("Pan" + n, -0.9f + 0.3f * static_cast<float> (i));
    }
}

/** The MIDI of every block in MIDI mode: the top note released and pressed again, so that the
    MIDI pass has work and the held notes stay the same. The first block presses the chord. */
void midiFor (bool midiMode, int strings, Notes notes, juce::MidiBuffer& first, juce::MidiBuffer& every)
{
    if (! midiMode)
        return;

    const auto chord = notesFor (notes, strings);
    for (int note : chord)
        first.addEvent (juce::MidiMessage::noteOn (1, std::clamp (note, 12, 95), (juce::uint8) 100), 0);

    const int top = std::clamp (chord.back(), 12, 95);
    every.addEvent (juce::MidiMessage::noteOff (1, top), 0);
    every.addEvent (juce::MidiMessage::noteOn (1, top, (juce::uint8) 90), 0);
}

/** Times blocks of the processor on the same input, copied in before each block. */
template <class Processor>
void timeBlocks (benchmark::State& state, Processor& processor, juce::MidiBuffer& midi, int block)
{
    const auto input = makeInput (block);
    juce::AudioBuffer<float> io (channels, block);

    for (auto _ : state)
    {
        for (int ch = 0; ch < channels; ++ch)
            io.copyFrom (ch, 0, input, ch, 0, block);
        processor.processBlock (io, midi);
        benchmark::DoNotOptimize (io.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["frames"] = block;
}

#if VIRELUNE_BENCH_HOSTED
//==============================================================================
void vst3Bench (benchmark::State& state, bool midiMode, const Config& c)
{
    auto loaded = hosting::load (hosting::builtVst3 (VIRELUNE_BUILT_VST3), hosting::Format::vst3, sampleRate, c.block);
    if (loaded.instance == nullptr)
    {
        state.SkipWithError (loaded.error.toRawUTF8());
        return;
    }

    auto& instance = *loaded.instance;
    instance.setPlayConfigDetails (channels, channels, sampleRate, c.block);
    instance.prepareToPlay (sampleRate, c.block);

    bool ok = true;
    configure ([&] (const juce::String& id, float value) {
        auto* p = hosting::findParameter (instance, id);
        ok = ok && p != nullptr && hosting::setPlainValue (*p, value);
    },
               midiMode, c.strings, c.notes);
    if (! ok)
    {
        state.SkipWithError ("a parameter could not be set");
        return;
    }

    // The first block carries the parameter changes (and the chord in MIDI mode) in.
    juce::MidiBuffer first, every;
    midiFor (midiMode, c.strings, c.notes, first, every);
    auto warm = makeInput (c.block);
    instance.processBlock (warm, first);

    timeBlocks (state, instance, every, c.block);
    instance.releaseResources();
}
#else
//==============================================================================
void setParam (OrlindelAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

struct InProcess
{
    OrlindelAudioProcessor processor;
    juce::MidiBuffer every;

    InProcess (bool midiMode, const Config& c, bool refined = false)
    {
        processor.setPlayConfigDetails (channels, channels, sampleRate, c.block);
        processor.prepareToPlay (sampleRate, c.block);
        configure ([this] (const juce::String& id, float value) { setParam (processor, id, value); }, midiMode, c.strings, c.notes,
                   refined);

        juce::MidiBuffer first;
        midiFor (midiMode, c.strings, c.notes, first, every);
        auto warm = makeInput (c.block);
        processor.processBlock (warm, first);
    }
};

/** metered: as with an editor open, whose meters have every block measure the strings. */
void processBlockBench (benchmark::State& state, bool midiMode, const Config& c, bool refined = false, bool metered = false)
{
    InProcess p (midiMode, c, refined);
    if (metered)
        p.processor.liveStrings.watch();
    timeBlocks (state, p.processor, p.every, c.block);
}

/** MIDI mode as players use it: the chord's notes pressed in the first block and then held,
    nothing struck again, so every timed block has no events. */
void heldMidiBench (benchmark::State& state, const Config& c, bool refined)
{
    InProcess p (true, c, refined);
    juce::MidiBuffer none;
    timeBlocks (state, p.processor, none, c.block);
}

/** Refined with its strings coupled at the bridge (Coupling 1) and the output limiter on, in
    chord or MIDI mode (the top note struck again every block, so strings release and start; with
    held, the notes held and nothing struck). */
void coupledBench (benchmark::State& state, const Config& c, bool midiMode = false, bool held = false)
{
    InProcess p (midiMode, c, true);
    setParam (p.processor, "Coupling", 1.0f);
    setParam (p.processor, "Limiter", 1.0f);
    auto warm = makeInput (c.block);
    juce::MidiBuffer none;
    p.processor.processBlock (warm, none);
    timeBlocks (state, p.processor, held ? none : p.every, c.block);
}

/** The blocks of an engine switch while seven low strings ring (block 256, noise in, at `rate`):
    the new engine's strings take the old one's rings over in them (spread over the first few).
    Each iteration lets the last crossfade end and the strings ring a little in the old engine
    (untimed), then times every block from the switch to the end of its crossfade, and counts the
    longest of them; "worst_us" is the longest of the repetition. */
void engineSwitchBench (benchmark::State& state, double rate, bool midiMode, bool toRefined)
{
    constexpr int block = 256;
    OrlindelAudioProcessor processor;
    processor.setPlayConfigDetails (channels, channels, rate, block);
    processor.prepareToPlay (rate, block);
    configure ([&] (const juce::String& id, float value) { setParam (processor, id, value); }, midiMode, 7, Notes::low,
               ! toRefined);

    juce::MidiBuffer first, none;
    if (midiMode)
        for (int note : notesFor (Notes::low, 7))
            first.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

    const auto input = makeInput (block);
    juce::AudioBuffer<float> io (channels, block);
    const auto processOne = [&] (juce::MidiBuffer& midi) {
        for (int ch = 0; ch < channels; ++ch)
            io.copyFrom (ch, 0, input, ch, 0, block);
        processor.processBlock (io, midi);
        benchmark::DoNotOptimize (io.getReadPointer (0));
        benchmark::ClobberMemory();
    };

    processOne (first);
    // The crossfade and as long again: the old engine rings alone when the switch comes, and the
    // new one's crossfade is over by the end of what is timed.
    const int settle = 2 * static_cast<int> (std::ceil (virelune::dsp::engineCrossfadeSeconds * rate / block)) + 2;
    double worst = 0.0;
    std::vector<int> slowest (static_cast<size_t> (settle), 0); // how often each block was an iteration's slowest

    for (auto _ : state)
    {
        setParam (processor, "Engine", toRefined ? 0.0f : 1.0f);
        for (int i = 0; i < settle; ++i)
            processOne (none);

        setParam (processor, "Engine", toRefined ? 1.0f : 0.0f);
        double seconds = 0.0;
        int at = 0;

        for (int i = 0; i < settle; ++i)
        {
            for (int ch = 0; ch < channels; ++ch)
                io.copyFrom (ch, 0, input, ch, 0, block);

            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (io, none);
            benchmark::DoNotOptimize (io.getReadPointer (0));
            benchmark::ClobberMemory();
            const double took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            if (took > seconds)
            {
                seconds = took;
                at = i;
            }
        }

        slowest[static_cast<size_t> (at)] += 1;

        state.SetIterationTime (seconds);
        worst = std::max (worst, seconds);
    }

    state.counters["worst_us"] = 1.0e6 * worst;
    state.counters["slowest_at"] = static_cast<double> (std::max_element (slowest.begin(), slowest.end()) - slowest.begin());
    state.counters["block_us"] = 1.0e6 * block / rate;
}

/** The fixed work of a block: processBlock on a block of no samples reads the parameters, runs
    the MIDI pass, tunes and publishes every string and stops before the audio. */
void emptyBlockBench (benchmark::State& state, bool midiMode)
{
    InProcess p (midiMode, { 7, 256, Notes::middle });
    juce::AudioBuffer<float> none (channels, 0);

    for (auto _ : state)
    {
        p.processor.processBlock (none, p.every);
        benchmark::ClobberMemory();
    }
}

/** The seven delay publications of a block alone: setValueNotifyingHost on DelaySamples with the
    seven strings' delays, as processBlock makes them. */
void publishBench (benchmark::State& state)
{
    InProcess p (false, { 7, 256, Notes::middle });
    auto* parameter = p.processor.apvts.getParameter (virelune::params::id::delaySamples);
    std::vector<float> normalised;
    for (int note : notesFor (Notes::middle, 7))
        normalised.push_back (parameter->convertTo0to1 (static_cast<float> (delayFor (note))));

    for (auto _ : state)
    {
        for (float v : normalised)
            parameter->setValueNotifyingHost (v);
        benchmark::ClobberMemory();
    }
}

/** The other audio work of a block of 256 stereo frames: the input check, the wet sum's clear,
    and the dry/wet mix written as a plain loop, as the processor runs it (the widest vector path)
    or with JUCE's vector operations (the same two roundings per sample, so the same result). */
void blockWorkBench (benchmark::State& state, int which)
{
    constexpr int block = 256;
    auto io = makeInput (block);
    juce::AudioBuffer<float> wet (channels, block);
    wet.clear();
    const float dryGain = 1.0f; // the output stays the input, whatever the number of rounds
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = io.getWritePointer (ch);
            const float* sum = wet.getReadPointer (ch);

            if (which == 0)
                benchmark::DoNotOptimize (virelune::dsp::replaceNonFinite (out, block));
            else if (which == 1)
                juce::FloatVectorOperations::clear (wet.getWritePointer (ch), block);
            else if (which == 2)
                for (int j = 0; j < block; ++j)
                    out[j] = dryGain * out[j] + sum[j];
            else if (which == 3)
                virelune::dsp::mixDryAndWet (out, sum, dryGain, block);
            else
            {
                juce::FloatVectorOperations::multiply (out, dryGain, block);
                juce::FloatVectorOperations::add (out, sum, block);
            }
        }
        benchmark::ClobberMemory();
    }
}

/** The string pass of seven strings over a block, on one path, with the wet sum cleared before
    and mixed into the output after: the audio work of processBlock without the rest. */
void stringPassBench (benchmark::State& state, virelune::dsp::VectorPath path, const Config& c, bool pairs = false)
{
    if (! virelune::dsp::hasVectorPath (path))
    {
        state.SkipWithError ("this processor has no such path");
        return;
    }

    const int length = static_cast<int> (static_cast<double> (0.3f) * sampleRate);
    std::vector<juce::AudioBuffer<float>> lines (static_cast<size_t> (c.strings), juce::AudioBuffer<float> (channels, length));
    std::vector<int> positions (lines.size(), 0);
    std::vector<virelune::dsp::LoopSettings> loops;
    std::vector<virelune::dsp::StringOutput> outputs;
    const auto chord = notesFor (c.notes, c.strings);

    for (size_t s = 0; s < lines.size(); ++s)
    {
        lines[s].clear();
        loops.push_back ({ delayFor (chord[s]), colour, 0.9f });
        outputs.push_back (virelune::dsp::stringOutput (1.0f, -0.9f + 0.3f * static_cast<float> (s), 0.18f));
    }

    const auto input = makeInput (c.block);
    juce::AudioBuffer<float> io (channels, c.block), wet (channels, c.block);

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        for (int ch = 0; ch < channels; ++ch)
        {
            io.copyFrom (ch, 0, input, ch, 0, c.block);
            wet.clear (ch, 0, c.block);
        }

        const float* in[] = { io.getReadPointer (0), io.getReadPointer (1) };
        size_t s = 0;
        if (pairs)
            for (; s + 1 < lines.size(); s += 2)
                virelune::dsp::runStringPairOn (path, lines[s].getArrayOfWritePointers(), loops[s], outputs[s], positions[s],
                                                lines[s + 1].getArrayOfWritePointers(), loops[s + 1], outputs[s + 1], positions[s + 1],
                                                channels, length, in, wet.getArrayOfWritePointers(), c.block);
        for (; s < lines.size(); ++s)
            positions[s] = virelune::dsp::runStringOn (path, lines[s].getArrayOfWritePointers(), channels, length, positions[s],
                                                       loops[s], outputs[s], in, wet.getArrayOfWritePointers(), c.block);

        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = io.getWritePointer (ch);
            const float* sum = wet.getReadPointer (ch);
            virelune::dsp::mixDryAndWetOn (path, out, sum, 1.0f, c.block);
        }
        benchmark::DoNotOptimize (io.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["frames"] = c.block;
}

//==============================================================================
/** One run of one string, both channels in one loop, as the string pass takes them (two
    independent recursions side by side hide each other's latency, which at short delays is
    what a run waits on). Sample k reads what was written D and D + 1 samples before it, so
    with D at least 8 no sample depends on any of the 7 after it: safelen (8) tells the compiler
    so, and it takes the run 4 (xmm) or 8 (ymm) samples at a time however long it is (the pragma
    needs -fopenmp-simd; GCC's cost model at -O2 would leave it scalar). Shorter delays come in
    runs of at most D samples. The same arithmetic as the string pass, line bound included. */
struct BareChannel
{
    float* out;
    const float* newer;
    const float* older;
    const float* x;
    float* acc;
    float weight;
};

__attribute__ ((always_inline)) inline void bareRun (const BareChannel& a, const BareChannel& b, int n, float c,
                                                     float olderWeight, float g, float gain, float wetGain) noexcept
{
    float* out0 = a.out;
    const float* newer0 = a.newer;
    const float* older0 = a.older;
    const float* __restrict x0 = a.x;
    float* __restrict acc0 = a.acc;
    float* out1 = b.out;
    const float* newer1 = b.newer;
    const float* older1 = b.older;
    const float* __restrict x1 = b.x;
    float* __restrict acc1 = b.acc;
    const float w0 = a.weight, w1 = b.weight;

 #pragma omp simd safelen(8)
    for (int k = 0; k < n; ++k)
    {
        const float in0 = x0[k];
        float v0 = in0 + g * (c * newer0[k] + olderWeight * older0[k]);
        v0 = v0 > -64.0f ? v0 : -64.0f;
        v0 = v0 < 64.0f ? v0 : 64.0f;
        out0[k] = v0;
        const float s0 = (v0 - in0) * gain;
        acc0[k] += wetGain * (s0 * w0 + s0);

        const float in1 = x1[k];
        float v1 = in1 + g * (c * newer1[k] + olderWeight * older1[k]);
        v1 = v1 > -64.0f ? v1 : -64.0f;
        v1 = v1 < 64.0f ? v1 : 64.0f;
        out1[k] = v1;
        const float s1 = (v1 - in1) * gain;
        acc1[k] += wetGain * (s1 + s1 * w1);
    }
}

/** A bank of strings with nothing but the per-sample arithmetic of the strings and the mix: no
    parameters, no tuning, no input check. */
struct BareBank
{
    int length = static_cast<int> (static_cast<double> (0.3f) * sampleRate);
    std::vector<std::vector<float>> lines; // one per string and channel
    std::vector<int> delays, positions;
    std::vector<float> wet[channels];
    float c = colour, g = 0.9f, gain = 1.0f, wetGain = 0.18f, dry = 1.0f;
    std::vector<float> weights[channels];

    BareBank (const std::vector<int>& notes, int block)
    {
        for (size_t i = 0; i < notes.size(); ++i)
        {
            for (int ch = 0; ch < channels; ++ch)
                lines.emplace_back (static_cast<size_t> (length), 0.0f);
            delays.push_back (delayFor (notes[i]));
            positions.push_back (0);
            const float p = (-0.9f + 0.3f * static_cast<float> (i) + 1.0f) * 0.5f;
            weights[0].push_back (std::sqrt (1.0f - p));
            weights[1].push_back (std::sqrt (p));
        }
        for (auto& w : wet)
            w.assign (static_cast<size_t> (block), 0.0f);
    }
};

/** The bank over one block, string by string in runs that fit. Compiled twice, for the baseline
    (xmm) and for AVX2 (ymm); bareBench takes the one the processor runs. */
__attribute__ ((always_inline)) inline void bareProcess (BareBank& bank, float* const* io, int block) noexcept
{
    static_assert (channels == 2, "the bare loop runs both channels of a string together");

    for (auto& w : bank.wet)
        std::fill (w.begin(), w.begin() + block, 0.0f);

    const float olderWeight = 1.0f - bank.c;
    const int length = bank.length;

    for (size_t s = 0; s < bank.delays.size(); ++s)
    {
        const int d = bank.delays[s];
        float* line0 = bank.lines[s * channels].data();
        float* line1 = bank.lines[s * channels + 1].data();
        int w = bank.positions[s];
        int r = w - d;
        if (r < 0) r += length;
        int q = r - 1;
        if (q < 0) q += length;

        for (int done = 0; done < block;)
        {
            const int run = std::min ({ block - done, length - w, length - r, length - q, d >= 8 ? block : d });
            bareRun ({ line0 + w, line0 + r, line0 + q, io[0] + done, bank.wet[0].data() + done, bank.weights[0][s] },
                     { line1 + w, line1 + r, line1 + q, io[1] + done, bank.wet[1].data() + done, bank.weights[1][s] },
                     run, bank.c, olderWeight, bank.g, bank.gain, bank.wetGain);
            done += run;
            w += run;
            r += run;
            q += run;
            if (w == length) w = 0;
            if (r == length) r = 0;
            if (q == length) q = 0;
        }
        bank.positions[s] = (bank.positions[s] + block) % length;
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        float* out = io[ch];
        const float* sum = bank.wet[ch].data();
 #pragma omp simd
        for (int j = 0; j < block; ++j)
            out[j] = bank.dry * out[j] + sum[j];
    }
}

void bareProcessBaseline (BareBank& bank, float* const* io, int block) noexcept { bareProcess (bank, io, block); }
__attribute__ ((target ("avx2"))) void bareProcessAvx2 (BareBank& bank, float* const* io, int block) noexcept { bareProcess (bank, io, block); }

void bareBench (benchmark::State& state, bool wide, const Config& c)
{
    if (wide && ! virelune::dsp::hasVectorPath (virelune::dsp::VectorPath::avx2))
    {
        state.SkipWithError ("this processor has no AVX2");
        return;
    }

    BareBank bank (notesFor (c.notes, c.strings), c.block);
    const auto input = makeInput (c.block);
    juce::AudioBuffer<float> io (channels, c.block);
    auto* process = wide ? bareProcessAvx2 : bareProcessBaseline;

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        for (int ch = 0; ch < channels; ++ch)
            io.copyFrom (ch, 0, input, ch, 0, c.block);
        process (bank, io.getArrayOfWritePointers(), c.block);
        benchmark::DoNotOptimize (io.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["frames"] = c.block;
}

//==============================================================================
 #if VIRELUNE_HAVE_STK
void stkBench (benchmark::State& state, const Config& c)
{
    stk::Stk::setSampleRate (sampleRate);
    std::vector<std::unique_ptr<stk::Twang>> twangs;

    for (int note : notesFor (c.notes, c.strings))
        for (int ch = 0; ch < channels; ++ch)
        {
            auto t = std::make_unique<stk::Twang> (8.0);
            t->setFrequency (440.0 * std::pow (2.0, (note - 69) / 12.0));
            t->setLoopGain (0.9);
            twangs.push_back (std::move (t));
        }

    const auto input = makeInput (c.block);
    juce::AudioBuffer<float> io (channels, c.block);
    std::vector<float> wet (static_cast<size_t> (c.block));

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        for (int ch = 0; ch < channels; ++ch)
        {
            io.copyFrom (ch, 0, input, ch, 0, c.block);
            float* x = io.getWritePointer (ch);
            std::fill (wet.begin(), wet.end(), 0.0f);

            for (size_t s = static_cast<size_t> (ch); s < twangs.size(); s += channels)
            {
                auto& t = *twangs[s];
                for (int j = 0; j < c.block; ++j)
                    wet[static_cast<size_t> (j)] += 0.18f * static_cast<float> (t.tick (x[j]));
            }

            for (int j = 0; j < c.block; ++j)
                x[j] += wet[static_cast<size_t> (j)];
        }
        benchmark::DoNotOptimize (io.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["frames"] = c.block;
}
 #endif

//==============================================================================
/** With --benchmark_repetitions the fastest repetition counts (the least disturbed by whatever
    else the machine runs), else the single run. Times are per frame where a row has frames,
    else per block. */
struct Fastest
{
    std::map<std::string, double> ns;
    std::set<std::string> aggregated;

    void add (const std::string& name, bool isMin, bool isIteration, double realTimeNs, double frames)
    {
        if (isMin || (isIteration && aggregated.count (name) == 0))
            ns[name] = realTimeNs / frames;
        if (isMin)
            aggregated.insert (name);
    }

    double operator() (const std::string& name) const
    {
        const auto it = ns.find (name);
        return it == ns.end() ? 0.0 : it->second;
    }
};

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    Fastest fastest;

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;
            const auto frames = run.counters.find ("frames");
            fastest.add (run.run_name.function_name, run.run_type == Run::RT_Aggregate && run.aggregate_name == "min",
                         run.run_type == Run::RT_Iteration, run.GetAdjustedRealTime(),
                         frames == run.counters.end() ? 1.0 : frames->second.value);
        }
    }
};

/** Reads the hosted rows from the second executable's JSON output. */
void readHosted (const juce::File& json, Fastest& into)
{
    const auto root = juce::JSON::parse (json);
    if (const auto* rows = root["benchmarks"].getArray())
        for (const auto& row : *rows)
        {
            if (row.hasProperty ("error_occurred") && static_cast<bool> (row["error_occurred"]))
                continue;
            const auto unit = row["time_unit"].toString();
            const double scale = unit == "us" ? 1.0e3 : (unit == "ms" ? 1.0e6 : (unit == "s" ? 1.0e9 : 1.0));
            const double frames = row.hasProperty ("frames") ? static_cast<double> (row["frames"]) : 1.0;
            into.add (row["run_name"].toString().toStdString(),
                      row["run_type"].toString() == "aggregate" && row["aggregate_name"].toString() == "min",
                      row["run_type"].toString() == "iteration", static_cast<double> (row["real_time"]) * scale, frames);
        }
}

std::string number (double v, const char* format = "%.2f")
{
    if (v <= 0)
        return "-";
    char text[32];
    std::snprintf (text, sizeof (text), format, v);
    return text;
}

void printSummary (const Fastest& f)
{
    const bool wide = virelune::dsp::hasVectorPath (virelune::dsp::VectorPath::avx2);
    const char* bareName = wide ? "bare-avx2/" : "bare/";

    std::printf ("\nns per frame, stereo, 48 kHz, Feedback %.1f, noise in; fastest repetition. The limit is the bare loop on %s.\n",
                 static_cast<double> (feedback), wide ? "AVX2 (ymm)" : "the baseline (xmm)");
    std::printf ("%-14s %-6s %9s %9s %9s %9s %9s %7s %7s %7s\n", "config", "mode", "process", "vst3", "bare", "bare-xmm",
                 "stk", "p/bare", "v/bare", "stk/p");

    for (const auto& c : configs())
        for (const char* mode : { "chord", "midi" })
        {
            const auto rest = c.suffix();
            const double p = f (std::string ("processBlock/") + mode + "/" + rest);
            const double v = f (std::string ("vst3/") + mode + "/" + rest);
            const double bare = f (bareName + rest);
            const double xmm = f ("bare/" + rest);
            const double stk = f ("stk/" + rest);
            std::printf ("%-14s %-6s %9s %9s %9s %9s %9s %7s %7s %7s\n", rest.c_str(), mode, number (p).c_str(),
                         number (v).c_str(), number (bare).c_str(), number (xmm).c_str(), number (stk).c_str(),
                         bare > 0 && p > 0 ? number (p / bare).c_str() : "-", bare > 0 && v > 0 ? number (v / bare).c_str() : "-",
                         stk > 0 && p > 0 ? number (stk / p).c_str() : "-");
        }

    std::printf ("p/bare, v/bare: processBlock in this process, and the VST3 through JUCE's hosting, over the bare loop;\n"
                 "stk/p: how many times faster processBlock is than 7 x 2 stk::Twang.\n");

    // Linear in block size: the fixed cost of a block and the cost per frame, from blocks 64 and 1024.
    std::printf ("\nfit t(block) = fixed + perFrame x block, from blocks 64 and 1024 (7 strings):\n");
    for (const char* row : { "processBlock/chord/7/", "vst3/chord/7/", "bare-avx2/7/", "bare/7/" })
        for (const char* notes : { "mid", "low", "high" })
        {
            const double t64 = 64 * f (std::string (row) + "64/" + notes);
            const double t1024 = 1024 * f (std::string (row) + "1024/" + notes);
            if (t64 <= 0 || t1024 <= 0)
                continue;
            const double perFrame = (t1024 - t64) / 960.0;
            std::printf ("  %-26s %-5s fixed %8s ns   per frame %6s ns\n", row, notes, number (t64 - 64 * perFrame, "%.0f").c_str(),
                         number (perFrame).c_str());
        }

    std::printf ("\nthe Refined engine against the Classic one, processBlock in this process (ns per frame):\n");
    std::printf ("%-14s %-6s %9s %9s %9s\n", "config", "mode", "classic", "refined", "r/c");
    for (const auto& c : configs())
        for (const char* mode : { "chord", "midi" })
        {
            const double classic = f (std::string ("processBlock/") + mode + "/" + c.suffix());
            const double refined = f (std::string ("processBlock/refined-") + mode + "/" + c.suffix());
            std::printf ("%-14s %-6s %9s %9s %9s\n", c.suffix().c_str(), mode, number (classic).c_str(), number (refined).c_str(),
                         classic > 0 && refined > 0 ? number (refined / classic).c_str() : "-");
        }

    {
        std::printf ("\nthe cost target, 7 strings, block 256, mid notes, processBlock in this process (us per block; x Classic):\n");
        std::printf ("%-6s %9s %9s %6s %14s %6s\n", "mode", "classic", "refined", "r/c", "coupled+limit", "cl/c");
        for (const char* mode : { "chord", "midi" })
        {
            const std::string m (mode);
            const double classic = 256.0e-3 * f ("processBlock/" + m + "/7/256/mid");
            const double refined = 256.0e-3 * f ("processBlock/refined-" + m + "/7/256/mid");
            const double coupled = 256.0e-3 * f (m == "chord" ? "processBlock/refined-coupled/7/256/mid" : "processBlock/refined-coupled-midi/7/256/mid");
            std::printf ("%-6s %9s %9s %6s %14s %6s\n", mode, number (classic, "%.3f").c_str(), number (refined, "%.3f").c_str(),
                         classic > 0 && refined > 0 ? number (refined / classic).c_str() : "-", number (coupled, "%.3f").c_str(),
                         classic > 0 && coupled > 0 ? number (coupled / classic).c_str() : "-");
        }
        std::printf ("coupled+limit: Refined with Coupling 1 and the limiter on (the limiter is on in the refined rows too).\n");
    }

    {
        const double classic = f ("processBlock/held-midi/7/256/mid");
        const double refined = f ("processBlock/refined-held-midi/7/256/mid");
        const double coupled = f ("processBlock/refined-coupled-held-midi/7/256/mid");
        std::printf ("MIDI mode, 7 notes held (nothing struck again), 7/256/mid: Classic %s, Refined %s ns per frame, %s times;"
                     " coupled+limit %s, %s times\n",
                     number (classic).c_str(), number (refined).c_str(), classic > 0 && refined > 0 ? number (refined / classic).c_str() : "-",
                     number (coupled).c_str(), classic > 0 && coupled > 0 ? number (coupled / classic).c_str() : "-");
    }

    std::printf ("\nparts of a block (7 strings, chord mode, block 256):\n");
    std::printf ("  processBlock with the meters running (an editor open)  %8s ns per frame (closed: %s)\n",
                 number (f ("processBlock/metered/7/256/mid")).c_str(), number (f ("processBlock/chord/7/256/mid")).c_str());
    std::printf ("  processBlock of an empty block (the fixed work)  %8s ns per block\n", number (f ("perBlock/emptyBlock/chord"), "%.0f").c_str());
    std::printf ("  the same in MIDI mode                            %8s ns per block\n", number (f ("perBlock/emptyBlock/midi"), "%.0f").c_str());
    std::printf ("  seven DelaySamples publications alone            %8s ns per block\n", number (f ("perBlock/publish7"), "%.0f").c_str());
    std::printf ("  input check of 2 x 256 samples                   %8s ns per block\n", number (f ("perBlock/inputCheck"), "%.0f").c_str());
    std::printf ("  clearing the wet sum, 2 x 256                    %8s ns per block\n", number (f ("perBlock/wetClear"), "%.0f").c_str());
    std::printf ("  dry/wet mix as a plain loop, 2 x 256             %8s ns per block\n", number (f ("perBlock/mixLoop"), "%.0f").c_str());
    std::printf ("  the same mix as processBlock runs it             %8s ns per block\n", number (f ("perBlock/mix"), "%.0f").c_str());
    std::printf ("  the same mix with JUCE's vector operations       %8s ns per block\n", number (f ("perBlock/mixVectorOps"), "%.0f").c_str());
    for (const char* path : { "scalar", "sse2", "avx2" })
        std::printf ("  string pass on %-6s, with wet clear and mix      %8s ns per frame\n", path,
                     number (f (std::string ("stringPass/") + path + "/7/256/mid")).c_str());
    std::printf ("\nthe string pass on AVX2 one string at a time, and two side by side (as processBlock runs them), ns per frame:\n");
    for (const char* notes : { "low", "mid", "high" })
        std::printf ("  %-5s single %6s   pairs %6s\n", notes, number (f (std::string ("stringPass/avx2-single/7/256/") + notes)).c_str(),
                     number (f (std::string ("stringPass/avx2-pairs/7/256/") + notes)).c_str());
}
#endif
} // namespace

int main (int argc, char** argv)
{
    // The processor's preset folder goes into a temporary home, never into the user's.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("virelune-bench", {});
    home.createDirectory();
    setenv ("XDG_DATA_HOME", home.getFullPathName().toRawUTF8(), 1);

    // Nothing here needs a display. With DISPLAY unset JUCE opens ":0", which may be an X server
    // that a test started and stops in the middle of this run, taking the run down with it (the
    // hosted rows' process inherits the address too).
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":999", 1);
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (argv[i]);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    auto fastestOf = [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); };
    auto add = [&] (const std::string& name, std::function<void (benchmark::State&)> f) { benchmark::RegisterBenchmark (name.c_str(), std::move (f))->Unit (benchmark::kNanosecond)->ComputeStatistics ("min", fastestOf); };

#if VIRELUNE_BENCH_HOSTED
    for (const auto& c : configs())
        for (bool midiMode : { false, true })
            add (std::string ("vst3/") + (midiMode ? "midi/" : "chord/") + c.suffix(), [=] (benchmark::State& s) { vst3Bench (s, midiMode, c); });

    benchmark::RunSpecifiedBenchmarks();
#else
    for (const auto& c : configs())
    {
        for (bool midiMode : { false, true })
        {
            add (std::string ("processBlock/") + (midiMode ? "midi/" : "chord/") + c.suffix(),
                 [=] (benchmark::State& s) { processBlockBench (s, midiMode, c); });
            add (std::string ("processBlock/refined-") + (midiMode ? "midi/" : "chord/") + c.suffix(),
                 [=] (benchmark::State& s) { processBlockBench (s, midiMode, c, true); });
        }

        add ("bare/" + c.suffix(), [=] (benchmark::State& s) { bareBench (s, false, c); });
        add ("bare-avx2/" + c.suffix(), [=] (benchmark::State& s) { bareBench (s, true, c); });
 #if VIRELUNE_HAVE_STK
        add ("stk/" + c.suffix(), [=] (benchmark::State& s) { stkBench (s, c); });
 #endif
    }

    const Config middle { 7, 256, Notes::middle };
    add ("processBlock/metered/7/256/mid", [=] (benchmark::State& s) { processBlockBench (s, false, middle, false, true); });
    add ("processBlock/refined-coupled/7/256/mid", [=] (benchmark::State& s) { coupledBench (s, middle); });
    add ("processBlock/held-midi/7/256/mid", [=] (benchmark::State& s) { heldMidiBench (s, middle, false); });
    add ("processBlock/refined-held-midi/7/256/mid", [=] (benchmark::State& s) { heldMidiBench (s, middle, true); });
    add ("processBlock/refined-coupled-midi/7/256/mid", [=] (benchmark::State& s) { coupledBench (s, middle, true); });
    add ("processBlock/refined-coupled-held-midi/7/256/mid", [=] (benchmark::State& s) { coupledBench (s, middle, true, true); });
    add ("stringPass/scalar/7/256/mid", [=] (benchmark::State& s) { stringPassBench (s, virelune::dsp::VectorPath::scalar, middle); });
    add ("stringPass/sse2/7/256/mid", [=] (benchmark::State& s) { stringPassBench (s, virelune::dsp::VectorPath::sse2, middle); });
    add ("stringPass/avx2/7/256/mid", [=] (benchmark::State& s) { stringPassBench (s, virelune::dsp::VectorPath::avx2, middle); });
    for (const Config& c : { middle, Config { 7, 256, Notes::low }, Config { 7, 256, Notes::high } })
    {
        add ("stringPass/avx2-single/" + c.suffix(), [=] (benchmark::State& s) { stringPassBench (s, virelune::dsp::VectorPath::avx2, c); });
        add ("stringPass/avx2-pairs/" + c.suffix(), [=] (benchmark::State& s) { stringPassBench (s, virelune::dsp::VectorPath::avx2, c, true); });
    }
    for (const double rate : { 44100.0, 192000.0 })
        for (const bool midiMode : { false, true })
            for (const bool toRefined : { true, false })
            {
                const auto name = std::string ("engineSwitch/") + (midiMode ? "midi" : "chord") + (toRefined ? "/toRefined/" : "/toClassic/")
                    + std::to_string (static_cast<int> (rate)) + "/7/256/low";
                benchmark::RegisterBenchmark (name.c_str(), [=] (benchmark::State& s) { engineSwitchBench (s, rate, midiMode, toRefined); })
                    ->UseManualTime()
                    ->Unit (benchmark::kMicrosecond)
                    ->ComputeStatistics ("min", fastestOf);
            }
    add ("perBlock/emptyBlock/chord", [] (benchmark::State& s) { emptyBlockBench (s, false); });
    add ("perBlock/emptyBlock/midi", [] (benchmark::State& s) { emptyBlockBench (s, true); });
    add ("perBlock/publish7", [] (benchmark::State& s) { publishBench (s); });
    add ("perBlock/inputCheck", [] (benchmark::State& s) { blockWorkBench (s, 0); });
    add ("perBlock/wetClear", [] (benchmark::State& s) { blockWorkBench (s, 1); });
    add ("perBlock/mixLoop", [] (benchmark::State& s) { blockWorkBench (s, 2); });
    add ("perBlock/mix", [] (benchmark::State& s) { blockWorkBench (s, 3); });
    add ("perBlock/mixVectorOps", [] (benchmark::State& s) { blockWorkBench (s, 4); });

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    // The hosted rows, in a process of their own, with the same arguments (it inherits the core
    // this one is pinned to).
    const auto json = home.getChildFile ("vst3.json");
    juce::StringArray command { VIRELUNE_BENCH_VST3_RUNNER };
    command.addArray (arguments);
    command.add ("--benchmark_out=" + json.getFullPathName());
    command.add ("--benchmark_out_format=json");

    juce::ChildProcess child;
    if (child.start (command, juce::ChildProcess::wantStdOut))
    {
        // Shown as it comes, so that a long run can be followed.
        char chunk[4096];
        for (;;)
        {
            const int got = child.readProcessOutput (chunk, sizeof (chunk));
            if (got <= 0)
                break;
            std::fwrite (chunk, 1, static_cast<size_t> (got), stdout);
            std::fflush (stdout);
        }
        child.waitForProcessToFinish (-1);
        if (const auto code = child.getExitCode(); code != 0)
            std::printf ("%s ended with exit code %u: the hosted rows may be missing\n", VIRELUNE_BENCH_VST3_RUNNER, code);
        readHosted (json, reporter.fastest);
    }
    else
    {
        std::printf ("could not start %s: no hosted rows\n", VIRELUNE_BENCH_VST3_RUNNER);
    }

    printSummary (reporter.fastest);
#endif

    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
