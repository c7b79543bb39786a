#!/usr/bin/env bash
# nostr_filters_match against nostr-tools' matchFilters on the same filter lists
# and events, on one core, taking turns: prints each round and, for long and
# short filter lists (bench/filters/cases.mjs), the median ratio of the
# library's time per call over nostr-tools'. The two must also agree on how
# many calls match.
#   bench/filters_vs_nostr_tools.sh [CORE] [ROUNDS]
# Builds build/bench (scripts/bench's build) and installs the interop tests'
# npm packages in build/interop, as scripts/test does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
core="${1:-2}"
rounds="${2:-7}"
source "$root/scripts/lib/common.sh"
ensure_node
install_interop_modules
configure_and_build "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DNOSTR_BUILD_TESTS=OFF \
    -DNOSTR_BUILD_BENCH=ON >/dev/null
timer="$root/build/bench/bin/nostr_filters_match_timer"
export NOSTR_TOOLS_FROM="$root/build/interop/package.json"
cases="$(mktemp /tmp/nostr_filter_cases.XXXXXX.json)"
trap 'rm -f "$cases"' EXIT
for lists in long short; do
    node "$root/bench/filters/cases.mjs" "$cases" "$lists"
    ratios=()
    for ((r = 0; r < rounds; r++)); do
        read -r js js_matched < <(taskset -c "$core" node "$root/bench/filters/match_filters.mjs" "$cases" 11)
        read -r native native_matched < <(taskset -c "$core" "$timer" "$cases" 11)
        if [ "$js_matched" != "$native_matched" ]; then
            echo "the matchers disagree: nostr-tools $js_matched, library $native_matched" >&2
            exit 1
        fi
        ratio=$(awk -v a="$native" -v b="$js" 'BEGIN { printf "%.3f", a / b }')
        ratios+=("$ratio")
        echo "$lists lists, round $r: library ${native} ns/call, nostr-tools ${js} ns/call, ratio $ratio ($native_matched matched)"
    done
    median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    echo "$lists lists: median ratio library/nostr-tools $median"
done
