#!/usr/bin/env bash
# Runs every test of serio8: the unit tests on Linux (plain and under the
# sanitizers), the Linux builds for amd64, arm64 and armhf (the ARM ones
# under qemu) with the Debian packages, both Windows builds, and the
# program itself under Wine.
# Installs whatever it needs on a fresh Debian 12 machine (scripts/deps.sh's
# test profile), and says first what that changes beyond packages.
#
#     ./test.sh            everything, about 30 minutes
#     ./test.sh --quick    the unit and pty tiers of the native build, about
#                          a minute (scripts/deps.sh quick; docs/testing.md)
set -euo pipefail
cd "$(dirname "$0")"
# The Python scripts find the tooling's package (tests/serio8tools) here.
export PYTHONPATH=$PWD/tests
quick=no
if [ $# -eq 1 ] && [ "$1" = --quick ]; then
    quick=yes
elif [ $# -ne 0 ]; then
    echo "usage: ./test.sh [--quick]" >&2
    exit 2
fi
if [ "$quick" = yes ]; then scripts/deps.sh quick; else scripts/deps.sh test; fi

log=build/test-summary.log
mkdir -p build
: > "$log"
status=0
step() {  # step NAME COMMAND...
    local name=$1
    shift
    echo "=== $name"
    if "$@" 2>&1 | tee -a "$log"; then :; else status=1; echo "=== $name FAILED"; fi
}

if [ "$quick" = yes ]; then
    step "unit and pty tests" cmake --workflow --preset quick
else
    step "unit tests" cmake --workflow --preset native
    step "unit tests under sanitizers" cmake --workflow --preset native-sanitize
    step "bounded fuzz run of the library" fuzz/run.sh 60
    step "Linux amd64 build and the Debian packages" cmake --workflow --preset linux-amd64
    step "Linux arm64 build under emulation" cmake --workflow --preset linux-arm64
    step "Linux armhf build under emulation" cmake --workflow --preset linux-armhf
    step "32-bit Windows build" cmake --workflow --preset windows-x86
    step "64-bit Windows build" cmake --workflow --preset windows-x64
    # Made once, outside any test's time limit: minutes on a new machine.
    step "the Wine prefix template" python3 tests/sandbox/sandbox.py -- /bin/true
    step "the program and the library under Wine" cmake --workflow --preset wine
fi

# One closing line for all the CTest runs above.
passed=0
failed=0
while read -r _ _ _ nfail _ _ _ _ total; do
    passed=$((passed + total - nfail))
    failed=$((failed + nfail))
done < <(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" || true)
[ "$status" -eq 0 ] || failed=$((failed > 0 ? failed : 1))
echo "$passed passed, $failed failed"
exit "$status"
