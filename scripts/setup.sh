#!/usr/bin/env bash
# Installs everything that building, testing and running Virelune needs, from Debian's packages and
# the npm registry only. Safe to run again: it installs only what is missing. Works as root, or as an
# ordinary user with sudo.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev
    # JUCE and what its modules need on Linux
    juce-modules-source libasound2-dev libjack-jackd2-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libxcomposite-dev libfreetype-dev libfontconfig1-dev libpng-dev
    libjpeg-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libstk-dev
    # the web view helper and the tests that open windows
    libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth xdotool imagemagick x11-utils fonts-dejavu-core
    # the page's browser tests
    chromium
    # independent hosts that check the installed bundles
    lilv-utils lv2file ardour
    # tools used by the scripts
    sox unzip zip
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "setup: need root or sudo to install: $*" >&2
        exit 1
    fi
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

node_major="$(node -p 'process.versions.node.split(".")[0]')"
if [ "$node_major" -lt 20 ]; then
    echo "setup: Node.js 20 or newer is needed for the page build (found $(node --version))" >&2
    exit 1
fi

# npm projects: installed exactly as their lock files say, only when the lock file changed.
for project in ui tests/webview/fixture; do
    dir="$here/$project"
    [ -f "$dir/package-lock.json" ] || continue
    stamp="$dir/node_modules/.virelune-lock"
    if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
        echo "setup: npm ci in $project"
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
        cp "$dir/package-lock.json" "$stamp"
    fi
done

echo "setup: done"
