#!/usr/bin/env bash
# Rewrites the digests of tests/apps/golden_renders.txt from the renders of the current
# build. Run it only when a change to the sound is intended, and say why in the commit.
#   scripts/update_golden_renders.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
table=$root/tests/apps/golden_renders.txt
qvtool=$build/src/apps/qvtool
corpus=${QV_CORPUS_DIR:-$("$root/scripts/fetch_corpus.sh")}
[ -x "$qvtool" ] || { echo "update_golden_renders: no $qvtool (build first)" >&2; exit 1; }

module_path() {
    case $1 in
    demo/*) echo "$build/$1" ;;
    corpus/*)
        local name=${1#corpus/} match
        match=$(find "$corpus" -maxdepth 1 -name "*__$name")
        [ -n "$match" ] || { echo "update_golden_renders: $name is not in the corpus" >&2; exit 1; }
        [ "$(wc -l <<<"$match")" -eq 1 ] || { echo "update_golden_renders: $name names two corpus modules" >&2; exit 1; }
        echo "$match" ;;
    esac
}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
while IFS= read -r line; do
    if [ -z "$line" ] || [ "${line:0:1}" = "#" ]; then
        echo "$line"
        continue
    fi
    read -r _ build_name module options <<<"$line"
    machine=
    if [ "${options:0:10}" = "QVMACHINE=" ]; then
        read -r machine options <<<"$options"
    fi
    # shellcheck disable=SC2086  # the options are words
    env ${machine:+"$machine"} "$qvtool" render "$(module_path "$module")" "$out/render.wav" --build "$build_name" \
        ${options:-} >/dev/null
    digest=$(sha256sum "$out/render.wav" | cut -d' ' -f1)
    echo "$digest $build_name $module${machine:+ $machine}${options:+ $options}"
done <"$table" >"$out/table"
cp "$out/table" "$table"
echo "update_golden_renders: $(grep -vc '^#' "$table") digests written" >&2
