// The built LV2 in a small host of our own on lilv (the library most Linux hosts use), started the
// way each of the common hosts starts a plug-in: which features they give, which options, in which
// atom types and sizes, and how long the runs are. Everything goes through the bundle's own data
// (lilv reads the TTL) and the binary's C interface, as in a real host.
//
// The bundle's folder is the build's (VIRELUNE_LV2_DIR, the folder holding Virelune.lv2), or the
// one named by the environment variable of that name.

#include "AllocationCounter.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Last: its macros (None, Bool, Status) clash with the names of the headers above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace
{
constexpr const char* pluginUri = "https://zelvane.audio/plugins/virelune";
constexpr double sampleRate = 48000.0;

//==============================================================================
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        uris.emplace_back (uri);
        return ids[uri] = static_cast<LV2_URID> (uris.size());
    }

    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

struct World
{
    World()
    {
        const char* dir = std::getenv ("VIRELUNE_LV2_DIR");
        const std::string bundle = std::string (dir != nullptr ? dir : VIRELUNE_LV2_DIR) + "/Virelune.lv2/";
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
        lilv_world_load_specifications (world);
        lilv_world_load_plugin_classes (world);
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);

        LilvNode* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~World()
    {
        nodes.clear();
        lilv_world_free (world);
    }

    LilvNode* uri (const char* text) { return nodes.emplace_back (lilv_new_uri (world, text), &lilv_node_free).get(); }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::vector<std::unique_ptr<LilvNode, void (*) (LilvNode*)>> nodes;
};

World& world()
{
    static World w;
    return w;
}

//==============================================================================
/** One option as a host passes it: key, atom type and the bytes of its value. */
struct Option
{
    const char* key;
    const char* type;
    std::vector<uint8_t> bytes;
};

template <typename T>
Option option (const char* key, const char* type, T value)
{
    std::vector<uint8_t> bytes (sizeof (T));
    std::memcpy (bytes.data(), &value, sizeof (T));
    return { key, type, bytes };
}

/** How a host starts the plug-in: the options it passes (none at all when absent), whether it
    says its blocks are bounded, and the longest run it then makes. */
struct HostStart
{
    const char* name;
    std::optional<std::vector<Option>> options;
    bool boundedBlockLength;
    uint32_t longestRun;
};

void PrintTo (const HostStart& start, std::ostream* os)
{
    *os << start.name;
}

// The options of the hosts on Debian 12, as each sends them.
std::vector<HostStart> hostStarts()
{
    const auto i32 = [] (const char* key, int32_t v) { return option (key, LV2_ATOM__Int, v); };
    const auto i64asInt = [] (const char* key, int64_t v) { return option (key, LV2_ATOM__Int, v); };
    const auto f32 = [] (const char* key, float v) { return option (key, LV2_ATOM__Float, v); };

    return {
        // Audacity 3.2: every whole-number option an 8-byte value typed atom:Int.
        { "Audacity", std::vector<Option> { i64asInt (LV2_BUF_SIZE__minBlockLength, 1), i64asInt (LV2_BUF_SIZE__maxBlockLength, 8192), i64asInt (LV2_BUF_SIZE__nominalBlockLength, 8192), i64asInt (LV2_BUF_SIZE__sequenceSize, 4096), f32 (LV2_PARAMETERS__sampleRate, 48000.0f) },
          true, 8192 },
        // Ardour 7: 4-byte atom:Int.
        { "Ardour", std::vector<Option> { i32 (LV2_BUF_SIZE__minBlockLength, 1), i32 (LV2_BUF_SIZE__maxBlockLength, 1024), i32 (LV2_BUF_SIZE__nominalBlockLength, 1024), i32 (LV2_BUF_SIZE__sequenceSize, 32768), f32 (LV2_PARAMETERS__sampleRate, 48000.0f), f32 (LV2_UI__updateRate, 60.0f) },
          true, 1024 },
        // jalv 1.6: 4-byte atom:Int, the update rate as a float.
        { "jalv", std::vector<Option> { f32 (LV2_PARAMETERS__sampleRate, 48000.0f), i32 (LV2_BUF_SIZE__minBlockLength, 256), i32 (LV2_BUF_SIZE__maxBlockLength, 256), i32 (LV2_BUF_SIZE__sequenceSize, 32768), f32 (LV2_UI__updateRate, 30.0f) },
          true, 256 },
        { "atom:Long", std::vector<Option> { option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Long, int64_t { 2048 }) }, true, 2048 },
        { "whole atom:Float", std::vector<Option> { f32 (LV2_BUF_SIZE__maxBlockLength, 512.0f) }, true, 512 },
        // lv2file, GStreamer: no options and no bound; runs longer than the default limit.
        { "no options feature", std::nullopt, false, 10000 },
        { "empty options", std::vector<Option> {}, false, 10000 },
        // Values that cannot be a block length: the default limit, and longer runs split.
        { "zero length", std::vector<Option> { i32 (LV2_BUF_SIZE__maxBlockLength, 0) }, true, 5000 },
        { "negative length", std::vector<Option> { i32 (LV2_BUF_SIZE__maxBlockLength, -64) }, true, 5000 },
        { "fractional float", std::vector<Option> { f32 (LV2_BUF_SIZE__maxBlockLength, 511.5f) }, true, 5000 },
        { "2-byte int", std::vector<Option> { option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, int16_t { 512 }) }, true, 5000 },
        { "string", std::vector<Option> { { LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__String, { '5', '1', '2', 0 } } }, true, 5000 },
        { "huge length", std::vector<Option> { option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Long, int64_t { 1 } << 40) }, true, 70000 },
    };
}

//==============================================================================
/** A started instance with every port connected to buffers of the host's. */
class Instance
{
public:
    Instance (UridMap& urids, const HostStart& start, uint32_t bufferLength)
        : map (urids),
          length (bufferLength)
    {
        auto& w = world();
        const auto* plugin = w.plugin;

        if (plugin == nullptr)
            return;

        if (start.options.has_value())
        {
            for (const auto& o : *start.options)
                options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map.map (o.key), static_cast<uint32_t> (o.bytes.size()), map.map (o.type), o.bytes.data() });

            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
            optionsFeature = { LV2_OPTIONS__options, options.data() };
        }

        features.push_back (&mapFeature);
        features.push_back (&unmapFeature);

        if (start.options.has_value())
            features.push_back (&optionsFeature);

        if (start.boundedBlockLength)
            features.push_back (&boundedFeature);

        features.push_back (nullptr);

        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());

        if (instance == nullptr)
            return;

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controls.resize (numPorts, 0.0f);
        audio.resize (numPorts);
        std::vector<float> mins (numPorts), maxs (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());

        atomIn.resize (65536 / sizeof (uint64_t));
        atomOut.resize (65536 / sizeof (uint64_t));

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const auto symbol = std::string (lilv_node_as_string (lilv_port_get_symbol (plugin, port)));

            if (lilv_port_is_a (plugin, port, w.uri (LV2_CORE__AudioPort)))
            {
                audio[i].assign (length, 0.0f);
                lilv_instance_connect_port (instance, i, audio[i].data());

                if (lilv_port_is_a (plugin, port, w.uri (LV2_CORE__InputPort)))
                    audioIns.push_back (i);
                else
                    audioOuts.push_back (i);
            }
            else if (lilv_port_is_a (plugin, port, w.uri (LV2_ATOM__AtomPort)))
            {
                const bool input = lilv_port_is_a (plugin, port, w.uri (LV2_CORE__InputPort));
                lilv_instance_connect_port (instance, i, input ? atomIn.data() : atomOut.data());
            }
            else
            {
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                controlIndex[symbol] = i;
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }

        lilv_instance_activate (instance);
        activated = true;
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            if (activated)
                lilv_instance_deactivate (instance);

            lilv_instance_free (instance);
        }
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool started() const { return instance != nullptr; }

    float& control (const std::string& symbol)
    {
        static float none = 0.0f;
        const auto found = controlIndex.find (symbol);
        EXPECT_NE (found, controlIndex.end()) << "no control port " << symbol;
        return found != controlIndex.end() ? controls[found->second] : none;
    }

    /** Fills the input with a plucked signal (a decaying noise burst every 6000 samples, the same
        for every instance), queues the MIDI events and runs numSamples, starting at sample
        `position` of the signal. */
    void run (uint32_t numSamples, uint64_t position, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& midi = {})
    {
        for (uint32_t i = 0; i < numSamples; ++i)
        {
            const auto t = position + i;
            const auto phase = t % 6000;
            const auto noise = static_cast<float> ((t * 2654435761u) % 1000u) / 500.0f - 1.0f;
            const auto value = phase < 300 ? 0.3f * noise * (1.0f - static_cast<float> (phase) / 300.0f) : 0.0f;

            for (auto port : audioIns)
                audio[port][i] = value;
        }

        writeEvents (midi);
        lilv_instance_run (instance, numSamples);
    }

    /** Queues a patch:Set of a parameter for the next run: a change the host's ports do not see,
        as a change the plug-in makes itself. */
    void setParameterOutsideThePorts (const std::string& id, float value)
    {
        patchSets.emplace_back (map.map ((std::string (pluginUri) + ":" + id).c_str()), value);
    }

    const std::vector<float>& output (size_t channel) const { return audio[audioOuts[channel]]; }

    LilvInstance* get() const { return instance; }
    const std::vector<float>& controlValues() const { return controls; }
    const std::map<std::string, uint32_t>& controlPorts() const { return controlIndex; }

private:
    void writeEvents (const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& events)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomIn.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head (&forge, &frame, 0);

        for (const auto& [frames, bytes] : events)
        {
            lv2_atom_forge_frame_time (&forge, frames);
            lv2_atom_forge_atom (&forge, static_cast<uint32_t> (bytes.size()), midiEvent);
            lv2_atom_forge_write (&forge, bytes.data(), static_cast<uint32_t> (bytes.size()));
        }

        for (const auto& [property, value] : patchSets)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, patchSet);
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, property);
            lv2_atom_forge_key (&forge, patchValue);
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }

        patchSets.clear();
        lv2_atom_forge_pop (&forge, &frame);

        // The output sequence: its whole capacity offered to the plug-in.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        out->atom.size = static_cast<uint32_t> (atomOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
        out->atom.type = chunk;
    }

    UridMap& map;
    uint32_t length;
    LV2_URID midiEvent = map.map (LV2_MIDI__MidiEvent);
    LV2_URID chunk = map.map (LV2_ATOM__Chunk);
    LV2_URID patchSet = map.map ("http://lv2plug.in/ns/ext/patch#Set");
    LV2_URID patchProperty = map.map ("http://lv2plug.in/ns/ext/patch#property");
    LV2_URID patchValue = map.map ("http://lv2plug.in/ns/ext/patch#value");
    std::vector<std::pair<LV2_URID, float>> patchSets;
    // Initialised once: it maps its URIs, which allocates.
    LV2_Atom_Forge forge = [this] {
        LV2_Atom_Forge f;
        lv2_atom_forge_init (&f, &map.mapFeature);
        return f;
    }();
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature { LV2_URID__map, &map.mapFeature };
    LV2_Feature unmapFeature { LV2_URID__unmap, &map.unmapFeature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    bool activated = false;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    std::vector<uint32_t> audioIns, audioOuts;
    std::map<std::string, uint32_t> controlIndex;
    std::vector<uint64_t> atomIn, atomOut;
};

/** A sound that rings: two strings on, the dry signal down, in the in-tune engine. */
void ringingSound (Instance& i)
{
    i.control ("Enabled1") = 1.0f;
    i.control ("Enabled2") = 1.0f;
    i.control ("Pitch2") = 7.0f;
    i.control ("Feedback") = 0.9f;
    i.control ("DryGain") = -60.0f;
    i.control ("WetGain") = -6.0f;
    i.control ("Engine") = 1.0f;
}

double rms (const std::vector<float>& samples, uint32_t n)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i)
        sum += static_cast<double> (samples[i]) * samples[i];
    return std::sqrt (sum / std::max<uint32_t> (n, 1));
}

#define skipWithoutBundle()     \
 if (world().plugin == nullptr) \
 GTEST_FAIL() << "the built LV2 bundle was not found: Virelune.lv2 in " << VIRELUNE_LV2_DIR
} // namespace

//==============================================================================
class LilvHostStart : public testing::TestWithParam<HostStart>
{
};

// Each host's way of starting: the plug-in starts, sounds, stays finite, and allocates nothing
// while it runs, also where a run is longer than the length it prepared for.
TEST_P (LilvHostStart, StartsSoundsAndAllocatesNothingWhileRunning)
{
    skipWithoutBundle();
    const auto& start = GetParam();
    UridMap urids;
    Instance instance (urids, start, start.longestRun);
    ASSERT_TRUE (instance.started()) << start.name << ": lilv_plugin_instantiate returned nothing";
    ringingSound (instance);

    // The host's run lengths, the longest among them; a warm-up pass first.
    const uint32_t runs[] = { start.longestRun, 1, start.longestRun / 3 + 1, start.longestRun };
    uint64_t position = 0;

    for (auto n : runs)
    {
        instance.run (n, position);
        position += n;
    }

    size_t allocations = 0;
    double energy = 0.0;
    bool finite = true;

    for (int round = 0; round < 6; ++round)
    {
        for (auto n : runs)
        {
            instance.control ("Pitch1") = static_cast<float> (round % 3);
            {
                allocations::Scope scope;
                instance.run (n, position);
                allocations += scope.count();
            }
            position += n;

            for (size_t ch = 0; ch < 2; ++ch)
                for (uint32_t s = 0; s < n; ++s)
                    finite = finite && std::isfinite (instance.output (ch)[s]) && std::abs (instance.output (ch)[s]) < 4.0f;

            energy += rms (instance.output (0), n);
        }
    }

    EXPECT_EQ (allocations, 0u) << start.name << ": allocations on the audio thread";
    EXPECT_TRUE (finite) << start.name << ": output not finite or out of bounds";
    EXPECT_GT (energy, 0.01) << start.name << ": the strings did not sound";
}

INSTANTIATE_TEST_SUITE_P (Hosts, LilvHostStart, testing::ValuesIn (hostStarts()),
                          [] (const testing::TestParamInfo<HostStart>& param) {
                              std::string name;
                              for (const char c : std::string (param.param.name))
                                  name += std::isalnum (static_cast<unsigned char> (c)) ? c : '_';
                              return name;
                          });

// A host without a bound runs 12288 samples at once; the plug-in, prepared for 4096, processes
// them as three pieces. The result must be the same, to the bit, as a host that runs blocks of
// 4096 itself, with the same MIDI events (in MIDI mode, so they retune the strings) falling in
// the second and third piece.
TEST (LilvHost, ALongRunSplitIntoPiecesSoundsLikeTheSameBlocksFromTheHost)
{
    skipWithoutBundle();
    UridMap urids;
    const HostStart bounded { "bounded", std::vector<Option> { option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, int32_t { 4096 }) }, true, 4096 };
    const HostStart unbounded { "unbounded", std::nullopt, false, 12288 };
    Instance a (urids, bounded, 4096), b (urids, unbounded, 12288);
    ASSERT_TRUE (a.started() && b.started());

    for (auto* i : { &a, &b })
    {
        ringingSound (*i);
        i->control ("MidiMode") = 1.0f;
    }

    using Events = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
    const Events noteOn60 = { { 100, { 0x90, 60, 100 } } }, noteOn67 = { { 3000, { 0x90, 67, 100 } } };
    std::vector<float> left, right;

    for (int round = 0; round < 3; ++round)
    {
        const uint64_t start = static_cast<uint64_t> (round) * 12288;
        a.run (4096, start);
        left.insert (left.end(), a.output (0).begin(), a.output (0).begin() + 4096);
        a.run (4096, start + 4096, noteOn60);
        left.insert (left.end(), a.output (0).begin(), a.output (0).begin() + 4096);
        a.run (4096, start + 8192, noteOn67);
        left.insert (left.end(), a.output (0).begin(), a.output (0).begin() + 4096);

        b.run (12288, start, { { 4096 + 100, { 0x90, 60, 100 } }, { 8192 + 3000, { 0x90, 67, 100 } } });
        right.insert (right.end(), b.output (0).begin(), b.output (0).begin() + 12288);
    }

    ASSERT_EQ (left.size(), right.size());
    size_t firstDifference = left.size();
    for (size_t i = 0; i < left.size() && firstDifference == left.size(); ++i)
        if (std::memcmp (&left[i], &right[i], sizeof (float)) != 0)
            firstDifference = i;

    EXPECT_EQ (firstDifference, left.size()) << "the split run differs from sample " << firstDifference;
    EXPECT_GT (rms (left, static_cast<uint32_t> (left.size())), 0.001);
}

//==============================================================================
namespace
{
/** The plug-in's state as lilv saves it (its own state and the ports' values), as text. */
std::string savedState (Instance& instance, UridMap& urids)
{
    struct Ports
    {
        Instance& instance;
        LV2_URID floatType;
    } ports { instance, urids.map (LV2_ATOM__Float) };

    auto* state = lilv_state_new_from_instance (
        world().plugin, instance.get(), &urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
        [] (const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
            auto* p = static_cast<Ports*> (user);
            const auto found = p->instance.controlPorts().find (symbol);
            *size = sizeof (float);
            *type = p->floatType;
            return found != p->instance.controlPorts().end() ? &p->instance.controlValues()[found->second] : nullptr;
        },
        &ports, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);

    if (state == nullptr)
        return {};

    char* text = lilv_state_to_string (world().world, &urids.mapFeature, &urids.unmapFeature, state, "urn:virelune:test-state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);

    if (const char* keep = std::getenv ("VIRELUNE_LILV_KEEP_STATE"))
        if (auto* f = std::fopen (keep, "w"))
        {
            std::fputs (result.c_str(), f);
            std::fclose (f);
        }

    return result;
}

/** Restores a state given as text into the plug-in, without setting the host's port values
    (as a host does whose copy of them is older than the plug-in's state). */
bool restoreStateOnly (Instance& instance, UridMap& urids, const std::string& text)
{
    auto* state = lilv_state_new_from_string (world().world, &urids.mapFeature, text.c_str());
    if (state == nullptr)
        return false;

    lilv_state_restore (state, instance.get(), nullptr, nullptr, 0, nullptr);
    lilv_state_free (state);
    return true;
}

double level (Instance& i, uint32_t n, uint64_t position)
{
    i.run (n, position);
    return rms (i.output (0), n);
}

/** The level of a block after one more: a gain change in the Refined engine glides over 10 ms,
    so the second block is all at the new setting. */
double settledLevel (Instance& i, uint32_t n)
{
    i.run (n, 0);
    return level (i, n, 0);
}
} // namespace

// A new instance plays Refined: the Engine port's default in the bundle's description is 1.
TEST (LilvHost, TheEnginePortDefaultsToRefined)
{
    skipWithoutBundle();
    UridMap urids;
    Instance a (urids, hostStarts()[1], 1024);
    ASSERT_TRUE (a.started());
    EXPECT_EQ (a.control ("Engine"), 1.0f);
}

// The host's control ports drive the parameters: a change of a port's value is applied; a value
// out of range is clamped and one that is not a number ignored; the value a port keeps is not
// applied again, so it cannot undo a change the plug-in made itself.
TEST (LilvHost, ControlPortsSetTheParametersWhenTheHostChangesThem)
{
    skipWithoutBundle();
    UridMap urids;
    Instance a (urids, hostStarts()[1], 1024);
    ASSERT_TRUE (a.started());

    // Strings off, dry at 0 dB by default: the input passes. (The output limiter, on by default
    // on the Refined strings, is switched off: its hold and recovery after the loud part would
    // blur the levels compared here.)
    a.control ("Limiter") = 0.0f;
    const auto loud = settledLevel (a, 1024);
    EXPECT_GT (loud, 0.01);

    a.control ("DryGain") = -60.0f;
    EXPECT_LT (settledLevel (a, 1024), loud * 0.01) << "the DryGain port did not reach the parameter";

    a.control ("DryGain") = 1.0e9f;
    EXPECT_GT (settledLevel (a, 1024), loud * 2.0) << "an out-of-range port value is clamped to the top";
    a.control ("DryGain") = std::numeric_limits<float>::quiet_NaN();
    EXPECT_GT (settledLevel (a, 1024), loud * 2.0) << "a NaN port value is ignored";
    for (auto s : a.output (0))
        ASSERT_TRUE (std::isfinite (s));

    a.control ("DryGain") = 0.0f;
    ASSERT_NEAR (settledLevel (a, 1024), loud, loud * 0.01);
    a.setParameterOutsideThePorts ("DryGain", -60.0f);
    EXPECT_LT (settledLevel (a, 1024), loud * 0.01);
    EXPECT_LT (settledLevel (a, 1024), loud * 0.01) << "the port's unchanged value undid the plug-in's own change";
}

// A restored state against the host's ports: a port the host left as it was when the state was
// saved leaves the parameter to the state (the host's copy may never have heard of a change
// inside the plug-in); a port the host changed since (its own control, an automation lane) is
// applied.
TEST (LilvHost, ARestoredStateKeepsWhatTheHostDidNotChangeSinceItWasSaved)
{
    skipWithoutBundle();
    UridMap urids;
    const auto ardour = hostStarts()[1];
    Instance a (urids, ardour, 1024);
    ASSERT_TRUE (a.started());
    const auto loud = settledLevel (a, 1024);

    // The plug-in is at -60 dB while the host's port says 0 dB.
    a.setParameterOutsideThePorts ("DryGain", -60.0f);
    ASSERT_LT (settledLevel (a, 1024), loud * 0.01);
    const auto state = savedState (a, urids);
    ASSERT_NE (state.find ("StateString"), std::string::npos) << "the plug-in's own state is saved";
    ASSERT_NE (state.find ("DryGain 0"), std::string::npos) << "the ports' values are saved with it:\n"
                                                            << state;

    // The host restores its copy of the port (0 dB, as at saving) and the state.
    Instance b (urids, ardour, 1024);
    ASSERT_TRUE (b.started());
    b.control ("DryGain") = -12.0f;
    ASSERT_GT (settledLevel (b, 1024), 0.01);
    b.control ("DryGain") = 0.0f;
    ASSERT_TRUE (restoreStateOnly (b, urids, state));
    EXPECT_LT (settledLevel (b, 1024), loud * 0.01) << "the host's unchanged port undid the restored state";
    EXPECT_LT (settledLevel (b, 1024), loud * 0.01);

    // The host's port is at -12 dB, moved after the state was saved.
    Instance c (urids, ardour, 1024);
    ASSERT_TRUE (c.started());
    c.control ("DryGain") = -12.0f;
    ASSERT_TRUE (restoreStateOnly (c, urids, state));
    const auto moved = settledLevel (c, 1024);
    EXPECT_GT (moved, loud * 0.2) << "the host's changed port was not applied after the restore";
    EXPECT_LT (moved, loud * 0.3);
}

// A state in the form hosts saved before the parameters were ports (they were patch properties):
// the plug-in's own state and only the wrapper's ports. It restores the sound.
TEST (LilvHost, AStateInTheFormSavedBeforeTheParameterPortsRestores)
{
    skipWithoutBundle();
    const auto path = std::string (VIRELUNE_SOURCE_DIR) + "/tests/hosted/lilv/state-without-parameter-ports/state.ttl";

    UridMap urids;
    Instance instance (urids, hostStarts()[2], 256);
    ASSERT_TRUE (instance.started());
    ASSERT_GT (level (instance, 256, 0), 0.01) << "by default the input passes";

    // The host's ports are as a host has them that had no such ports: at their defaults.
    auto* state = lilv_state_new_from_file (world().world, &urids.mapFeature, nullptr, path.c_str());
    ASSERT_NE (state, nullptr) << path;
    lilv_state_restore (state, instance.get(), nullptr, nullptr, 0, nullptr);
    lilv_state_free (state);

    // The saved state has the dry and wet signals at -60 dB and every string off.
    double after = 0.0;
    for (int i = 0; i < 4; ++i)
        after = std::max (after, level (instance, 256, 256u * static_cast<unsigned> (i)));
    EXPECT_LT (after, 0.001);
}

//==============================================================================
namespace
{
/** The plug-in's UI (its editor) opened as an LV2 host opens an X11 UI: in a window of the
    host's, with access to the instance, idled by the host, its port writes collected. */
class OpenUi
{
public:
    OpenUi (Instance& instanceIn, UridMap& urids) : instance (instanceIn)
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;

        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; }); // a bare server lacks the window manager's atoms
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 800, 0, 0, 0);
        XMapWindow (display, parent);
        XFlush (display);

        const char* dir = std::getenv ("VIRELUNE_LV2_DIR");
        const auto binary = std::string (dir != nullptr ? dir : VIRELUNE_LV2_DIR) + "/Virelune.lv2/libVirelune.so";
        library = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;

        auto* get = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2ui_descriptor"));
        descriptor = get != nullptr ? get (0) : nullptr;
        if (descriptor == nullptr)
            return;

        mapFeature = { LV2_URID__map, &urids.mapFeature };
        parentFeature = { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        accessFeature = { "http://lv2plug.in/ns/ext/instance-access", lilv_instance_get_handle (instance.get()) };
        idleFeature = { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &parentFeature, &accessFeature, &idleFeature, nullptr };

        LV2UI_Widget widget = nullptr;
        handle = descriptor->instantiate (
            descriptor, pluginUri, (std::string (dir != nullptr ? dir : VIRELUNE_LV2_DIR) + "/Virelune.lv2/").c_str(),
            [] (LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
                if (protocol == 0 && size == sizeof (float))
                    static_cast<OpenUi*> (c)->writes.emplace_back (port, *static_cast<const float*> (buffer));
            },
            this, &widget, features);
        idle = descriptor->extension_data != nullptr ? static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface)) : nullptr;
    }

    ~OpenUi()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
        if (library != nullptr)
            dlclose (library);
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    bool opened() const { return handle != nullptr && idle != nullptr; }

    /** Idles the UI a few times, as a host does about 30 times a second, and returns the port
        writes it made meanwhile. */
    std::vector<std::pair<uint32_t, float>> idleAndCollect()
    {
        writes.clear();
        for (int i = 0; i < 5; ++i)
        {
            idle->idle (handle);
            XSync (display, False);
        }
        return writes;
    }

    Display* display = nullptr;

private:
    Instance& instance;
    Window parent = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2_Feature mapFeature {}, parentFeature {}, accessFeature {}, idleFeature {};
    std::vector<std::pair<uint32_t, float>> writes;
};

std::optional<float> written (const std::vector<std::pair<uint32_t, float>>& writes, uint32_t port)
{
    std::optional<float> value;
    for (const auto& [p, v] : writes)
        if (p == port)
            value = v;
    return value;
}
} // namespace

// The editor tells the host of the changes the plug-in makes itself, through the UI's port
// writes, so that the host's controls follow them: when it opens, every parameter that differs
// from its port; later, each change as it comes (here a restored state); never a change the host
// made through the port (which would echo back), and the host's echo of a report changes nothing.
TEST (LilvHost, TheEditorReportsThePluginsOwnChangesToTheHost)
{
    skipWithoutBundle();
    UridMap urids;
    Instance instance (urids, hostStarts()[2], 256);
    ASSERT_TRUE (instance.started());

    // Changed where the host's port does not see it before the editor opens: the port says -15.
    instance.setParameterOutsideThePorts ("WetGain", -30.0f);
    instance.run (256, 0);

    OpenUi ui (instance, urids);
    if (ui.display == nullptr)
        GTEST_SKIP() << "no X display (the test runs under xvfb-run through CTest)";
    ASSERT_TRUE (ui.opened()) << "the UI did not open";

    const auto wetGainPort = instance.controlPorts().at ("WetGain");
    const auto dryGainPort = instance.controlPorts().at ("DryGain");
    const auto pitchPort = instance.controlPorts().at ("Pitch1");

    auto writes = ui.idleAndCollect();
    EXPECT_EQ (written (writes, wetGainPort), std::optional<float> (-30.0f)) << "the change made before the editor opened was not reported";
    EXPECT_EQ (writes.size(), 1u) << "parameters at their ports' values were reported";

    // The host takes the report into its port (as hosts do); the echo changes nothing.
    instance.control ("WetGain") = -30.0f;
    instance.run (256, 256);
    EXPECT_TRUE (ui.idleAndCollect().empty());

    // A state restored while the editor is open (one that stored no port values, so that it
    // decides alone): its values are reported.
    auto* state = lilv_state_new_from_file (world().world, &urids.mapFeature, nullptr,
                                            (std::string (VIRELUNE_SOURCE_DIR) + "/tests/hosted/lilv/state-without-parameter-ports/state.ttl").c_str());
    ASSERT_NE (state, nullptr);
    lilv_state_restore (state, instance.get(), nullptr, nullptr, 0, nullptr);
    lilv_state_free (state);
    instance.run (256, 512);
    writes = ui.idleAndCollect();
    EXPECT_EQ (written (writes, dryGainPort), std::optional<float> (-60.0f)) << "the restored state's value was not reported";

    // A change by the host through its port: not written back.
    instance.control ("Pitch1") = 5.0f;
    instance.run (256, 768);
    writes = ui.idleAndCollect();
    EXPECT_FALSE (written (writes, pitchPort).has_value()) << "the host's own change was written back to it";
}
