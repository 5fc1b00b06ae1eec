// Cost of the sound engine, in one run: processBlock of the processor (chord and MIDI mode, 1 and
// 7 strings, stereo, blocks of 16 to 1024 samples, low and high notes), the bare loop of the same
// arithmetic on plain arrays (the limit), and 7 x 2 instances of STK's Twang fed the same input
// (the peer). Prints ns per frame and the ratios to the bare loop and to STK at the end.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#if VIRELUNE_HAVE_STK
 #include <Twang.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int channels = 2;

enum class Notes
{
    middle,
    low,
    high
};

/** The notes the strings play: a spread chord in the middle, or the lowest or highest reachable. */
std::vector<int> notesFor (Notes notes, int strings)
{
    const int middle[] = { 48, 52, 55, 60, 64, 67, 72 };
    std::vector<int> v;
    for (int i = 0; i < strings; ++i)
        v.push_back (notes == Notes::low ? 12 + i : notes == Notes::high ? 89 + i : middle[i]);
    return v;
}

int delayFor (int note)
{
    return static_cast<int> (sampleRate / (440.0 * std::pow (2.0, (note - 69) / 12.0)) - 0.5);
}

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

void setParam (OrlindelAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

//==============================================================================
void processBlockBench (benchmark::State& state, bool midiMode, int strings, int block, Notes notes)
{
    OrlindelAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, block);
    processor.prepareToPlay (sampleRate, block);

    setParam (processor, "Feedback", 0.99f);
    setParam (processor, "Color", 0.7f);
    const auto chord = notesFor (notes, strings);
    juce::MidiBuffer midi;

    if (midiMode)
    {
        setParam (processor, "MidiMode", 1.0f);
        juce::MidiBuffer first;
        for (int note : chord)
            first.addEvent (juce::MidiMessage::noteOn (1, std::clamp (note, 12, 95), (juce::uint8) 100), 0);
        auto warm = makeInput (block);
        processor.processBlock (warm, first);

        // Every block the top note is released and pressed again: the MIDI pass has work to do
        // and the held notes stay the same.
        const int top = std::clamp (chord.back(), 12, 95);
        midi.addEvent (juce::MidiMessage::noteOff (1, top), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, top, (juce::uint8) 90), 0);
    }
    else
    {
        setParam (processor, "NoteNumber", notes == Notes::low ? 24.0f : notes == Notes::high ? 72.0f : 48.0f);
        const int base = notes == Notes::low ? 24 : notes == Notes::high ? 72 : 48;
        for (int i = 0; i < strings; ++i)
        {
            const auto n = juce::String (i + 1);
            setParam (processor, "Enabled" + n, 1.0f);
            setParam (processor, "Pitch" + n, static_cast<float> (std::clamp (chord[static_cast<size_t> (i)] - base, -24, 24)));
            setParam (processor, "Pan" + n, -0.9f + 0.3f * static_cast<float> (i));
        }
    }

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

//==============================================================================
/** The same per-sample arithmetic as the strings and the mix, on plain arrays, with nothing
    else: no parameters, no tuning, no input check, no bound on the line. */
struct BareBank
{
    int length = static_cast<int> (static_cast<double> (0.3f) * sampleRate);
    std::vector<std::vector<float>> lines;
    std::vector<int> delays, positions;
    std::vector<float> wet[channels];
    float c = 0.7f, g = 0.99f, gain = 1.0f, wetGain = 0.18f, dry = 1.0f;
    std::vector<float> panA[channels], panB[channels];

    BareBank (const std::vector<int>& notes, int block)
    {
        for (size_t i = 0; i < notes.size(); ++i)
        {
            lines.emplace_back (static_cast<size_t> (channels * length), 0.0f);
            delays.push_back (delayFor (notes[i]));
            positions.push_back (0);
            const float p = (-0.9f + 0.3f * static_cast<float> (i) + 1.0f) * 0.5f;
            panA[0].push_back (std::sqrt (1.0f - p));
            panB[0].push_back (1.0f);
            panA[1].push_back (1.0f);
            panB[1].push_back (std::sqrt (p));
        }
        for (auto& w : wet)
            w.assign (static_cast<size_t> (block), 0.0f);
    }

    void process (float* const* io, int block)
    {
        for (auto& w : wet)
            std::fill (w.begin(), w.begin() + block, 0.0f);

        const float older = 1.0f - c;

        for (size_t s = 0; s < lines.size(); ++s)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                float* line = lines[s].data() + ch * length;
                const float* x = io[ch];
                float* acc = wet[ch].data();
                const float a = panA[ch][s], b = panB[ch][s];
                int w = positions[s];
                int r = (length - delays[s] + w) % length;
                int q = (length - 1 + r) % length;

                for (int done = 0; done < block;)
                {
                    const int run = std::min ({ block - done, length - w, length - r, length - q });
                    for (int k = 0; k < run; ++k)
                    {
                        const float in = x[done + k];
                        const float v = in + g * (c * line[r + k] + older * line[q + k]);
                        line[w + k] = v;
                        const float y = (v - in) * gain;
                        acc[done + k] += wetGain * (y * a + y * b);
                    }
                    done += run;
                    w = (w + run) % length;
                    r = (r + run) % length;
                    q = (q + run) % length;
                }
            }
            positions[s] = (positions[s] + block) % length;
        }

        for (int ch = 0; ch < channels; ++ch)
            for (int j = 0; j < block; ++j)
                io[ch][j] = dry * io[ch][j] + wet[ch][static_cast<size_t> (j)];
    }
};

void bareBench (benchmark::State& state, int strings, int block, Notes notes)
{
    BareBank bank (notesFor (notes, strings), block);
    const auto input = makeInput (block);
    juce::AudioBuffer<float> io (channels, block);

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        for (int ch = 0; ch < channels; ++ch)
            io.copyFrom (ch, 0, input, ch, 0, block);
        bank.process (io.getArrayOfWritePointers(), block);
        benchmark::DoNotOptimize (io.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["frames"] = block;
}

//==============================================================================
#if VIRELUNE_HAVE_STK
void stkBench (benchmark::State& state, int strings, int block, Notes notes)
{
    stk::Stk::setSampleRate (sampleRate);
    std::vector<std::unique_ptr<stk::Twang>> twangs;

    for (int note : notesFor (notes, strings))
        for (int ch = 0; ch < channels; ++ch)
        {
            auto t = std::make_unique<stk::Twang> (8.0);
            t->setFrequency (440.0 * std::pow (2.0, (note - 69) / 12.0));
            t->setLoopGain (0.99);
            twangs.push_back (std::move (t));
        }

    const auto input = makeInput (block);
    juce::AudioBuffer<float> io (channels, block);
    std::vector<float> wet (static_cast<size_t> (block));

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        for (int ch = 0; ch < channels; ++ch)
        {
            io.copyFrom (ch, 0, input, ch, 0, block);
            float* x = io.getWritePointer (ch);
            std::fill (wet.begin(), wet.end(), 0.0f);

            for (size_t s = static_cast<size_t> (ch); s < twangs.size(); s += channels)
            {
                auto& t = *twangs[s];
                for (int j = 0; j < block; ++j)
                    wet[static_cast<size_t> (j)] += 0.18f * static_cast<float> (t.tick (x[j]));
            }

            for (int j = 0; j < block; ++j)
                x[j] += wet[static_cast<size_t> (j)];
        }
        benchmark::DoNotOptimize (io.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["frames"] = block;
}
#endif

//==============================================================================
/** The console report, then a summary: ns per frame and the ratios to the bare loop and to STK
    for every configuration measured. */
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        // With --benchmark_repetitions the fastest repetition counts (the least disturbed by
        // whatever else the machine runs), else the single run.
        for (const auto& run : runs)
        {
            const auto frames = run.counters.find ("frames");
            if (run.error_occurred || frames == run.counters.end())
                continue;

            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            const auto& name = run.run_name.function_name;

            if (fastest || (run.run_type == Run::RT_Iteration && aggregated.count (name) == 0))
                nsPerFrame[name] = run.GetAdjustedRealTime() / frames->second.value;
            if (fastest)
                aggregated.insert (name);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();

        std::printf ("\n%-34s %10s %10s %10s %9s %9s\n", "configuration (stereo)", "ns/frame", "bare", "STK", "x bare", "STK/x");
        for (const auto& [name, ns] : nsPerFrame)
        {
            if (name.rfind ("processBlock/", 0) != 0)
                continue;

            // processBlock/<mode>/<strings>/<block>/<notes> -> bare/<strings>/<block>/<notes>
            const auto rest = name.substr (name.find ('/', 13) + 1);
            const auto bare = lookup ("bare/" + rest);
            const auto stk = lookup ("stk/" + rest);

            std::printf ("%-34s %10.2f %10s %10s %9s %9s\n", name.substr (13).c_str(), ns,
                         number (bare).c_str(), number (stk).c_str(),
                         bare > 0 ? number (ns / bare).c_str() : "-", stk > 0 ? number (stk / ns).c_str() : "-");
        }
        std::printf ("x bare: processBlock time over the bare loop's; STK/x: how many times faster than 7 x 2 stk::Twang.\n");
    }

private:
    double lookup (const std::string& name) const
    {
        const auto it = nsPerFrame.find (name);
        return it == nsPerFrame.end() ? 0.0 : it->second;
    }

    static std::string number (double v)
    {
        if (v <= 0)
            return "-";
        char text[32];
        std::snprintf (text, sizeof (text), "%.2f", v);
        return text;
    }

    std::map<std::string, double> nsPerFrame;
    std::set<std::string> aggregated;
};

const char* notesName (Notes n) { return n == Notes::low ? "low" : n == Notes::high ? "high" : "mid"; }
} // namespace

int main (int argc, char** argv)
{
    // The processor's preset folder goes into a temporary home, never into the user's.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("virelune-bench", {});
    home.createDirectory();
    setenv ("XDG_DATA_HOME", home.getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    struct Config
    {
        int strings, block;
        Notes notes;
    };

    std::vector<Config> configs;
    for (int strings : { 1, 7 })
        for (int block : { 16, 64, 256, 1024 })
            configs.push_back ({ strings, block, Notes::middle });
    configs.push_back ({ 7, 256, Notes::low });
    configs.push_back ({ 7, 256, Notes::high });

    auto fastest = [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); };

    for (const auto& c : configs)
    {
        const auto suffix = std::to_string (c.strings) + "/" + std::to_string (c.block) + "/" + notesName (c.notes);

        for (bool midiMode : { false, true })
            benchmark::RegisterBenchmark ((std::string ("processBlock/") + (midiMode ? "midi/" : "chord/") + suffix).c_str(),
                                          [=] (benchmark::State& s) { processBlockBench (s, midiMode, c.strings, c.block, c.notes); })
                ->Unit (benchmark::kNanosecond)
                ->ComputeStatistics ("min", fastest);

        benchmark::RegisterBenchmark (("bare/" + suffix).c_str(),
                                      [=] (benchmark::State& s) { bareBench (s, c.strings, c.block, c.notes); })
            ->Unit (benchmark::kNanosecond)
            ->ComputeStatistics ("min", fastest);

#if VIRELUNE_HAVE_STK
        benchmark::RegisterBenchmark (("stk/" + suffix).c_str(),
                                      [=] (benchmark::State& s) { stkBench (s, c.strings, c.block, c.notes); })
            ->Unit (benchmark::kNanosecond)
            ->ComputeStatistics ("min", fastest);
#endif
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    home.deleteRecursively();
    return 0;
}
