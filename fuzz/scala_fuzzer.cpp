// libFuzzer target for the Scala readers. The input is split at its first zero byte: the part
// before is read as a scale (.scl), the part after, when there is one, as a keyboard mapping
// (.kbm). A refused file must come with a reason; a file that is read must hold only values the
// readers promise; and a scale with a mapping that fits it must give every key a frequency that
// is a finite positive number or silence.
#include "tuning/NotePitch.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace
{
using namespace virelune::tuning;

void fail (const char* what)
{
    std::fprintf (stderr, "%s\n", what);
    std::abort();
}

void checkRefusal (const ReadError& error)
{
    if (error.reason.empty() || error.line < 0 || error.describe().empty())
        fail ("a refused file has no reason");
}

void checkScale (const Scale& scale)
{
    if (scale.noteCount() < 1 || scale.noteCount() > maxNotes)
        fail ("a scale with a count outside 1..maxNotes was read");

    for (const double cents : scale.pitches)
        if (! std::isfinite (cents) || std::abs (cents) > maxPitchCents)
            fail ("a scale holds a pitch that is not finite or out of reach");

    if (! (scale.period() > 0.0))
        fail ("a scale was read whose period is not above 1/1");
}

void checkMapping (const KeyboardMapping& mapping)
{
    const bool notes = mapping.firstNote >= 0 && mapping.firstNote <= mapping.lastNote && mapping.lastNote <= 127
        && mapping.middleNote >= 0 && mapping.middleNote <= 127
        && mapping.referenceNote >= 0 && mapping.referenceNote <= 127;

    if (! notes || mapping.size < 0 || mapping.size > maxNotes
        || mapping.entries.size() > static_cast<std::size_t> (mapping.size)
        || mapping.entries.size() != mapping.entryLines.size()
        || ! (mapping.referenceFrequency > 0.0 && mapping.referenceFrequency <= 100000.0))
        fail ("a keyboard mapping was read with a value outside its range");

    for (const int entry : mapping.entries)
        if (entry < KeyboardMapping::unmapped)
            fail ("a keyboard mapping holds a negative degree");
}

void checkKeys (const KeyTable* table)
{
    for (int key = -1; key <= keyCount; ++key)
    {
        for (const auto kind : { TuningKind::equal, TuningKind::just, TuningKind::meantone, TuningKind::scala })
        {
            const auto pitch = keyPitch (kind, key, table, key);

            if (! std::isfinite (pitch.frequency) || pitch.frequency < 0.0
                || (pitch.sounds() && ! std::isfinite (pitch.centsFromEqual)))
                fail ("a key has a pitch that is no frequency");
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    const auto zero = input.find ('\0');
    const auto sclText = input.substr (0, zero);

    const auto scale = readScale (sclText);

    if (scale.ok)
        checkScale (scale.value);
    else
        checkRefusal (scale.error);

    KeyboardMapping mapping;
    bool mapped = true;

    if (zero != std::string_view::npos)
    {
        const auto read = readKeyboardMapping (input.substr (zero + 1));

        if (read.ok)
            checkMapping (read.value);
        else
            checkRefusal (read.error);

        mapped = read.ok;
        mapping = read.value;
    }

    if (scale.ok && mapped)
    {
        const auto fits = mappingFitsScale (mapping, scale.value);

        if (fits.reason.empty())
        {
            const auto table = makeKeyTable (scale.value, mapping);
            checkKeys (&table);
        }
    }

    return 0;
}
