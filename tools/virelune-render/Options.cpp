/*
 * Turns the command line into an Options value, or into a one-line reason for refusing it. The
 * small converters at the top give nothing unless the complete text is acceptable; parse then adds
 * each option's own range and stores the result. It walks argv once and checks combinations of
 * options only after the loop, so their order on the command line does not matter for those
 * checks. No input or output file is opened here: paths are only resolved, and whether they exist
 * is left to the caller.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace render
{
namespace
{
// Accepts the text only when all of it, apart from outer spaces, is one finite number. "1e3" gives
// 1000, while "12ms" is refused because strtod stops at the "m".
std::optional<double> number (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return std::nullopt;

    // strtod sets errno on a range error but does not clear it on success, so an old error would
    // make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod (t.toRawUTF8(), &end);

    // strtod also reads "inf" and "nan" without an error. They must stop here, because a NaN
    // compares false with both ends of a range and would pass the callers' limits.
    if (errno != 0 || end == nullptr || *end != '\0' || ! std::isfinite (v))
        return std::nullopt;

    return v;
}

std::optional<int> whole (const juce::String& text)
{
    const auto v = number (text);
    // The test is on the value and not the spelling: "4.0" and "1e3" pass as 4 and 1000, "4.5"
    // does not. The limit of 1.0e9 keeps the cast inside the range of int.
    if (! v || *v != std::floor (*v) || std::abs (*v) > 1.0e9)
        return std::nullopt;
    return static_cast<int> (*v);
}

/** A parameter value: a number, or on/off, true/false, yes/no for the switches. */
std::optional<float> parameterValue (const juce::String& text)
{
    // Words are tried before numbers, in any letter case. Other words give nothing, and --set
    // relies on that to recognise a choice given by name.
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "true" || t == "yes")
        return 1.0f;
    if (t == "off" || t == "false" || t == "no")
        return 0.0f;
    if (const auto v = number (t))
        return static_cast<float> (*v);
    return std::nullopt;
}

std::optional<std::vector<int>> wholeList (const juce::String& text)
{
    std::vector<int> values;
    // Each item is trimmed by number, so "60, 64" works. An empty item, as in "60,,64", is not a
    // number and refuses the whole list instead of being skipped.
    for (const auto& item : juce::StringArray::fromTokens (text, ",", {}))
    {
        const auto v = whole (item);
        if (! v)
            return std::nullopt;
        values.push_back (*v);
    }
    // An empty text yields no items at all, so the loop never gets to refuse it. Callers can
    // therefore take a returned list to have at least one entry.
    if (values.empty())
        return std::nullopt;
    return values;
}
} // namespace

// The defaults, ranges and exit codes in this text are written out by hand. A change to Options,
// ExitCode, the limits in parse or the default burst lengths has to be repeated here.
const char* usage()
{
    return "usage: virelune-render --out FILE.wav [options]\n"
           "Renders audio through the Virelune VST3, loaded the way a host loads it.\n"
           "\n"
           "plug-in\n"
           "  --plugin PATH       the .vst3 bundle (default: $VIRELUNE_VST3, else the bundle built\n"
           "                      beside this tool, else ~/.vst3/Virelune.vst3)\n"
           "input (a WAV file, or a generated excitation)\n"
           "  --in FILE.wav       audio to process, mono or stereo\n"
           "  --excite KIND       pluck (default): short decaying noise bursts at a steady pace;\n"
           "                      noise: one noise burst at the start; impulse: one sample at the start\n"
           "  --level DB          level of the excitation in dBFS (default -6)\n"
           "  --burst MS          length of the noise burst or of each pluck (default 20 / 6 ms)\n"
           "  --every SECONDS     time between plucks (default 0.5)\n"
           "  --seed N            noise seed (default 1)\n"
           "parameters\n"
           "  --preset NAME|PATH  starts from a preset: NAME is looked up in the product folder\n"
           "                      ($XDG_DATA_HOME/Zelvane Audio/Virelune), a PATH names a .preset file\n"
           "                      (its .chords file beside it brings the chord memory)\n"
           "  --set ID=VALUE      sets a parameter by identifier in its own units (repeatable), e.g.\n"
           "                      --set Feedback=0.95 --set WetGain=-9 --set Pan3=-0.5 --set SquareMode=on\n"
           "                      --set Engine=Refined (a choice by name, or by its index from 0)\n"
           "  --chord 0,4,7       chord mode: strings 1.. play these semitones above NoteNumber, the\n"
           "                      other strings are switched off\n"
           "MIDI mode (switches MidiMode on)\n"
           "  --notes 60,64,67    holds these notes from the start\n"
           "  --midi FILE.mid     plays the notes of a MIDI file (all tracks)\n"
           "format\n"
           "  --seconds S         length (default: the input's, the MIDI file's plus 2 s, or 4 s)\n"
           "  --rate HZ           sample rate (default: the input's, else 48000)\n"
           "  --block N           block size (default 512)\n"
           "  --channels 1|2      default: the input's, else 2\n"
           "  --bits 16|24|32     output format; 32 is float (default 24)\n"
           "  --quiet             no progress report\n"
           "\n"
           "Parameters are applied in this order: the preset, MidiMode and Chord, then the others as given\n"
           "(switching MidiMode or Chord recalls a stored chord, which replaces the per-string values).\n"
           "exit codes: 0 written, 1 the plug-in could not be loaded or run, 2 bad arguments,\n"
           "3 an input file could not be read, 4 the output could not be written.\n";
}

std::optional<Options> parse (int argc, const char* const* argv, juce::String& error)
{
    Options o;
    // getChildFile resolves a relative path against this folder and takes an absolute path as it
    // is.
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        // Help returns at once, before the check for --out, so --help works alone. Arguments after
        // it are not looked at.
        if (arg == "--help" || arg == "-h")
        {
            o.help = true;
            return o;
        }

        // Flags without a value must be handled before the code below, which takes the next
        // argument as the value.
        if (arg == "--quiet" || arg == "-q")
        {
            o.quiet = true;
            continue;
        }

        if (! arg.startsWith ("--"))
        {
            error = "unexpected argument '" + arg + "'";
            return std::nullopt;
        }

        if (i + 1 >= argc)
        {
            error = arg + " needs a value";
            return std::nullopt;
        }

        // The next argument is taken whatever it looks like, which is what lets "--level -6" work
        // although the value starts with a dash.
        const juce::String value (argv[++i]);
        // Fills in error and returns the empty result in one step, so a branch can refuse with a
        // single return. "--channels 3" gives "--channels 3: expected 1 or 2".
        auto bad = [&] (const juce::String& why) {
            error = arg + " " + value + ": " + why;
            return std::nullopt;
        };

        // File options are resolved to paths here. --preset stays text because it may be either a
        // name or a path, and the caller looks it up.
        if (arg == "--out")
            o.output = cwd.getChildFile (value);
        else if (arg == "--plugin")
            o.plugin = cwd.getChildFile (value);
        else if (arg == "--in")
            o.input = cwd.getChildFile (value);
        else if (arg == "--midi")
            o.midiFile = cwd.getChildFile (value);
        else if (arg == "--preset")
            o.preset = value;
        else if (arg == "--excite")
        {
            if (value == "pluck")
                o.excitation = Excitation::pluck;
            else if (value == "noise")
                o.excitation = Excitation::noise;
            else if (value == "impulse")
                o.excitation = Excitation::impulse;
            else
                return bad ("expected pluck, noise or impulse");
        }
        else if (arg == "--level")
        {
            const auto v = number (value);
            // The test for an empty result comes first here and in the branches below, since
            // reading the value of an empty optional is undefined.
            if (! v || *v > 0.0 || *v < -120.0)
                return bad ("expected a level in dBFS from -120 to 0");
            o.levelDb = static_cast<float> (*v);
        }
        else if (arg == "--burst")
        {
            // Left unset when not given, because the default depends on the excitation and
            // --excite may still follow: 20 ms for noise, 6 ms for a pluck.
            const auto v = number (value);
            if (! v || *v <= 0.0 || *v > 10000.0)
                return bad ("expected milliseconds above 0, up to 10000");
            o.burstMs = *v;
        }
        else if (arg == "--every")
        {
            const auto v = number (value);
            if (! v || *v < 0.01 || *v > 3600.0)
                return bad ("expected seconds from 0.01 to 3600");
            o.everySeconds = *v;
        }
        else if (arg == "--seed")
        {
            const auto v = whole (value);
            // Negative numbers are refused before the cast, which would otherwise wrap them to
            // large seeds.
            if (! v || *v < 0)
                return bad ("expected a whole number from 0");
            o.seed = static_cast<unsigned> (*v);
        }
        else if (arg == "--seconds")
        {
            // Without this option the length stays unset, and the renderer derives it from the
            // input or the MIDI file, or falls back to 4 s.
            const auto v = number (value);
            if (! v || *v <= 0.0 || *v > 24.0 * 3600.0)
                return bad ("expected seconds above 0, up to 24 hours");
            o.seconds = *v;
        }
        else if (arg == "--rate")
        {
            const auto v = number (value);
            if (! v || *v < 1000.0 || *v > 768000.0)
                return bad ("expected a sample rate from 1000 to 768000 Hz");
            o.sampleRate = *v;
        }
        else if (arg == "--block")
        {
            const auto v = whole (value);
            if (! v || *v < 1 || *v > 65536)
                return bad ("expected a block size from 1 to 65536");
            o.blockSize = *v;
        }
        else if (arg == "--channels")
        {
            const auto v = whole (value);
            if (! v || (*v != 1 && *v != 2))
                return bad ("expected 1 or 2");
            o.channels = *v;
        }
        else if (arg == "--bits")
        {
            const auto v = whole (value);
            if (! v || (*v != 16 && *v != 24 && *v != 32))
                return bad ("expected 16, 24 or 32");
            o.bits = *v;
        }
        else if (arg == "--notes")
        {
            const auto v = wholeList (value);
            if (! v)
                return bad ("expected MIDI note numbers separated by commas, e.g. 60,64,67");
            // One note out of range refuses the whole list. Since wholeList returns no empty list,
            // an empty o.notes later means that --notes was not given.
            for (int n : *v)
                if (n < 0 || n > 127)
                    return bad ("MIDI notes are 0 to 127");
            o.notes = *v;
        }
        else if (arg == "--chord")
        {
            const auto v = wholeList (value);
            // Seven is the number of strings the renderer sets from a chord. "0,4,7" sets strings
            // 1 to 3 and switches 4 to 7 off.
            if (! v || v->size() > 7)
                return bad ("expected up to 7 semitone offsets separated by commas, e.g. 0,4,7");
            for (int n : *v)
                if (n < -24 || n > 24)
                    return bad ("offsets are -24 to 24 semitones");
            o.chord = *v;
        }
        else if (arg == "--set")
        {
            // The split is at the first "=". Without one, the id would be the whole text and the
            // value empty, which is why "=" is tested for separately below.
            const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto text = value.fromFirstOccurrenceOf ("=", false, false).trim();
            const auto v = parameterValue (text);
            // Only text that is neither a number nor a switch word, and has letters alone, counts
            // as a choice name. "Refined" does; "0.9x" is refused.
            const bool isName = ! v && text.isNotEmpty()
                && text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
            if (! value.contains ("=") || id.isEmpty() || ! (v || isName))
                return bad ("expected ID=VALUE, e.g. Feedback=0.9, Enabled2=on or Engine=Refined");
            // Settings add up in command-line order, unlike the other options, where the last one
            // wins. Engine=Refined is stored with value 0 and choice "Refined", so a reader has to
            // look at choice before value. SquareMode=on is stored as 1 with an empty choice.
            o.settings.push_back ({ id, v.value_or (0.0f), isName ? text : juce::String() });
        }
        else
        {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }

    // A default-constructed File has an empty path, so equality with it means that --out was not
    // given.
    if (o.output == juce::File())
    {
        error = "--out FILE.wav is required";
        return std::nullopt;
    }

    // The renderer builds its events from one source, either the held notes or the file, so giving
    // both is an error.
    if (! o.notes.empty() && o.midiFile)
    {
        error = "--notes and --midi cannot be combined";
        return std::nullopt;
    }

    if (! o.chord.empty() && (! o.notes.empty() || o.midiFile))
    {
        error = "--chord sets chord mode; --notes and --midi set MIDI mode";
        return std::nullopt;
    }

    // --notes or --midi makes the renderer set MidiMode to 1 first, and a MidiMode from --set is
    // applied after that. A 0 there, also when written as off, no or false, would switch MIDI mode
    // off again, so it is refused. A 1 only repeats the setting and passes.
    const bool midiMode = ! o.notes.empty() || o.midiFile.has_value();
    for (const auto& s : o.settings)
        if (s.id == "MidiMode" && midiMode && s.value == 0.0f)
        {
            error = "--notes and --midi play in MIDI mode; drop --set MidiMode=0";
            return std::nullopt;
        }

    return o;
}
} // namespace render
