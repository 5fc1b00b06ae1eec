#!/usr/bin/env bash
# Installs the factory presets (presets/*.preset with their *.chords, and the Scala files in
# presets/Tunings into its Tunings folder) into the product folder,
# "$XDG_DATA_HOME/Zelvane Audio/Virelune" (XDG_DATA_HOME defaults to ~/.local/share), or into the
# folder given as the only argument.
#
# A preset is installed as a pair or not at all: when the folder already holds a file of either
# name, the user's file stays as it is and that factory preset is skipped. Each file is copied
# under a temporary name and then renamed, so an interrupted run leaves no half-written preset.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source_dir="$here/presets"

if [ $# -gt 1 ]; then
    echo "usage: scripts/install-presets.sh [folder]" >&2
    exit 2
fi

# shellcheck source=scripts/lib.sh
. "$here/scripts/lib.sh"

if [ $# -eq 1 ]; then
    dest="$1"
else
    dest="$(product_folder)"
fi

mkdir -p "$dest"

installed=0
kept=0
shopt -s nullglob

for preset in "$source_dir"/*.preset; do
    name="$(basename "$preset" .preset)"
    chords="$source_dir/$name.chords"

    if [ ! -f "$chords" ]; then
        echo "install-presets: $name.chords is missing in presets/" >&2
        exit 1
    fi

    if [ -e "$dest/$name.preset" ] || [ -L "$dest/$name.preset" ] \
        || [ -e "$dest/$name.chords" ] || [ -L "$dest/$name.chords" ]; then
        echo "kept the existing preset \"$name\""
        kept=$((kept + 1))
        continue
    fi

    for file in "$preset" "$chords"; do
        target="$dest/$(basename "$file")"
        temporary="$(mktemp "$dest/.install-XXXXXXXX.tmp")"
        cp "$file" "$temporary"
        chmod 0644 "$temporary"
        # -n: a file that appeared meanwhile is not replaced.
        mv -n "$temporary" "$target"
        rm -f "$temporary"
    done

    installed=$((installed + 1))
done

# The factory's Scala scales (presets/Tunings) go into the Tunings folder, a user's file of the
# same name kept in the same way.
tunings=0
for scale in "$source_dir"/Tunings/*.scl "$source_dir"/Tunings/*.kbm; do
    mkdir -p "$dest/Tunings"
    target="$dest/Tunings/$(basename "$scale")"

    if [ -e "$target" ] || [ -L "$target" ]; then
        continue
    fi

    temporary="$(mktemp "$dest/Tunings/.install-XXXXXXXX.tmp")"
    cp "$scale" "$temporary"
    chmod 0644 "$temporary"
    mv -n "$temporary" "$target"
    rm -f "$temporary"
    tunings=$((tunings + 1))
done

echo "presets: $installed installed, $kept kept, $tunings tuning file(s) installed, in $dest"
