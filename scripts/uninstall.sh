#!/usr/bin/env bash
# Removes what scripts/install.sh put in place for the current user, and nothing else:
#
#   - the VST3 and LV2 bundles, the Standalone's folder and its `virelune` link (only while the
#     link still points at that folder);
#   - the page archive and the demo chord;
#   - each factory preset pair only while both files are byte for byte the factory's: a preset the
#     user changed (or a user preset of the same name) stays, as do all the user's own presets.
#   - the factory's Scala files in the Tunings folder, each only while it is the factory's;
#
# Folders of the product folder are removed only when they end up empty. What the plug-in and the
# app write themselves (the app's settings in ~/.config, chord states saved in a host's project)
# is not touched.
#
#   scripts/uninstall.sh [--dry-run]     --dry-run only lists what would be removed
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib.sh
. "$here/scripts/lib.sh"

dry_run=0
case "${1:-}" in
    "") ;;
    --dry-run) dry_run=1 ;;
    *) echo "usage: scripts/uninstall.sh [--dry-run]" >&2; exit 2 ;;
esac

product="$(product_folder)"
removed=0

remove() { # path...
    local path
    for path in "$@"; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            echo "removed: $path"
            [ $dry_run -eq 1 ] || rm -rf -- "$path"
            removed=$((removed + 1))
        fi
    done
}

remove_empty_folder() { # path
    if [ -d "$1" ] && [ -z "$(ls -A "$1")" ]; then
        echo "removed: $1 (empty)"
        [ $dry_run -eq 1 ] || rmdir -- "$1"
    fi
}

remove "$vst3_bundle" "$lv2_bundle"

if [ -L "$app_link" ]; then
    if [ "$(readlink "$app_link")" = "$app_folder/Virelune" ]; then
        remove "$app_link"
    else
        echo "kept: $app_link (it points at $(readlink "$app_link"), not at the installed app)"
    fi
fi
remove "$app_folder"

remove "$product/Data/dist.zip" "$product/Demo/virelune-demo.wav"

kept=0
shopt -s nullglob
for preset in "$here"/presets/*.preset; do
    name="$(basename "$preset" .preset)"
    installed_preset="$product/$name.preset"
    installed_chords="$product/$name.chords"

    [ -e "$installed_preset" ] || [ -e "$installed_chords" ] || continue

    if cmp -s "$preset" "$installed_preset" && cmp -s "$here/presets/$name.chords" "$installed_chords"; then
        remove "$installed_preset" "$installed_chords"
    else
        echo "kept: the preset \"$name\" (it is not the factory's)"
        kept=$((kept + 1))
    fi
done

for scale in "$here"/presets/Tunings/*.scl "$here"/presets/Tunings/*.kbm; do
    installed_scale="$product/Tunings/$(basename "$scale")"
    [ -e "$installed_scale" ] || continue

    if cmp -s "$scale" "$installed_scale"; then
        remove "$installed_scale"
    else
        echo "kept: the tuning file \"$(basename "$scale")\" (it is not the factory's)"
    fi
done

if [ $dry_run -eq 0 ]; then
    remove_empty_folder "$product/Tunings"
    remove_empty_folder "$product/Data"
    remove_empty_folder "$product/Demo"
    remove_empty_folder "$product"
    remove_empty_folder "$(dirname "$product")"
fi

echo "uninstall: $removed removed, $kept preset(s) kept$([ $dry_run -eq 1 ] && echo ' (dry run: nothing was removed)')"
