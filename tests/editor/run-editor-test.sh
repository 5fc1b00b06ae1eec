#!/bin/bash
# Runs one editor test process the way CTest needs it: on an X display of its own (xvfb-run -a)
# and with HOME and XDG_DATA_HOME in a fresh temporary folder, so that the product folder
# (presets and Data/dist.zip) starts empty and nothing touches the real user folders.
#
#   run-editor-test.sh <test binary> [gtest arguments...]
#
# Listing the tests (--gtest_list_tests) needs neither. Without xvfb-run the test runs without a
# display, and the tests that open windows skip.
set -u

binary="$1"
shift

for arg in "$@"; do
    if [ "$arg" = "--gtest_list_tests" ]; then
        exec "$binary" "$@"
    fi
done

home="$(mktemp -d "${TMPDIR:-/tmp}/virelune-editor-test.XXXXXX")" || exit 1
trap 'rm -rf "$home"' EXIT

export VIRELUNE_EDITOR_TEST_HOME="$home"
export HOME="$home"
export XDG_DATA_HOME="$home/share"
export XDG_CONFIG_HOME="$home/config"
export XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

if command -v xvfb-run > /dev/null; then
    # 24-bit colour and room for a 1200 x 800 editor; xvfb-run's own default is 640x480x8.
    xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "$binary" "$@"
else
    unset DISPLAY
    "$binary" "$@"
fi
