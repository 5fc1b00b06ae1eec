#pragma once

// A value that moves in a straight line to its target over a given number of samples and then
// holds it exactly: the smoothing of the pitch wheel, pressure and glide. Its value depends only
// on how many samples have passed since the move began, not on how they were counted out.
namespace virelune::midi
{
class Ramp
{
public:
    /** Jumps to value and holds it. */
    void reset (double value) noexcept
    {
        current = from = target = value;
        elapsed = total = 0;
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

        from = current;
        target = newTarget;
        elapsed = 0;
        total = samples;
    }

    /** Moves on by numSamples samples; at the end the value is the target exactly. */
    void advance (int numSamples) noexcept
    {
        if (total == 0 || numSamples <= 0)
            return;

        if (numSamples >= total - elapsed)
        {
            reset (target);
            return;
        }

        elapsed += numSamples;
        current = from + (target - from) * (static_cast<double> (elapsed) / static_cast<double> (total));
    }

    double value() const noexcept { return current; }
    double targetValue() const noexcept { return target; }
    bool isMoving() const noexcept { return total > 0; }
    int samplesLeft() const noexcept { return total - elapsed; }

private:
    double current = 0.0, from = 0.0, target = 0.0;
    int elapsed = 0, total = 0;
};
} // namespace virelune::midi
