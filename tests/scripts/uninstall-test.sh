#!/bin/bash
# scripts/uninstall.sh removes what scripts/install.sh puts in place and nothing else. A home folder
# of its own is laid out as install.sh leaves it (the factory presets by scripts/install-presets.sh),
# with the user's own things beside it: a changed factory preset, a preset of the user's, another
# plug-in's bundle, the app's settings, a `virelune` link that the user pointed elsewhere.
#
#   uninstall-test.sh <source folder>
set -u

source_dir="$(cd "$1" && pwd)"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-uninstall-test.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT

export HOME="$work/home"
export XDG_DATA_HOME="$HOME/share"
product="$XDG_DATA_HOME/Zelvane Audio/Virelune"

layout() { # what install.sh leaves, plus the user's own things
    rm -rf "$HOME"
    mkdir -p "$HOME/.vst3/Virelune.vst3/Contents/x86_64-linux" "$HOME/.vst3/Other.vst3" \
             "$HOME/.lv2/Virelune.lv2" "$HOME/.local/lib/virelune" "$HOME/.local/bin" \
             "$HOME/.config" "$product/Data" "$product/Demo"
    touch "$HOME/.vst3/Virelune.vst3/Contents/x86_64-linux/Virelune.so" "$HOME/.lv2/Virelune.lv2/manifest.ttl" \
          "$HOME/.local/lib/virelune/Virelune" "$HOME/.config/Virelune.settings" \
          "$product/Data/dist.zip" "$product/Demo/virelune-demo.wav"
    ln -s "$HOME/.local/lib/virelune/Virelune" "$HOME/.local/bin/virelune"
    "$source_dir/scripts/install-presets.sh" > /dev/null || fail "install-presets.sh failed"
}

remaining() { # every file, folder and link under $HOME, relative, sorted
    (cd "$HOME" && find . -mindepth 1 | sort)
}

#------------------------------------------------------------------------------
# Only what was installed: the factory presets as installed, nothing of the user's.
layout
factory_count="$(ls "$source_dir"/presets/*.preset | wc -l)"
[ "$factory_count" -gt 1 ] || fail "the test needs at least two factory presets"
first="$(basename "$(ls "$source_dir"/presets/*.preset | head -n 1)" .preset)"

echo "<changed/>" >> "$product/$first.chords"                 # the user changed a factory preset
cp "$source_dir/presets/$first.preset" "$product/Mine.preset"  # and saved one of their own
cp "$source_dir/presets/$first.chords" "$product/Mine.chords"

"$source_dir/scripts/uninstall.sh" > "$work/out" 2>&1 || { cat "$work/out"; fail "uninstall.sh failed"; }

expected="$(printf '%s\n' \
    ./.config ./.config/Virelune.settings ./.local ./.local/bin ./.local/lib ./.lv2 ./.vst3 ./.vst3/Other.vst3 \
    ./share "./share/Zelvane Audio" "./share/Zelvane Audio/Virelune" \
    "./share/Zelvane Audio/Virelune/$first.chords" "./share/Zelvane Audio/Virelune/$first.preset" \
    "./share/Zelvane Audio/Virelune/Mine.chords" "./share/Zelvane Audio/Virelune/Mine.preset" | sort)"
actual="$(remaining)"
if [ "$actual" != "$expected" ]; then
    fail "after uninstalling, the home folder holds:"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/   /'
fi
grep -q "kept: the preset \"$first\"" "$work/out" || fail "the changed preset was not reported as kept"

#------------------------------------------------------------------------------
# A `virelune` link that points elsewhere stays; with nothing of the user's, no folder of the
# product is left; a second run finds nothing; --dry-run removes nothing.
layout
ln -sfn /usr/bin/true "$HOME/.local/bin/virelune"
before="$(remaining)"
"$source_dir/scripts/uninstall.sh" --dry-run > "$work/out" 2>&1 || fail "uninstall.sh --dry-run failed"
[ "$(remaining)" = "$before" ] || fail "--dry-run removed something"

"$source_dir/scripts/uninstall.sh" > "$work/out" 2>&1 || fail "uninstall.sh failed"
[ "$(readlink "$HOME/.local/bin/virelune")" = /usr/bin/true ] || fail "a link to something else was removed"
[ ! -e "$XDG_DATA_HOME/Zelvane Audio" ] || fail "the empty product folder was left: $(ls -R "$XDG_DATA_HOME")"

"$source_dir/scripts/uninstall.sh" > "$work/out" 2>&1 || fail "a second uninstall.sh failed"
grep -q "^uninstall: 0 removed" "$work/out" || fail "a second run removed something: $(cat "$work/out")"

echo "uninstall: $failures failure(s)"
exit $failures
