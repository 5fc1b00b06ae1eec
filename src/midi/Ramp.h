#pragma once

// A value that moves in a straight line to its target over a given number of samples and then
// holds it exactly: the smoothing of the pitch wheel, pressure and glide.
namespace virelune::midi
{
class Ramp
{
public:
    /** Jumps to value and holds it. */
    void reset (double value) noexcept
    {
        current = target = value;
        step = 0.0;
        left = 0;
    }

    /** Starts moving from the present value to target, arriving after `samples` samples (at
        once for 0 or fewer). */
    void moveTo (double newTarget, int samples) noexcept
    {
        if (samples <= 0)
        {
            reset (newTarget);
            return;
        }

        target = newTarget;
        step = (target - current) / samples;
        left = samples;
    }

    /** Moves on by numSamples samples; at the end the value is the target exactly. */
    void advance (int numSamples) noexcept
    {
        if (left == 0 || numSamples <= 0)
            return;

        if (numSamples >= left)
        {
            reset (target);
            return;
        }

        current += step * numSamples;
        left -= numSamples;
    }

    double value() const noexcept { return current; }
    double targetValue() const noexcept { return target; }
    bool isMoving() const noexcept { return left > 0; }
    int samplesLeft() const noexcept { return left; }

private:
    double current = 0.0, target = 0.0, step = 0.0;
    int left = 0;
};
} // namespace virelune::midi
