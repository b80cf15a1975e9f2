#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a bounded time, seeded with the test builders' fixtures and the
# corpus. usage: scripts/run_fuzzers.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DQV_FUZZ=ON -DQV_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzz_mod_reader fuzz_s3m_reader make_fuzz_seeds

for target in mod s3m; do
    seeds="$dir/seeds/$target"
    work="$dir/corpus-work/$target"
    mkdir -p "$seeds" "$work"
    "$dir/fuzz/make_fuzz_seeds" "$target" "$seeds"
    if [ -n "${QV_CORPUS_DIR:-}" ] && [ -d "$QV_CORPUS_DIR" ]; then
        find "$QV_CORPUS_DIR" -iname "*.$target" -exec cp -L {} "$seeds/" \;
    fi
    echo "run_fuzzers: $target reader for ${seconds}s" >&2
    "$dir/fuzz/fuzz_${target}_reader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$work" "$seeds" 2>&1 | tail -n 15
done
