#!/usr/bin/env bash
# The main job: sets up, builds Release, installs the plug-in for the current user, proves the
# installed VST3 works by loading it in our command-line host (and in independent hosts), and
# renders a short demo chord. scripts/uninstall.sh removes what it installs.
#
#   VST3        ~/.vst3/Virelune.vst3
#   LV2         ~/.lv2/Virelune.lv2
#   Standalone  ~/.local/lib/virelune/Virelune, started as `virelune` (a symlink in ~/.local/bin)
#   page        $XDG_DATA_HOME/Zelvane Audio/Virelune/Data/dist.zip (default ~/.local/share/...)
#   presets     $XDG_DATA_HOME/Zelvane Audio/Virelune/*.preset, *.chords
#   demo        $XDG_DATA_HOME/Zelvane Audio/Virelune/Demo/virelune-demo.wav
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
begin=$(date +%s)

scripts/setup.sh

build="$here/build/release"
jobs="$(nproc)"

stage "configuring Release in build/release"
mkdir -p "$here/build"
cmake --preset release > "$here/build/configure-release.log" 2>&1 \
    || { cat "$here/build/configure-release.log"; exit 1; }

stage "building Release with $jobs jobs (a few minutes; a line per file)"
cmake --build "$build" -j "$jobs"

stage "installing"
artefacts="$build/Virelune_artefacts/Release"
product="$(product_folder)"

install_dir() { # source destination
    rm -rf "$2.new"
    mkdir -p "$(dirname "$2")"
    cp -a "$1" "$2.new"
    rm -rf "$2"
    mv "$2.new" "$2"
}

install_dir "$artefacts/VST3/Virelune.vst3" "$vst3_bundle"
install_dir "$artefacts/LV2/Virelune.lv2" "$lv2_bundle"
install_dir "$artefacts/Standalone" "$app_folder"
mkdir -p "$(dirname "$app_link")"
ln -sfn "$app_folder/Virelune" "$app_link"

if [ -f "$build/page/dist.zip" ]; then
    mkdir -p "$product/Data"
    cp "$build/page/dist.zip" "$product/Data/dist.zip.new"
    mv "$product/Data/dist.zip.new" "$product/Data/dist.zip"
fi

scripts/install-presets.sh "$product" | sed 's/^/   /'

stage "the installed VST3, as our host sees it"
"$build/virelune-host" "$vst3_bundle"

stage "independent hosts"
if [ -x /usr/lib/ardour7/ardour-vst3-scanner ]; then
    # Without DISPLAY the scanner would fall back to ":0", which may be someone else's X server.
    DISPLAY="${DISPLAY:-:999}" LD_LIBRARY_PATH=/usr/lib/ardour7 \
        /usr/lib/ardour7/ardour-vst3-scanner -f -q "$vst3_bundle" \
        && echo "Ardour's VST3 scanner: loaded without errors"
fi
if command -v lv2info >/dev/null 2>&1; then
    lv2info https://zelvane.audio/plugins/virelune | sed -n '3,5p'
fi

demo="$product/Demo/virelune-demo.wav"
if [ -x "$build/virelune-render" ]; then
    stage "demo render"
    mkdir -p "$(dirname "$demo")"
    # C major (C3 E3 G3 C4) from a pluck train, rendered by the installed VST3.
    "$build/virelune-render" --plugin "$vst3_bundle" --chord 0,4,7,12 \
        --set NoteNumber=48 --set Feedback=0.95 --set WetGain=-9 --set Pan1=-0.6 --set Pan3=0.6 \
        --seconds 4 --rate 48000 --quiet --out "$demo"
fi
stage_done

echo
echo "== installed (in $(elapsed_since "$begin") s)"
echo "VST3:       $vst3_bundle"
echo "LV2:        $lv2_bundle"
echo "Standalone: $app_link -> $app_folder/Virelune"
echo "Page:       $product/Data/dist.zip"
echo "Presets:    $product"
[ -f "$demo" ] && echo "Demo chord: $demo"
echo "Uninstall:  scripts/uninstall.sh"
echo

case ":$PATH:" in
    *":$(dirname "$app_link"):"*)
        echo "Start the app with: virelune" ;;
    *)
        echo "$(dirname "$app_link") is not on PATH, so \`virelune\` alone is not found."
        if [ -f "$HOME/.profile" ] && grep -q '\.local/bin' "$HOME/.profile"; then
            echo "Your ~/.profile adds it at the next login (the folder exists now). For this shell, run:"
        else
            echo "Add this line to ~/.profile (it then holds from the next login; run it now for this shell):"
        fi
        echo
        echo "    export PATH=\"\$HOME/.local/bin:\$PATH\""
        echo
        echo "Until then, start the app with: $app_link" ;;
esac
