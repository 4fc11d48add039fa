#!/usr/bin/env bash
# Measures whole scan cycles at a busy router's size. For each socket count it
# seeds a fresh home directory with 200,000 history entries, 20,000 peers and a
# full events file (20,000 records), puts an ss that lists that many I2P
# sockets first on PATH, runs ondrel-cycle --timings and prints the median of
# every timing over the cycles.
#
#   bench/cycle_bench.sh [BUILD_DIR] [SOCKETS...]
#
# BUILD_DIR defaults to build (use a Release build); SOCKETS to 1000 2000 4000;
# CYCLES (environment) to 20.
set -euo pipefail

build=${1:-build}
shift || true
sockets=("$@")
[ ${#sockets[@]} -gt 0 ] || sockets=(1000 2000 4000)
cycles=${CYCLES:-20}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median FILE FIELD: the median of one field of the timing lines, in ms.
median() {
    sed -E "s/.*\"$2\":([-0-9.eE+]+).*/\1/" "$1" | sort -g |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m }'
}

row='%8s %9s %9s %11s %12s %10s %11s\n'
printf "$row" sockets scan_ms store_ms records_ms inactive_ms events_ms persist_ms
for n in "${sockets[@]}"; do
    home=$work/home-$n
    bin=$work/bin-$n
    mkdir -p "$home" "$bin"
    "$build/bin/ondrel-seed" "$home" "$work/ss-$n.out" --ss-lines "$n"
    printf '#!/bin/sh\nexec cat "%s"\n' "$work/ss-$n.out" >"$bin/ss"
    chmod +x "$bin/ss"
    HOME=$home PATH=$bin:$PATH "$build/bin/ondrel-cycle" --cycles "$cycles" --timings \
        >/dev/null 2>"$work/timings-$n"
    t=$work/timings-$n
    printf "$row" "$n" "$(median "$t" scan_ms)" "$(median "$t" store_ms)" \
        "$(median "$t" records_ms)" "$(median "$t" inactive_ms)" "$(median "$t" events_ms)" \
        "$(median "$t" persist_ms)"
done
