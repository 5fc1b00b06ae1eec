#!/usr/bin/env bash
# lv2_validate on the built bundle's data, against the LV2 vocabularies installed on the system.
# lv2_validate only wraps sord_validate (Debian's sordi): without it it checks nothing and prints
# no error, so a missing sord_validate is a skip, never a pass.
# usage: lv2-validate.sh <folder holding Virelune.lv2>
set -u
bundle="$(realpath "$1")/Virelune.lv2"
[ -f "$bundle/manifest.ttl" ] || { echo "FAIL: no LV2 bundle at $bundle"; exit 1; }
command -v lv2_validate > /dev/null || { echo "SKIPPED: lv2_validate is not installed (Debian's lv2-dev; scripts/setup.sh installs it)"; exit 77; }
command -v sord_validate > /dev/null || { echo "SKIPPED: sord_validate is not installed (Debian's sordi; scripts/setup.sh installs it): lv2_validate would check nothing"; exit 77; }

out="$(lv2_validate "$bundle"/*.ttl 2>&1 | sed 's/\x1b\[[0-9;]*m//g')"
summary="$(grep -E '^Found [0-9]+ errors' <<< "$out" | tail -1)"
echo "${summary:-no summary line}"
[ -n "$summary" ] || { echo "$out" | tail -20; echo "FAIL: lv2_validate printed no summary"; exit 1; }
if ! grep -qE '^Found 0 errors' <<< "$summary"; then
    grep -E -A4 '^error' <<< "$out" | head -80
    echo "FAIL: lv2_validate found errors in the bundle's data"
    exit 1
fi
# The checks ran against the vocabularies (a run that loaded nothing checks nothing).
checked="$(sed -n 's/.*checked \([0-9]*\) restrictions.*/\1/p' <<< "$summary")"
[ "${checked:-0}" -gt 100 ] || { echo "FAIL: lv2_validate checked only ${checked:-0} restrictions"; exit 1; }
echo "lv2_validate: OK"
