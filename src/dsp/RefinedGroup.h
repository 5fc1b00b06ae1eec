#pragma once

// What a group run of steady Refined strings hands to its kernels: per string its line and
// positions, per lane (string i, channel ch at lane 2 i + ch) the loop's memories and
// coefficients. RefinedString.cpp runs the group four lanes to a vector; RefinedGroupAvx2.cpp
// eight to a vector, where the processor has AVX2. Both compute every lane exactly as a string
// run alone does.
namespace virelune::dsp::group
{
/** One string of a group run: its lines, the read and write positions at the first sample and
    the spacing of its loop filter's taps. */
struct GroupString
{
    float* frames; // both channels interleaved; nullptr for a lane with no string
    int readBase;  // write position - tap
    int writeBase; // write position
    int mask;
    int spacing; // from the newer tap to the older one
};

/** Most strings in one group run. */
inline constexpr int maxStrings = 8;

/** Lanes a sample of a group run's envelopes takes (one a lane, every lane). */
inline constexpr int envelopeLanes = 2 * maxStrings;

/** What a line sample is held to (lineLimit; this header stays free of the others, so that the
    AVX2 build includes nothing the rest of the library shares). */
inline constexpr float lineBound = 64.0f;

/** The envelopes of a group run's lanes, ramps worked out sample by sample as a string works out
    its own: at sample n (0 at the run's start) lane l's envelope is
    from + rise smoothStep (1 - scale (left - n)); a lane that does not ramp has from 1 and rise,
    scale and left 0 (its envelope is 1). ramping[v] tells whether lanes 8 v .. 8 v + 7 hold a
    ramp. */
struct Ramps
{
    float from[envelopeLanes], rise[envelopeLanes], scale[envelopeLanes], left[envelopeLanes];
    bool ramping[envelopeLanes / 8];
};

/** The bridge between the strings' loop returns: S[i][j] for i, j < size (size 0: no bridge). */
struct Mix
{
    int size = 0;
    float matrix[maxStrings][maxStrings] {};
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define VIRELUNE_HAVE_GROUP_AVX2 1

/** The group run eight lanes (four strings) to a vector; only where the processor has AVX2.
    strings holds numStrings (1 .. maxStrings) entries; state rows are the allpass's last input
    and output, the input high-pass's last input and its two stages' last outputs;
    coefficient rows the newer and older tap weights, eta, the high-pass's pole, the share and
    the oldest tap weight, each maxStrings * 2 lanes long. The shares of every string are added
    to wet[0] and wet[1]; lanePeaks, when given, receives each lane's largest |share|. With ramps, each
    lane's envelope is applied (after the mix) as a string run alone applies its own. A mix of size 1 still scales the one string's return. */
void runGroupAvx2 (const GroupString* strings, int numStrings, float* const* state, const float* const* coefficients,
                   const float* const* input, float* const* wet, float* lanePeaks, int numSamples, const Mix* mix,
                   const Ramps* ramps = nullptr) noexcept;
#else
 #define VIRELUNE_HAVE_GROUP_AVX2 0
#endif
} // namespace virelune::dsp::group
