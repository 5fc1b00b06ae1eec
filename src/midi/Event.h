#pragma once

#include <cstdint>

// One MIDI channel message, decoded from raw bytes as a host hands them over.
namespace virelune::midi
{
enum class EventKind
{
    none,           // anything this instrument does not follow, or bytes that are not a message
    noteOn,         // number: note, value: velocity 1..127
    noteOff,        // number: note (a note-on with velocity 0 counts as a note-off)
    controller,     // number: controller 0..127, value 0..127
    pitchBend,      // value: 0..16383, 8192 the centre
    channelPressure // value: 0..127
};

struct Event
{
    EventKind kind = EventKind::none;
    int channel = 0; // 0..15 (MIDI channel 1 is 0)
    int number = 0;
    int value = 0;
};

/** Decodes one message. A status byte that is not a channel message, a message shorter than its
    kind needs, or a data byte with its top bit set gives EventKind::none: nothing is read past
    numBytes, and malformed input changes nothing downstream. Polyphonic aftertouch and program
    changes are none too. */
inline Event decodeEvent (const std::uint8_t* data, int numBytes) noexcept
{
    Event event;

    if (data == nullptr || numBytes < 2)
        return event;

    const int status = data[0] & 0xf0;
    const int channel = data[0] & 0x0f;
    const bool twoDataBytes = status == 0x80 || status == 0x90 || status == 0xb0 || status == 0xe0;

    if (status < 0x80 || status == 0xf0 || (data[1] & 0x80) != 0)
        return event;

    if (twoDataBytes && (numBytes < 3 || (data[2] & 0x80) != 0))
        return event;

    event.channel = channel;

    switch (status)
    {
        case 0x90:
            event.kind = data[2] == 0 ? EventKind::noteOff : EventKind::noteOn;
            event.number = data[1];
            event.value = data[2];
            break;
        case 0x80:
            event.kind = EventKind::noteOff;
            event.number = data[1];
            break;
        case 0xb0:
            event.kind = EventKind::controller;
            event.number = data[1];
            event.value = data[2];
            break;
        case 0xe0:
            event.kind = EventKind::pitchBend;
            event.value = data[1] | (data[2] << 7);
            break;
        case 0xd0:
            event.kind = EventKind::channelPressure;
            event.value = data[1];
            break;
        default:
            break;
    }

    return event;
}
} // namespace virelune::midi
