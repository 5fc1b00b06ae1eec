#!/bin/bash
# Makes the pictures of the players' manual (docs/manual.md) from the built plug-in:
#   - screenshots of the real editor with the built page, under Xvfb, while audio runs (the scenes
#     in tests/editor/ManualPictures.cpp, and the editor's notices from tests/editor), and close-ups
#     cut from the editor at twice its size;
#   - plots of audio rendered through the built VST3 by virelune-render (scripts/manual-plots.py,
#     drawn with Debian's python3-matplotlib).
#
#   scripts/make-manual-pictures.sh [--build DIR] [--out DIR]
#
# --build: the build folder (default build/release, built with the page); --out: where the
# pictures go (default docs/manual, the copies the manual shows). Exits non-zero, saying which,
# when any picture cannot be made. CTest runs it as manual.pictures into <build>/manual-pictures.
set -u

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/release"
out="$here/docs/manual"

while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        *) echo "make-manual-pictures: unknown argument: $1" >&2; exit 2 ;;
    esac
done

fail() {
    echo "make-manual-pictures: FAILED: $*" >&2
    exit 1
}

editor_tests="$build/virelune_editor_tests"
render="$build/virelune-render"
python=/usr/bin/python3
[ -x "$python" ] || python="$(command -v python3 || true)"

[ -x "$editor_tests" ] || fail "$editor_tests is not built"
[ -x "$render" ] || fail "$render is not built"
[ -n "$python" ] && "$python" -c 'import numpy, matplotlib' 2> /dev/null \
    || fail "python3 with numpy and matplotlib is missing (scripts/setup.sh installs python3-numpy and python3-matplotlib)"
command -v xvfb-run > /dev/null || fail "xvfb-run is missing (the screenshots need a display of their own)"
command -v convert > /dev/null && command -v identify > /dev/null || fail "ImageMagick's convert and identify are missing"

work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-manual.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/shots" "$work/plots" "$work/renders" "$work/home" "$out" || fail "cannot create $out"

# Screenshots. Each editor test process serves one page-archive state, so the notices run apart.
shots() {
    VIRELUNE_EDITOR_ARTIFACTS="$work/shots" bash "$here/tests/editor/run-editor-test.sh" "$editor_tests" "$@" \
        > "$work/editor-test.log" 2>&1 \
        || { tail -n 40 "$work/editor-test.log" >&2; fail "the editor scenes ($*) did not run"; }
}
echo "== make-manual-pictures: screenshots of the editor"
shots --gtest_also_run_disabled_tests --gtest_filter='ManualPictures.*'
shots --gtest_filter='PageArchiveNotice.AMissingArchiveIsSaidInTheWindowAndTheNextEditorShowsThePage'
shots --gtest_filter='PageArchiveNotice.AHelperThatCannotRunIsSaidInTheWindowAndTheNextEditorShowsThePage'

# Close-ups from the editor at 1200 x 800 (the page is laid out at 600 x 400 and scaled as a
# whole, so these are the 600 x 400 layout's regions doubled).
large="$work/shots/editor-chord-mode-1200x800.png"
if [ -f "$large" ]; then
    convert "$large" -crop 1182x314+9+68 +repage "$work/shots/closeup-panels.png" \
        && convert "$large" -crop 340x416+12+380 +repage "$work/shots/closeup-strings.png" \
        && convert "$large" -crop 976x64+218+8 +repage "$work/shots/closeup-presets.png" \
        || fail "the close-ups could not be cut from $large"
fi
seconds="$work/shots/editor-seconds-mode-1200x800.png"
if [ -f "$seconds" ]; then
    convert "$seconds" -crop 1182x152+9+68 +repage "$work/shots/closeup-seconds-mode.png" \
        || fail "the close-up could not be cut from $seconds"
fi

# Plots of rendered audio, with a product folder of their own (nothing of the user's is read).
# The renderer needs no display, but JUCE opens one when it can (":0.0" when DISPLAY is unset),
# and dies when that server goes away mid-render: the renders get an X server of their own that
# lives as long as they do.
echo "== make-manual-pictures: plots of audio rendered through the VST3"
HOME="$work/home" XDG_DATA_HOME="$work/home/share" xvfb-run -a -s "-nolisten tcp" \
    "$python" "$here/scripts/manual-plots.py" --render "$render" --out "$work/plots" --work "$work/renders" \
    || fail "the plots could not be drawn"

# Every picture the manual shows, under the name it shows it by.
status=0
put() {
    local from="$1" name="$2"
    if [ ! -s "$from" ] || ! identify -format '%m %w %h' "$from" 2> /dev/null | grep -q '^PNG [0-9]* [0-9]*$'; then
        echo "make-manual-pictures: FAILED: $name was not made (no PNG at $from)" >&2
        status=1
        return
    fi
    cp "$from" "$out/$name" || status=1
    echo "   $out/$name ($(identify -format '%w x %h' "$from"), $(( $(stat -c %s "$from") / 1024 )) KiB)"
}
put "$work/shots/editor-chord-mode.png" editor-chord-mode.png
put "$work/shots/editor-midi-mode.png" editor-midi-mode.png
put "$work/shots/editor-capture.png" editor-capture.png
put "$work/shots/closeup-panels.png" closeup-panels.png
put "$work/shots/closeup-strings.png" closeup-strings.png
put "$work/shots/closeup-presets.png" closeup-presets.png
put "$work/shots/closeup-seconds-mode.png" closeup-seconds-mode.png
put "$work/shots/editor-page-missing-600x400.png" notice-page-missing.png
put "$work/shots/editor-helper-missing-600x400.png" notice-helper-missing.png
for plot in plot-engines-tuning plot-decay-per-note plot-decay-per-feedback plot-color-and-square; do
    put "$work/plots/$plot.png" "$plot.png"
done

# The manual shows only pictures made here.
manual="$here/docs/manual.md"
if [ -f "$manual" ]; then
    for shown in $(grep -o '](manual/[^)]*\.png)' "$manual" | sed 's/^](manual\///; s/)$//' | sort -u); do
        if [ ! -f "$out/$shown" ]; then
            echo "make-manual-pictures: FAILED: docs/manual.md shows manual/$shown, which this script does not make" >&2
            status=1
        fi
    done
fi

[ "$status" -eq 0 ] || exit 1
echo "make-manual-pictures: done"
