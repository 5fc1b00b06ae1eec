#!/usr/bin/env bash
# run-validator.sh on bundles the validators cannot load: an empty bundle folder (what a build of
# the fuzzers alone leaves) fails and says there is no binary; a sanitizer build is skipped with the
# reason. Neither reaches the validator. An ordinary bundle still does, and its verdict counts.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/virelune-validator-test.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# A stand-in for Steinberg's validator: notes that it ran and passes.
cat > "$work/fake-validator" <<'FAKE'
#!/usr/bin/env bash
touch "$FAKE_RAN"
echo "Result: 3 tests passed, 0 tests failed"
FAKE
chmod +x "$work/fake-validator"

bundle_with() { # bundle_with <name> [module contents]: a bundle folder, with a module when given
    local b="$work/$1/Virelune.vst3"
    mkdir -p "$b/Contents/x86_64-linux"
    [ $# -lt 2 ] || printf '%s' "$2" > "$b/Contents/x86_64-linux/Virelune.so"
    echo "$b"
}

# check <what> <bundle> <expected status> <expected text> <validator runs: yes|no>
check() {
    local ran="$work/ran-$RANDOM" output status
    output="$(FAKE_RAN="$ran" VIRELUNE_VST3_VALIDATOR="$work/fake-validator" bash "$here/run-validator.sh" vst3-validator "$2" 2>&1)"
    status=$?
    local problems=""
    [ "$status" -eq "$3" ] || problems+=" exit status $status, not $3;"
    grep -qF -- "$4" <<< "$output" || problems+=" no \"$4\" in the output;"
    if [ "$5" = yes ]; then [ -e "$ran" ] || problems+=" the validator did not run;"
    else [ ! -e "$ran" ] || problems+=" the validator ran;"; fi
    if [ -n "$problems" ]; then
        echo "FAIL: $1:$problems"
        sed 's/^/    /' <<< "$output"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

check "an empty bundle folder" "$(bundle_with empty)" 1 "holds no plug-in binary" no
check "an AddressSanitizer build" "$(bundle_with asan $'\x7fELF..__asan_init..')" 77 "built with the address sanitizer" no
check "a ThreadSanitizer build" "$(bundle_with tsan $'\x7fELF..__tsan_init..')" 77 "built with the thread sanitizer" no
check "an ordinary bundle" "$(bundle_with plain $'\x7fELF..ordinary..')" 0 "3 tests passed, 0 tests failed" yes

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
