#!/usr/bin/env bash
# A long fuzzing campaign: every target (or those named) at once for SECONDS, each with
# its own number of forked jobs, over a corpus that grows from campaign to campaign
# outside the repository. Faults do not stop a target: each is kept under the cache's
# artifacts/TARGET/ and minimised next to it (minimized-*). At the end each target's
# corpus is merged down to the inputs that add coverage, and the executions and the
# coverage of each target are printed.
# usage: scripts/fuzz_campaign.sh SECONDS [TARGET...]
#   QV_FUZZ_CACHE  where the corpora live (default ~/.cache/quavelle/fuzz)
#   QV_FUZZ_FORKS  jobs per target, e.g. "mod_reader=1 s3m_reader=1 render=2 tools=2"
#                  (the default; a target not named gets 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: scripts/fuzz_campaign.sh SECONDS [TARGET...]" >&2; exit 2; }
seconds=$1
shift
dir="$root/build-fuzz"
cache=${QV_FUZZ_CACHE:-$HOME/.cache/quavelle/fuzz}
forks=${QV_FUZZ_FORKS:-"mod_reader=1 s3m_reader=1 render=2 tools=2"}
. "$root/fuzz/seeds.sh"

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DQV_FUZZ=ON -DQV_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" -j6 --target fuzz_mod_reader fuzz_s3m_reader fuzz_render fuzz_tools \
    make_fuzz_seeds >/dev/null

chosen=""
for entry in $FUZZ_TARGETS; do
    target=${entry%%:*}
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$target"; then continue; fi
    chosen="$chosen $entry"
done
[ -n "$chosen" ] || { echo "fuzz_campaign: no such target: $*" >&2; exit 2; }

jobs_of() {
    local pair
    for pair in $forks; do
        [ "${pair%%=*}" = "$1" ] && { echo "${pair#*=}"; return; }
    done
    echo 1
}

started=$(date +%s)
for entry in $chosen; do
    target=${entry%%:*}
    corpus="$cache/corpus/$target"
    mkdir -p "$corpus" "$cache/artifacts/$target" "$cache/logs"
    rm -rf "$cache/seeds/$target"
    fuzz_seeds "$target" "${entry#*:}" "$dir" "$cache/seeds/$target"
    echo "fuzz_campaign: $target for ${seconds}s with $(jobs_of "$target") jobs" >&2
    "$dir/fuzz/fuzz_$target" -fork="$(jobs_of "$target")" -ignore_crashes=1 -ignore_timeouts=1 \
        -ignore_ooms=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$FUZZ_MAX_LEN" -dict="$root/fuzz/modules.dict" \
        -artifact_prefix="$cache/artifacts/$target/" -print_final_stats=1 \
        "$corpus" "$cache/seeds/$target" >"$cache/logs/$target.log" 2>&1 &
done
wait
echo "fuzz_campaign: the targets ran $(($(date +%s) - started))s" >&2

for entry in $chosen; do
    target=${entry%%:*}
    corpus="$cache/corpus/$target"
    fuzzer="$dir/fuzz/fuzz_$target"
    # Each fault found, minimised.
    for artifact in "$cache/artifacts/$target"/crash-* "$cache/artifacts/$target"/timeout-* \
                    "$cache/artifacts/$target"/oom-*; do
        [ -f "$artifact" ] || continue
        "$fuzzer" -minimize_crash=1 -runs=20000 -timeout=10 \
            -exact_artifact_path="$cache/artifacts/$target/minimized-$(basename "$artifact")" \
            "$artifact" >/dev/null 2>&1 || true
    done
    # The corpus down to the inputs that add coverage.
    merged="$cache/corpus/$target.merged"
    rm -rf "$merged"
    mkdir -p "$merged"
    "$fuzzer" -merge=1 -max_len="$FUZZ_MAX_LEN" -timeout=10 "$merged" "$corpus" \
        >"$cache/logs/$target.merge.log" 2>&1 && rm -rf "$corpus" && mv "$merged" "$corpus"
    # Executions: the fork mode's last report; coverage: the final corpus replayed.
    runs=$(grep -E '^#[0-9]+: cov:' "$cache/logs/$target.log" | tail -n 1 | sed -E 's/^#([0-9]+):.*/\1/')
    coverage=$("$fuzzer" -runs=0 -max_len="$FUZZ_MAX_LEN" "$corpus" 2>&1 |
        grep -E 'INITED|DONE' | tail -n 1 | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/')
    faults=$(find "$cache/artifacts/$target" -maxdepth 1 -type f ! -name 'minimized-*' | wc -l)
    echo "fuzz_campaign: $target: ${runs:-0} executions, $coverage, $faults faults (artifacts/$target)"
done
