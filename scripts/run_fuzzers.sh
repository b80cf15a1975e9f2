#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a bounded time, seeded with the test builders' fixtures, the saved
# regressions and the corpus. A target that finds a fault fails the run and leaves the
# input as build-fuzz/crash-* (or timeout-*, oom-*); once mended, it goes under
# fuzz/regressions/ with a name that says what it was.
# usage: scripts/run_fuzzers.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DQV_FUZZ=ON -DQV_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzz_mod_reader fuzz_s3m_reader fuzz_render \
    make_fuzz_seeds

# Each target with the kinds of module it is seeded with.
for entry in "mod_reader:mod" "s3m_reader:s3m" "render:mod s3m"; do
    target=${entry%%:*}
    seeds="$dir/seeds/$target"
    work="$dir/corpus-work/$target"
    mkdir -p "$seeds" "$work"
    for kind in ${entry#*:}; do
        "$dir/fuzz/make_fuzz_seeds" "$kind" "$seeds"
        if [ -n "${QV_CORPUS_DIR:-}" ] && [ -d "$QV_CORPUS_DIR" ]; then
            find "$QV_CORPUS_DIR" -iname "*.$kind" -exec cp -L {} "$seeds/" \;
        fi
    done
    [ -d "$root/fuzz/regressions" ] && find "$root/fuzz/regressions" -type f -exec cp {} "$seeds/" \;
    echo "run_fuzzers: $target for ${seconds}s" >&2
    "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/" -print_final_stats=1 "$work" "$seeds" 2>&1 | tail -n 15
done
