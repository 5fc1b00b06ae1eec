/*
 * Maps velocity, pressure and wheel values to decibels, linear gain and bend position, holding the
 * touch inputs to their ranges first.
 */
#include "Curves.h"

#include <algorithm>
#include <cmath>

namespace virelune::midi
{
namespace
{
float usableAmount (float amount) noexcept
{
    return std::isfinite (amount) ? std::clamp (amount, 0.0f, 1.0f) : 0.0f;
}
} // namespace

float velocityDb (int velocity, float amount) noexcept
{
    const int v = std::clamp (velocity, 1, 127);
    // Velocity 64 at amount 0.5 gives -40 x 0.5 x 63 / 126, so -10 dB.
    return -velocityRangeDb * usableAmount (amount) * static_cast<float> (127 - v) / 126.0f;
}

float pressureDb (double pressure, float amount) noexcept
{
    // A pressure that is not finite counts as full, so it takes nothing off the level.
    const double p = std::isfinite (pressure) ? std::clamp (pressure, 0.0, 127.0) : 127.0;
    return -velocityRangeDb * usableAmount (amount) * static_cast<float> ((127.0 - p) / 127.0);
}

float gainFromDb (float db) noexcept
{
    return std::pow (10.0f, db / 20.0f);
}

double bendPosition (int value) noexcept
{
    const int v = std::clamp (value, 0, 16383);
    return v >= 8192 ? (v - 8192) / 8191.0 : (v - 8192) / 8192.0;
}
} // namespace virelune::midi
