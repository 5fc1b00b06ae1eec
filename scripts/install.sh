#!/usr/bin/env bash
# The main job: sets up, builds Release, installs the plug-in for the current user, proves the
# installed VST3 works by loading it in our command-line host (and in independent hosts), and
# renders a short demo chord.
#
#   VST3        ~/.vst3/Virelune.vst3
#   LV2         ~/.lv2/Virelune.lv2
#   Standalone  ~/.local/lib/virelune/Virelune, started as `virelune` (~/.local/bin, on PATH)
#   page        $XDG_DATA_HOME/Zelvane Audio/Virelune/Data/dist.zip (default ~/.local/share/...)
#   presets     $XDG_DATA_HOME/Zelvane Audio/Virelune/*.preset, *.chords
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

scripts/setup.sh

build="$here/build/release"
cmake --preset release >/dev/null
cmake --build "$build" -j "$(nproc)"

artefacts="$build/Virelune_artefacts/Release"
product="${XDG_DATA_HOME:-$HOME/.local/share}/Zelvane Audio/Virelune"

install_dir() { # source destination
    rm -rf "$2.new"
    mkdir -p "$(dirname "$2")"
    cp -a "$1" "$2.new"
    rm -rf "$2"
    mv "$2.new" "$2"
}

install_dir "$artefacts/VST3/Virelune.vst3" "$HOME/.vst3/Virelune.vst3"
install_dir "$artefacts/LV2/Virelune.lv2" "$HOME/.lv2/Virelune.lv2"
install_dir "$artefacts/Standalone" "$HOME/.local/lib/virelune"
mkdir -p "$HOME/.local/bin"
ln -sfn "$HOME/.local/lib/virelune/Virelune" "$HOME/.local/bin/virelune"

if [ -f "$build/page/dist.zip" ]; then
    mkdir -p "$product/Data"
    cp "$build/page/dist.zip" "$product/Data/dist.zip.new"
    mv "$product/Data/dist.zip.new" "$product/Data/dist.zip"
fi

if [ -x scripts/install-presets.sh ]; then
    scripts/install-presets.sh
fi

echo
echo "== installed"
echo "VST3:       $HOME/.vst3/Virelune.vst3"
echo "LV2:        $HOME/.lv2/Virelune.lv2"
echo "Standalone: $HOME/.local/bin/virelune -> $HOME/.local/lib/virelune/Virelune"
echo "Data:       $product"
case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) echo "note: $HOME/.local/bin is not on PATH in this shell; Debian's ~/.profile adds it at the next login." ;;
esac

echo
echo "== the installed VST3, as our host sees it"
"$build/virelune-host" "$HOME/.vst3/Virelune.vst3"

echo
echo "== independent hosts"
if [ -x /usr/lib/ardour7/ardour-vst3-scanner ]; then
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$HOME/.vst3/Virelune.vst3" \
        && echo "Ardour's VST3 scanner: loaded without errors"
fi
if command -v lv2info >/dev/null 2>&1; then
    lv2info https://zelvane.audio/plugins/virelune | sed -n '3,5p'
fi

if [ -x "$build/virelune-render" ]; then
    echo
    echo "== demo render"
    out="$build/demo/virelune-demo.wav"
    mkdir -p "$(dirname "$out")"
    # C major (C3 E3 G3 C4) from a pluck train, rendered by the installed VST3.
    "$build/virelune-render" --plugin "$HOME/.vst3/Virelune.vst3" --chord 0,4,7,12 \
        --set NoteNumber=48 --set Feedback=0.95 --set WetGain=-9 --set Pan1=-0.6 --set Pan3=0.6 \
        --seconds 4 --rate 48000 --quiet --out "$out"
    echo "demo chord: $out"
fi
