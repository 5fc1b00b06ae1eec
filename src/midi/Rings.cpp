/*
 * Keeps notes on their rings while the keyboard changes around them. Each update() collects the
 * lowest sounding notes in ascending order, frees rings whose note dropped out or was struck
 * again, then gives free rings to notes without one. Freeing comes first so that a restruck note
 * finds a ring in the same pass.
 */
#include "Rings.h"

namespace virelune::midi
{
void RingAssigner::update (const Keyboard& keys) noexcept
{
    std::array<int, numRings> ringing {};
    int count = 0;

    for (int n = lowestNote; n <= highestNote && count < numRings; ++n)
        if (keys.isSounding (n))
            ringing[static_cast<std::size_t> (count++)] = n;

    const auto rankOf = [&] (int note) {
        for (int i = 0; i < count; ++i)
            if (ringing[static_cast<std::size_t> (i)] == note)
                return i;
        return -1;
    };

    for (auto& r : rings)
    {
        if (! r.active)
            continue;

        const int rank = rankOf (r.note);

        if (rank < 0 || keys.note (r.note).strike != r.strike)
        {
            r.active = false;
            r.rank = -1;
            r.freedAt = ++clock;
        }
        else
        {
            r.rank = rank;
        }
    }

    for (int i = 0; i < count; ++i)
    {
        const int note = ringing[static_cast<std::size_t> (i)];

        if (ringOf (note) >= 0)
            continue;

        Ring* chosen = nullptr;

        // Unused rings have freedAt 0 and ties keep the lower index: from new, with 60 on ring 0
        // and 64 on ring 1, restriking 60 frees ring 0 at clock 1 and takes ring 2.
        for (auto& r : rings)
            if (! r.active && (chosen == nullptr || r.freedAt < chosen->freedAt))
                chosen = &r;

        if (chosen == nullptr)
            continue; // cannot happen: at most numRings notes ring

        chosen->active = true;
        chosen->note = note;
        chosen->rank = i;
        chosen->strike = keys.note (note).strike;
        ++chosen->starts;
    }
}

int RingAssigner::ringOf (int note) const noexcept
{
    // A freed ring keeps its note number, so `active` must be tested as well.
    for (int i = 0; i < numRings; ++i)
        if (rings[static_cast<std::size_t> (i)].active && rings[static_cast<std::size_t> (i)].note == note)
            return i;

    return -1;
}
} // namespace virelune::midi
