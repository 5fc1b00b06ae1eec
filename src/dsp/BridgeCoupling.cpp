#include "BridgeCoupling.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace virelune::dsp
{
void BridgeCoupling::set (int numStrings, float k) noexcept
{
    numStrings = std::clamp (numStrings, 0, maxStrings);
    k = std::isnan (k) ? 0.0f : std::clamp (k, 0.0f, 1.0f);

    if (numStrings == count && k == amount)
        return;

    count = numStrings;
    amount = k;
    identity = count < 2 || k == 0.0f;

    for (auto& row : matrix)
        std::fill (std::begin (row), std::end (row), 0.0f);

    if (identity)
    {
        for (int i = 0; i < count; ++i)
            matrix[i][i] = 1.0f;
        return;
    }

    // S = (I - A)^-1 (I + A), solved column by column by Gaussian elimination with partial pivoting
    // in double (I - A is never singular: A's eigenvalues are imaginary).
    const double half = 0.5 * maxAngle * static_cast<double> (k);
    const int n = count;
    double left[maxStrings][maxStrings], right[maxStrings][maxStrings];

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            const double a = i < j ? half : (i > j ? -half : 0.0);
            left[i][j] = (i == j ? 1.0 : 0.0) - a;
            right[i][j] = (i == j ? 1.0 : 0.0) + a;
        }

    for (int col = 0; col < n; ++col)
    {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs (left[r][col]) > std::fabs (left[pivot][col]))
                pivot = r;

        if (pivot != col)
            for (int j = 0; j < n; ++j)
            {
                std::swap (left[col][j], left[pivot][j]);
                std::swap (right[col][j], right[pivot][j]);
            }

        for (int r = 0; r < n; ++r)
        {
            if (r == col)
                continue;

            const double f = left[r][col] / left[col][col];
            for (int j = 0; j < n; ++j)
            {
                left[r][j] -= f * left[col][j];
                right[r][j] -= f * right[col][j];
            }
        }
    }

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            matrix[i][j] = static_cast<float> (margin * right[i][j] / left[i][i]);
}

void BridgeCoupling::scatter (float* returns) const noexcept
{
    if (identity)
        return;

    float in[maxStrings];
    std::copy (returns, returns + count, in);

    // Each sum as a tree of eight terms (those past the strings 0): four levels of additions
    // instead of a chain of eight, the order the strings' group runs add in too.
    for (int i = 0; i < count; ++i)
    {
        float t[maxStrings];
        for (int j = 0; j < maxStrings; ++j)
            t[j] = j < count ? matrix[i][j] * in[j] : 0.0f;
        returns[i] = ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
    }
}
} // namespace virelune::dsp
