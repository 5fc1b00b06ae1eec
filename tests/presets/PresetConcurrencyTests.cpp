// Loading presets on the message thread while the audio thread processes: no crash, no NaN in
// the audio and, under ThreadSanitizer, no data race.
#include "AudioChecks.h"
#include "FactoryPresetClaims.h"
#include "PresetTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

TEST (PresetConcurrency, LoadingWhileProcessingKeepsTheAudioFinite)
{
    constexpr int blockSize = 256;
    constexpr double sampleRate = 48000.0;

    OrlindelAudioProcessor processor;
    processor.presetManager = processor.createPresetManager (juce::File (VIRELUNE_SOURCE_DIR "/presets"));
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> badSamples { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);

        for (int b = 0; ! stop.load() || b < 50; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, b % 20 == 0 ? random.nextFloat() - 0.5f : 0.0f);

            // Some notes for the MIDI-mode presets: pressed, held and released.
            midi.clear();
            if (b % 40 == 0)
                for (const auto note : { 48, 55, 64 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
            if (b % 40 == 30)
                midi.addEvent (juce::MidiMessage::noteOff (1, 55), 0);

            processor.processBlock (buffer, midi);

            badSamples.fetch_add (testing_audio::nonFiniteSamples (buffer));

            blocks.fetch_add (1);
        }
    });

    // Every preset several times over, stepping both ways and by name.
    auto& store = *processor.presetManager;
    const auto& claims = factory::claims();

    for (int round = 0; round < 4; ++round)
    {
        for (size_t i = 0; i < claims.size(); ++i)
        {
            if (round % 2 == 0)
                store.loadNextPreset();
            else
                store.loadPreset (claims[(i * 7) % claims.size()].name);

            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }

        store.loadPreviousPreset();
    }

    stop = true;
    audio.join();

    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_GT (blocks.load(), 50);

    // The last load stands once the audio thread is quiet.
    const auto last = processor.apvts.state["presetName"].toString();
    PresetManager reference (processor.apvts, processor.chordStates, store.getDirectory());
    const auto values = presettest::parameterValues (processor);
    reference.loadPreset (last);

    auto reloaded = presettest::parameterValues (processor);
    reloaded.erase ("DelaySamples"); // the engine publishes it while processing
    auto loaded = values;
    loaded.erase ("DelaySamples");
    EXPECT_EQ (loaded, reloaded);
}
