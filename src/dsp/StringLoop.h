#pragma once

// One plucked string: a circular delay line per channel, closed by a two-tap loop filter and a
// signed loop gain. Plain values in, plain arrays out.
namespace virelune::dsp
{
/** Largest magnitude ever written into a delay line (+36 dBFS). Normal playing stays far below
    it; it only stops a loop whose gain exceeds 1 from growing without bound. */
inline constexpr float lineLimit = 64.0f;

/** The loop of one string for one block. */
struct LoopSettings
{
    int delay = 1;            // D in whole samples, 1 .. the delay line's length
    float colour = 0.5f;      // weight c of the newer tap; the older one gets 1 - c
    float coefficient = 0.0f; // loop gain g, negative in square mode
};

/** What one string adds to the wet sum. */
struct StringOutput
{
    float gain = 1.0f;        // linear string gain
    float wetGain = 1.0f;     // linear wet gain
    float leftWeight = 1.0f;  // sqrt (1 - p): the pan weight A of channel 0 (its B is 1)
    float rightWeight = 1.0f; // sqrt (p): the pan weight B of channel 1 (its A is 1)
};

/** The output settings of a string at a pan position -1 (left) .. 1 (right). */
StringOutput stringOutput (float gain, float pan, float wetGain) noexcept;

/** Runs channels 0 .. numChannels - 1 (1 or 2) of a string over numSamples samples and returns
    the advanced write position. For each sample x of input[ch]:
    w = x + g (c line[r] + (1 - c) line[q]), with r written D samples ago and q D + 1 samples ago;
    w, held to +-lineLimit, is written into lines[ch]; the string's share of the wet sum,
    wetGain (s A + s B) with s = (w - x) gain and the pan weights of the channel
    (A, B = sqrt (1 - p), 1 on channel 0 and 1, sqrt (p) on channel 1), is added to wet[ch].
    The caller passes finite input (the processor replaces anything else by 0); even so nothing
    but a finite value is ever written into a line. */
int runString (float* const* lines, int numChannels, int length, int writePosition,
               const LoopSettings& loop, const StringOutput& output,
               const float* const* input, float* const* wet, int numSamples) noexcept;

/** The ways runString can take a string through a block: one sample at a time, four at a time
    (SSE2, every x86-64) or eight at a time (AVX2, where the processor has it). All give the same
    results to the bit. runString takes the widest one available. */
enum class VectorPath
{
    scalar,
    sse2,
    avx2
};

/** Whether this build and this processor can take the path. */
bool hasVectorPath (VectorPath path) noexcept;

/** runString on a path of the caller's choice (one that hasVectorPath allows; any other runs
    the widest available). For tests and measurements. */
int runStringOn (VectorPath path, float* const* lines, int numChannels, int length, int writePosition,
                 const LoopSettings& loop, const StringOutput& output,
                 const float* const* input, float* const* wet, int numSamples) noexcept;

/** Two strings over the same block and input into the same wet sum, in one pass: the result of
    runString for a and then for b, to the bit (each sample of the wet sum gets a's share, then
    b's). Two recursions side by side hide each other's wait at short delays. Both lines have
    the given length; the write positions are advanced in place. */
void runStringPair (float* const* linesA, const LoopSettings& loopA, const StringOutput& outputA, int& positionA,
                    float* const* linesB, const LoopSettings& loopB, const StringOutput& outputB, int& positionB,
                    int numChannels, int length, const float* const* input, float* const* wet, int numSamples) noexcept;

/** runStringPair on a path of the caller's choice, as runStringOn. */
void runStringPairOn (VectorPath path,
                      float* const* linesA, const LoopSettings& loopA, const StringOutput& outputA, int& positionA,
                      float* const* linesB, const LoopSettings& loopB, const StringOutput& outputB, int& positionB,
                      int numChannels, int length, const float* const* input, float* const* wet, int numSamples) noexcept;

/** Replaces every sample that is not finite by 0. Returns how many were replaced. (A quick
    vectorisable scan finds out whether there is any; only then are they looked for one by one.) */
int replaceNonFinite (float* samples, int numSamples) noexcept;

/** Largest |a[i] - b[i]| over n samples, 0 when n is 0: what a string added to a channel, read
    back from its line against its input, for the meters. Taken on the widest path. */
float largestDifference (const float* a, const float* b, int n) noexcept;

/** largestDifference on a path of the caller's choice, as runStringOn. */
float largestDifferenceOn (VectorPath path, const float* a, const float* b, int n) noexcept;

/** The block's mix, out = dryGain x out + wet over n samples (out and wet do not overlap), on
    the widest path: one product and one sum per sample, each rounded, so every path gives the
    same samples. */
void mixDryAndWet (float* out, const float* wet, float dryGain, int n) noexcept;

/** mixDryAndWet on a path of the caller's choice, as runStringOn. */
void mixDryAndWetOn (VectorPath path, float* out, const float* wet, float dryGain, int n) noexcept;
} // namespace virelune::dsp
