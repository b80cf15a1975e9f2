#!/usr/bin/env bash
# Prints one SHA-256 per render of every corpus module, the demo songs and the wide song
# of the benchmarks, in both builds and in every memory placement: the machine's own,
# --no-ems, and samples in EMS (conventional memory cut to the least that loads the
# module, under each EMS driver version, since each maps halves its own way). Each
# placement renders the song (at the build's rate and at 8000 Hz, where steps are
# larger), every stored sample alone, and the rip of all samples. A change that must
# not change what is played leaves the output of this script exactly as it was:
#   scripts/check_render_bytes.sh [BUILD_DIR] > before.txt   (default: build)
#   ... change, rebuild ...
#   scripts/check_render_bytes.sh [BUILD_DIR] | diff before.txt -
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
# Absolute: the rips run from a directory of their own.
build=$(cd "$build" 2>/dev/null && pwd) || { echo "check_render_bytes: no build directory ${1:-$root/build}" >&2; exit 1; }
qvtool=$build/src/apps/qvtool
corpus=${QV_CORPUS_DIR:-$("$root/scripts/fetch_corpus.sh")}
[ -x "$qvtool" ] || { echo "check_render_bytes: no $qvtool (build first)" >&2; exit 1; }
[ -x "$build/bench/make_wide_song" ] || { echo "check_render_bytes: no make_wide_song (configure with -DQV_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_wide_song" "$work/wide.s3m"

digest() { sha256sum | cut -d' ' -f1; }
# The digest of the render, "none" when it wrote nothing; the file goes.
wav_digest() {
    if [ -f "$work/out.wav" ]; then digest <"$work/out.wav"; else echo none; fi
    rm -f "$work/out.wav"
}

# The least conventional memory (KiB, in steps of 5) with which the module renders.
least_conv() {
    local kib
    for kib in $(seq 80 5 620); do
        if QVMACHINE=conv=$kib "$qvtool" render "$1" "$work/probe.wav" --seconds 0.1 >/dev/null 2>&1; then
            echo "$kib"
            return
        fi
    done
    echo 620
}

# render_all MODULE NAME BUILD PLACEMENT MACHINE [LOAD OPTIONS..]
render_all() {
    local module=$1 name=$2 build_name=$3 placement=$4 machine=$5
    shift 5
    local run=(env ${machine:+QVMACHINE=$machine} "$qvtool")
    local rate samples n
    local rate_options
    for rate in build 8000; do
        rate_options=()
        [ "$rate" = build ] || rate_options=(--rate "$rate")
        "${run[@]}" render "$module" "$work/out.wav" --build "$build_name" "$@" \
            "${rate_options[@]}" --seconds 600 >/dev/null 2>&1 || true
        echo "$(wav_digest) $name $build_name $placement song rate=$rate"
    done
    samples=$("${run[@]}" info "$module" --build "$build_name" "$@" 2>/dev/null |
        sed -n 's/^sample=\([0-9]*\),.*stored=\(conventional\|ems\)$/\1/p')
    for n in $samples; do
        "${run[@]}" render "$module" "$work/out.wav" --build "$build_name" "$@" --sample "$n" \
            --seconds 10 >/dev/null 2>&1 || true
        echo "$(wav_digest) $name $build_name $placement sample=$n"
    done
    mkdir "$work/rip"
    (cd "$work/rip" && "${run[@]}" rip "$module" all --build "$build_name" "$@" >/dev/null 2>&1 || true)
    echo "$(cd "$work/rip" && find . -type f | sort | xargs -r cat | digest) $name $build_name $placement rip"
    rm -rf "$work/rip"
}

modules=("$corpus"/* "$build/demo/quavelle-demo.mod" "$build/demo/quavelle-demo.s3m" "$work/wide.s3m")
for module in "${modules[@]}"; do
    [ -f "$module" ] || continue
    name=$(basename "$module"); name=${name##*__}
    conv=$(least_conv "$module")
    for build_name in 8086 286; do
        render_all "$module" "$name" "$build_name" default ""
        render_all "$module" "$name" "$build_name" no-ems "" --no-ems
        for ver in 41 40 32; do
            render_all "$module" "$name" "$build_name" "ems$ver,conv=$conv" "conv=$conv,emsver=$ver"
        done
    done
done
