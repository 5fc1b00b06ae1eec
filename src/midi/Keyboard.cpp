/*
 * Turns a stream of events into the present state of 128 notes, one pedal shared by the channels,
 * and each channel's wheel, pressure and registered parameters. apply drops an event on a bad
 * channel, then strikes a note itself or hands on to release and controller; controller passes
 * parameter data on to dataEntry. A note sounds while keyDown or pedalHeld is set, and the two are
 * never set together.
 */
#include "Keyboard.h"

#include "Curves.h"

#include <algorithm>

namespace virelune::midi
{
namespace
{
// Being other than 0, this makes dataEntry ignore data until controller 101 selects 0.
constexpr int noSelection = 127;

bool inChannelRange (int channel) noexcept { return channel >= 0 && channel < numMidiChannels; }
std::size_t at (int index) noexcept { return static_cast<std::size_t> (index); }
} // namespace

Keyboard::Keyboard() noexcept
{
    wheels.fill (8192);
    pressures.fill (127);
    rpnMsb.fill (noSelection);
    rpnLsb.fill (noSelection);
}

const Keyboard::Note& Keyboard::note (int number) const noexcept
{
    // An outside number reads the nearest note's entry, so -1 gives note 0; isSounding and
    // isPedalHeld answer false for it instead.
    return notes[at (std::clamp (number, 0, 127))];
}

bool Keyboard::isSounding (int number) const noexcept
{
    if (number < 0 || number > 127)
        return false;

    const auto& n = notes[at (number)];
    return n.keyDown || n.pedalHeld;
}

bool Keyboard::isPedalHeld (int number) const noexcept
{
    return number >= 0 && number <= 127 && notes[at (number)].pedalHeld;
}

double Keyboard::bend (int channel) const noexcept
{
    if (! inChannelRange (channel))
        return 0.0;

    return bendPosition (wheels[at (channel)]);
}

int Keyboard::pressure (int channel) const noexcept
{
    return inChannelRange (channel) ? pressures[at (channel)] : 127;
}

void Keyboard::apply (const Event& event) noexcept
{
    if (! inChannelRange (event.channel))
        return;

    switch (event.kind)
    {
        case EventKind::noteOn:
        {
            if (event.number < lowestNote || event.number > highestNote || event.value <= 0)
                return;

            auto& n = notes[at (event.number)];
            n.keyDown = true;
            // The key holds the note now; release decides afresh whether the pedal takes it over.
            n.pedalHeld = false;
            n.velocity = std::clamp (event.value, 1, 127);
            n.channel = event.channel;
            // The count is shared by all notes, so comparing two strikes tells which came later,
            // until it wraps.
            n.strike = ++strikes;
            lastStruck = event.number;
            return;
        }

        case EventKind::noteOff:
            release (event.number);
            return;

        case EventKind::controller:
            controller (event.channel, event.number, event.value);
            return;

        case EventKind::pitchBend:
            wheels[at (event.channel)] = std::clamp (event.value, 0, 16383);
            return;

        case EventKind::channelPressure:
            pressures[at (event.channel)] = std::clamp (event.value, 0, 127);
            return;

        case EventKind::none:
            return;
    }
}

void Keyboard::release (int number) noexcept
{
    if (number < 0 || number > 127)
        return;

    auto& n = notes[at (number)];

    // Without this test, a second note-off arriving after the pedal went down would set pedalHeld
    // on a note that had already ended.
    if (! n.keyDown)
        return;

    n.keyDown = false;
    n.pedalHeld = pedal;
}

void Keyboard::liftPedal() noexcept
{
    pedal = false;

    for (auto& n : notes)
        n.pedalHeld = false;
}

void Keyboard::controller (int channel, int number, int value) noexcept
{
    switch (number)
    {
        case 64:
            if (value >= 64)
                pedal = true;
            else
                liftPedal();
            return;

        case 123:
            // Going through release lets a pedal that is down catch the notes, where 120 below
            // clears both flags.
            for (int i = 0; i < 128; ++i)
                release (i);
            return;

        case 120:
            for (auto& n : notes)
                n.keyDown = n.pedalHeld = false;
            return;

        case 121:
            liftPedal();
            wheels.fill (8192);
            pressures.fill (127);
            return;

        case 101: rpnMsb[at (channel)] = value; return;
        case 100: rpnLsb[at (channel)] = value; return;

        case 6:
            dataMsb[at (channel)] = value;
            // A new whole value drops the old fraction: 6 with 2 gives 2.0 semitones at once, and
            // 38 with 50 then makes it 2.5.
            dataLsb[at (channel)] = 0;
            dataEntry (channel);
            return;

        case 38:
            dataLsb[at (channel)] = value;
            dataEntry (channel);
            return;

        default:
            return;
    }
}

void Keyboard::dataEntry (int channel) noexcept
{
    const auto c = at (channel);

    if (rpnMsb[c] != 0)
        return;

    if (rpnLsb[c] == 6 && channel == 0)
    {
        // MPE configuration message for the lower zone: its number of member channels.
        members = std::clamp (dataMsb[c], 0, 15);
        memberRange = defaultMemberBendRange;
    }
    else if (rpnLsb[c] == 0 && isMember (channel))
    {
        // The members share one range. Cents stop at 99 and the sum at 96, so 12 and 127 give
        // 12.99, while 96 and 50 give 96.
        memberRange = std::min (96.0, dataMsb[c] + std::min (dataLsb[c], 99) / 100.0);
    }
}
} // namespace virelune::midi
