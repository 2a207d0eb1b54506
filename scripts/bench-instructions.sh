#!/usr/bin/env bash
# Instructions per second of 48 kHz stereo audio (512-sample blocks) spent inside one function of
# a benchmark, counted by callgrind: steadier than wall time on a busy machine.
#   scripts/bench-instructions.sh BENCH_BINARY BENCHMARK_FILTER FUNCTION_PATTERN
# e.g. scripts/bench-instructions.sh build/bench/quorven_bench 'BM_CompEngine/1/' 'CompEngine::process*'
#      scripts/bench-instructions.sh build/bench/quorven_bench 'BM_EqEngineVsPeer/0/' 'qvbench::Lv2Peer::process*'
set -euo pipefail
bench="$1"; filter="$2"; fn="$3"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="$fn" \
    "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.05 >/dev/null 2>"$out/log"
total=$(sed -n 's/^summary: *//p' "$out/cg" | head -1)
total=${total:-$(sed -n 's/^totals: *//p' "$out/cg" | head -1)}
# Calls of the function: the call counts of every edge into it, summed. Callgrind names a
# function once, (id) name, and by its id alone afterwards.
calls=$(awk -v pat="${fn%%\**}" '
    /^c?fn=\(/ { id = $1; sub(/^c?fn=/, "", id); sub(/\).*/, ")", id); name = $0; sub(/^c?fn=\([0-9]+\) ?/, "", name)
                  if (name != "" && index(name, pat) > 0) want[id] = 1 }
    /^cfn=/ { hit = (id in want); next }
    /^calls=/ && hit { split($1, a, "="); m += a[2]; hit = 0 }
    END { print m + 0 }' "$out/cg")
if [ "$calls" -eq 0 ]; then echo "no calls of $fn recorded" >&2; exit 1; fi
awk -v t="$total" -v c="$calls" -v f="$fn" 'BEGIN { printf "%s: %d calls, %.0f instructions per call, %.2f M instructions per stereo second\n", f, c, t / c, t / c * 48000 / 512 / 1e6 }'
