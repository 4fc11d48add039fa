#!/usr/bin/env bash
# Measures whole scan cycles at a busy router's size. For each history size it
# seeds a fresh home directory with tools/ondrel-seed (that many connection
# history entries, a tenth as many peers and a full events file of 20,000
# records), puts an ss that lists SOCKETS I2P sockets first on PATH, runs
# ondrel-cycle --timings and prints the median of every timing over the cycles,
# the journal bytes per cycle, the compaction bytes per cycle over the whole
# run, the longest single hold of the store lock by a cycle (the median over
# the cycles, and the longest of all), and the longest wait of a thread that
# takes the store lock every 10 ms. SOCKETS=1000000 measures a flooded
# machine, of which a cycle keeps the first 200,000 sockets.
#
#   bench/cycle_bench.sh [BUILD_DIR] [HISTORY...]
#
# BUILD_DIR defaults to build (use a Release build); HISTORY to 10000 100000
# 1000000; SOCKETS (environment) to 2000; CYCLES to 100.
set -euo pipefail

build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
sockets=${SOCKETS:-2000}
cycles=${CYCLES:-100}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median FILE FIELD: the median of one field over the per-cycle timing lines.
median() {
    grep '"cycle"' "$1" | sed -E "s/.*\"$2\":([-0-9.eE+]+).*/\1/" | sort -g |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m }'
}
# total FILE FIELD: one field of the closing summary line.
total() {
    grep '"compactions"' "$1" | sed -E "s/.*\"$2\":([-0-9.eE+]+).*/\1/"
}

# longest FILE FIELD: the largest value of one field over the cycles.
longest() {
    grep '"cycle"' "$1" | sed -E "s/.*\"$2\":([-0-9.eE+]+).*/\1/" | sort -g | tail -1 |
        awk '{ printf "%.1f", $1 }'
}

row='%9s %8s %8s %9s %8s %9s %11s %12s %11s %14s %17s %13s\n'
printf "$row" history sockets scan_ms store_ms hold_ms max_hold records_ms inactive_ms \
    journal_ms journal_B/cycle compaction_B/cycle lock_wait_ms
for n in "${sizes[@]}"; do
    home=$work/home-$n
    bin=$work/bin-$n
    mkdir -p "$home" "$bin"
    "$build/bin/ondrel-seed" "$home" "$work/ss-$n.out" --history "$n" \
        --peers $((n / 10)) --ss-lines "$sockets"
    printf '#!/bin/sh\nexec cat "%s"\n' "$work/ss-$n.out" >"$bin/ss"
    chmod +x "$bin/ss"
    HOME=$home PATH=$bin:$PATH "$build/bin/ondrel-cycle" --cycles "$cycles" --timings \
        >/dev/null 2>"$work/timings-$n"
    t=$work/timings-$n
    printf "$row" "$n" "$sockets" "$(median "$t" scan_ms)" "$(median "$t" store_ms)" \
        "$(median "$t" longest_hold_ms)" "$(longest "$t" longest_hold_ms)" \
        "$(median "$t" records_ms)" "$(median "$t" inactive_ms)" "$(median "$t" journal_ms)" \
        "$(median "$t" journal_bytes)" "$(($(total "$t" compaction_bytes) / cycles))" \
        "$(total "$t" longest_lock_wait_ms)"
done
