#pragma once

#include <algorithm>
#include <cstdint>

// Cuts a block at its events' sample positions, so that each event takes effect at its own sample:
// the owner applies the events handed over for a segment, then processes the segment's samples.
namespace virelune::midi
{
struct TimedEvent
{
    const std::uint8_t* data = nullptr;
    int numBytes = 0;
    int position = 0; // sample within the block
};

/** Where a block's events come from, in the order the host gave them. */
class EventSource
{
public:
    virtual ~EventSource() = default;

    /** The next event, or false when there are no more. */
    virtual bool next (TimedEvent& event) noexcept = 0;
};

/** An EventSource over an array (tests, and owners that gather events first). */
class EventArray final : public EventSource
{
public:
    EventArray (const TimedEvent* events, int count) noexcept : first (events),
                                                                left (events != nullptr ? count : 0) {}

    bool next (TimedEvent& event) noexcept override
    {
        if (left <= 0)
            return false;

        event = *first++;
        --left;
        return true;
    }

private:
    const TimedEvent* first;
    int left;
};

struct Segment
{
    int start = 0;
    int length = 0;
};

/** Yields a block's segments in order, from sample 0 to numSamples, each starting at an event's
    position (or where the previous one was cut short by a longest length) and ending before the
    next event. An event's position is taken as it stands when it lies inside the block and after
    the event before it; one before its predecessor takes effect with it (the order of events is
    kept, never their positions), one before the block at its start, one at or past the end at
    the last sample. A block of no samples gives one empty segment after all its events. */
class BlockSplitter
{
public:
    BlockSplitter() noexcept = default;
    BlockSplitter (EventSource& events, int numSamples) noexcept { begin (events, numSamples); }

    /** Starts a block: its events and its length. */
    void begin (EventSource& events, int numSamples) noexcept
    {
        source = &events;
        total = std::max (0, numSamples);
        cursor = 0;
        finished = false;
        pending = source->next (lookahead);
    }

    /** The first sample not yet handed out in a segment. */
    int position() const noexcept { return cursor; }

    /** Hands every event due at the next segment's start to apply (a callable taking a
        TimedEvent), in order, and returns that segment, no longer than maxLength when maxLength
        is above 0. False when the block is done. */
    template <typename Apply>
    bool next (Segment& segment, int maxLength, Apply&& apply)
    {
        if (finished || source == nullptr)
            return false;

        applyDue (apply);

        int end = pending ? positionOf (lookahead) : total;

        if (maxLength > 0)
            end = std::min (end, cursor + maxLength);

        segment = { cursor, end - cursor };
        cursor = end;
        finished = cursor >= total && ! pending;
        return true;
    }

    /** Hands every event due at the next segment's start to apply, as next does first: the
        owner can then choose the segment's longest length from what they changed. */
    template <typename Apply>
    void applyDue (Apply&& apply)
    {
        if (source == nullptr)
            return;

        while (pending && positionOf (lookahead) <= cursor)
        {
            apply (lookahead);
            pending = source->next (lookahead);
        }
    }

private:
    int positionOf (const TimedEvent& event) const noexcept
    {
        if (total == 0)
            return 0;

        return std::clamp (event.position, cursor, total - 1);
    }

    EventSource* source = nullptr;
    TimedEvent lookahead;
    int total = 0;
    int cursor = 0;
    bool pending = false;
    bool finished = true;
};
} // namespace virelune::midi
