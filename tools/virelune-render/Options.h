#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

/** The renderer's command line. */
namespace render
{
/** Exit codes, also listed in the usage text. */
enum ExitCode
{
    exitOk = 0,
    exitPluginFailed = 1,
    exitBadArguments = 2,
    exitUnreadableInput = 3,
    exitUnwritableOutput = 4
};

enum class Excitation
{
    pluck,
    noise,
    impulse
};

/** A parameter to set: identifier and value in the parameter's own units (decibels, semitones,
    0/1 for switches). */
struct Setting
{
    juce::String id;
    float value = 0.0f;
    juce::String choice; // a value given by name (Engine=Refined); empty for a number or a switch
};

struct Options
{
    juce::File output;
    std::optional<juce::File> plugin;
    std::optional<juce::File> input;
    std::optional<juce::File> midiFile;
    std::optional<juce::String> preset; // a preset name (looked up in the product folder) or a file
    Excitation excitation = Excitation::pluck;
    float levelDb = -6.0f;
    std::optional<double> burstMs;
    double everySeconds = 0.5;
    unsigned seed = 1;
    std::optional<double> seconds;
    std::optional<double> sampleRate;
    int blockSize = 512;
    std::optional<int> channels;
    int bits = 24;
    std::vector<int> notes;
    std::vector<int> chord;
    std::vector<Setting> settings;
    bool quiet = false;
    bool help = false;
};

/** Parses argv; on a bad argument returns nothing and puts the reason into error. */
std::optional<Options> parse (int argc, const char* const* argv, juce::String& error);

/** The usage text. */
const char* usage();
} // namespace render
