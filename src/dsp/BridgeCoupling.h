#pragma once

// The shared bridge that couples the strings: at every sample, what each string's loop returns
// is mixed with what the others return, by a matrix that keeps the total energy (it is
// orthogonal, scaled a hair under 1), so the strings can only trade energy, never make it.
// Plain values in, plain arrays out.
//
// With n strings and the coupling k (0 .. 1), the mix is the Cayley transform of a rotation
// generator:
//   A = (theta / 2) K,   K[i][j] = 1 for i < j, -1 for i > j, 0 on the diagonal,
//   S = (I - A)^-1 (I + A),   theta = maxAngle k.
// K is skew-symmetric (K^T = -K), so I - A and I + A commute and S^T S = I: the mix changes no
// vector's length. Each string keeps most of its own return and hands a little of it to every
// other string, which rings where that share holds one of its own partials: sympathy. With one
// string, or at k = 0, S is the identity and the string sounds as it does uncoupled.
namespace virelune::dsp
{
class BridgeCoupling
{
public:
    /** Most strings on one bridge. */
    static constexpr int maxStrings = 8;

    /** The angle at full coupling, in radians. */
    static constexpr double maxAngle = 0.02;

    /** S is scaled by this, so that its rounding to floats cannot make it gain. */
    static constexpr double margin = 1.0 - 1.0e-6;

    /** Sets the mix for numStrings strings (held to 0 .. maxStrings) at a coupling of 0 .. 1 (held
        to it; not a number reads as 0). A setting equal to the last costs nothing. */
    void set (int numStrings, float coupling) noexcept;

    int size() const noexcept { return count; }
    float coupling() const noexcept { return amount; }

    /** True when the mix is the identity (no coupling, or fewer than two strings). */
    bool isIdentity() const noexcept { return identity; }

    /** returns[i] for i < size(), replaced by (S returns)[i]. */
    void scatter (float* returns) const noexcept;

    /** The matrix, for tests: row i, column j. */
    float at (int i, int j) const noexcept { return matrix[i][j]; }

private:
    int count = 0;
    float amount = 0.0f;
    bool identity = true;
    float matrix[maxStrings][maxStrings] {};
};
} // namespace virelune::dsp
