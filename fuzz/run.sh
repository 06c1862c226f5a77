#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time from its seed
# corpus: fuzz_comopen (the library's opening; seeds fuzz/corpus, written by
# make_corpus.py) and fuzz_request (--serve's requests; seeds fuzz/requests,
# one request a file). Exits non-zero when an input crashes; the input is
# left as <build>/crash-* for a regression test.
#   fuzz/run.sh [SECONDS]        each target's time, default 60; FUZZ_BUILD_DIR overrides build/fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_comopen fuzz_request

status=0
run() {  # run TARGET DICTIONARY SEEDS
    # What the run finds goes to a scratch corpus; the committed seeds stay as they are.
    local found code=0
    found=$(mktemp -d)
    "$build/fuzz/$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$2" -print_final_stats=1 -artifact_prefix="$build/" "$found" "$3" || code=$?
    rm -rf "$found"
    if [ "$code" -ne 0 ]; then
        echo "$1: an input crashed (exit $code); see $build/crash-* and the report above" >&2
        status=$code
    else
        echo "$1: no crash in ${seconds} s"
    fi
}
run fuzz_comopen fuzz/comopen.dict fuzz/corpus
run fuzz_request fuzz/request.dict fuzz/requests
exit "$status"
