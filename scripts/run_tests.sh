#!/usr/bin/env bash
# The whole test suite: the unit and whole-program tests over the corpus (when the
# Debian registry can be reached), then, where clang is present, the fuzz targets for
# a bounded time; in CI the unit tests run once more in a sanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

corpus=$("$root/scripts/fetch_corpus.sh" || true)
export QV_CORPUS_DIR=${corpus:-}

cmake -S "$root" -B "$root/build" -DQV_WERROR=ON >/dev/null
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

if [ "${CI:-}" = "true" ] || [ "${QV_SANITIZE_TESTS:-}" = "1" ]; then
    cmake -S "$root" -B "$root/build-sanitize" -DQV_WERROR=ON -DQV_SANITIZE=ON \
          -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build "$root/build-sanitize" -j"$jobs"
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs"
fi

# The real-clock audio path under ThreadSanitizer: the hand-off to the audio thread.
if [ "${CI:-}" = "true" ] || [ "${QV_TSAN_TESTS:-}" = "1" ]; then
    cmake -S "$root" -B "$root/build-tsan" -DQV_WERROR=ON -DQV_TSAN=ON \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build-tsan" -j"$jobs" --target platform_test_sdl_sink
    TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/tests/platform_test_sdl_sink"
fi

if command -v clang++ >/dev/null && [ -d "$root/fuzz" ] && [ -f "$root/fuzz/CMakeLists.txt" ]; then
    "$root/scripts/run_fuzzers.sh" "${QV_FUZZ_SECONDS:-45}"
fi
echo "run_tests: all passed"
