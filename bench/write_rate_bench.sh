#!/usr/bin/env bash
# Measures what a store writes while the socket table does not change. For
# each history size it seeds a fresh home directory with tools/ondrel-seed
# (that many connection history entries, a tenth as many peers and a full
# events file), puts an ss that lists the same SOCKETS I2P sockets every time
# first on PATH, runs CYCLES cycles of ondrel-cycle --timings and prints the
# median journal line per cycle and what the process wrote from the end of the
# first cycle to the end of the last (/proc/PID/io: wchar, the bytes handed to
# write(), and write_bytes, those sent to the disk), per cycle and per hour at
# one cycle every 5 s. Start-up and the close, which writes every file whole,
# are outside the span. The documents are rewritten once the journal has grown
# to their size, so a run shorter than that shows no compaction: the
# compaction_B column then stays 0, and the files' size (files_B) is what one
# would add per that many journal bytes.
#
#   bench/write_rate_bench.sh [BUILD_DIR] [HISTORY...]
#
# BUILD_DIR defaults to build (use a Release build); HISTORY to 100000;
# SOCKETS (environment) to 2000; CYCLES to 100. A size whose seed would not
# fit on the disk (about 300 bytes per history entry) is skipped, saying so.
set -euo pipefail

build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000)
sockets=${SOCKETS:-2000}
cycles=${CYCLES:-100}
[ "$cycles" -ge 2 ] || { echo "CYCLES must be at least 2" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# field FILE CYCLE NAME: one field of one cycle's timing line.
field() {
    grep "\"cycle\":$2," "$1" | sed -E "s/.*\"$3\":([-0-9.eE+]+).*/\1/"
}
median() {
    grep '"cycle"' "$1" | sed -E "s/.*\"$2\":([-0-9.eE+]+).*/\1/" | sort -g |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.0f", m }'
}
total() {
    grep '"compactions"' "$1" | sed -E "s/.*\"$2\":([-0-9.eE+]+).*/\1/"
}

row='%9s %8s %7s %16s %13s %13s %14s %14s %12s %14s\n'
printf "$row" history sockets cycles journal_B/cycle wchar/cycle disk_B/cycle wchar_MB/hour \
    disk_MB/hour compactions files_B
for n in "${sizes[@]}"; do
    free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
    if [ $((n * 300 / 1024 * 2)) -gt "$free_kb" ]; then
        echo "history $n: skipped, the disk has $((free_kb / 1024)) MB free" >&2
        continue
    fi
    home=$work/home-$n
    bin=$work/bin-$n
    mkdir -p "$home" "$bin"
    "$build/bin/ondrel-seed" "$home" "$work/ss-$n.out" --history "$n" \
        --peers $((n / 10)) --ss-lines "$sockets"
    printf '#!/bin/sh\nexec cat "%s"\n' "$work/ss-$n.out" >"$bin/ss"
    chmod +x "$bin/ss"
    files=$(du -sb "$home/.local/share/ondrel" | cut -f1)
    HOME=$home PATH=$bin:$PATH "$build/bin/ondrel-cycle" --cycles "$cycles" --timings \
        >/dev/null 2>"$work/timings-$n"
    t=$work/timings-$n
    span=$((cycles - 1))
    wchar=$((($(field "$t" "$cycles" wchar) - $(field "$t" 1 wchar)) / span))
    disk=$((($(field "$t" "$cycles" write_bytes) - $(field "$t" 1 write_bytes)) / span))
    printf "$row" "$n" "$sockets" "$cycles" "$(median "$t" journal_bytes)" "$wchar" "$disk" \
        "$(awk -v b="$wchar" 'BEGIN { printf "%.1f", b * 720 / 1e6 }')" \
        "$(awk -v b="$disk" 'BEGIN { printf "%.1f", b * 720 / 1e6 }')" \
        "$(total "$t" compactions)" "$files"
done
