#pragma once

// How touch turns into level and pitch: the velocity and pressure curves and the pitch wheel.
namespace virelune::midi
{
/** Level of the softest note below the loudest, in dB, at Velocity 1. */
inline constexpr float velocityRangeDb = 40.0f;

/** The level of a note struck at `velocity` (1..127) in dB, at the Velocity control `amount`
    (0..1). A straight line in decibels: velocity 127 is 0 dB, velocity 1 is -40 dB x amount, and
    each step between them changes the level by the same number of decibels (0.32 dB at amount 1),
    so that equal differences in touch are heard as equal differences in loudness. At amount 0
    every velocity gives 0 dB. Out-of-range velocities are held to 1..127, an amount that is not a
    number reads as 0. */
float velocityDb (int velocity, float amount) noexcept;

/** The same curve for channel pressure 0..127 (as a continuous value, smoothed): 127 is 0 dB,
    0 is -40 dB x amount. */
float pressureDb (double pressure, float amount) noexcept;

/** dB to a linear gain. */
float gainFromDb (float db) noexcept;

/** The pitch wheel's 14-bit value (0..16383) as -1..1: 8192 is 0, 0 is exactly -1 and 16383 is
    exactly +1 (the two halves have different step sizes, so that both ends reach the full
    range). Values outside 0..16383 are held to it. */
double bendPosition (int value) noexcept;
} // namespace virelune::midi
