#!/usr/bin/env bash
# Measures the memory of a churning router: every scan lists SOCKETS sockets
# that were not there before, each to a peer not seen before, until TOTAL
# connections (rows, history entries and peers) have been seen. Starts from an
# empty home directory, puts an ss that lists the next SOCKETS sockets first
# on PATH, runs ondrel-cycle --timings for TOTAL / SOCKETS cycles and prints
# the whole process's resident and peak resident memory at the end, the
# median store phase of the cycles, and the entries in the files it wrote.
# The sockets use documentation addresses (2001:db8::/32) only.
#
#   bench/churn_bench.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build (use a Release build); SOCKETS (environment) to
# 2000; TOTAL to 300000.
set -euo pipefail

build=${1:-build}
sockets=${SOCKETS:-2000}
total=${TOTAL:-300000}
cycles=$((total / sockets))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/bin"
echo 0 >"$work/scans"

# Scan n lists sockets n * SOCKETS up to (n + 1) * SOCKETS - 1; socket i goes
# from a port of 2001:db8::20 to 2001:db8:A:B::1 with A and B from i.
cat >"$work/bin/ss" <<EOF
#!/bin/sh
n=\$(cat "$work/scans")
echo \$((n + 1)) >"$work/scans"
exec awk -v first=\$((n * $sockets)) -v count=$sockets 'BEGIN {
    for (i = first; i < first + count; i++) {
        printf "tcp   ESTAB  0      0      [2001:db8::20]:%d    [2001:db8:%x:%x::1]:%d  users:((\"java\",pid=2211,fd=%d))\n",
            20000 + i % 40000, int(i / 32768) + 1, i % 32768 + 1, 15000 + i % 1000, 100 + i % count
    }
}'
EOF
chmod +x "$work/bin/ss"

HOME=$work/home PATH=$work/bin:$PATH "$build/bin/ondrel-cycle" --cycles "$cycles" --timings \
    >/dev/null 2>"$work/timings"

summary() {
    grep '"compactions"' "$work/timings" | sed -E "s/.*\"$1\":([-0-9.eE+]+).*/\1/"
}
median() {
    grep '"cycle"' "$work/timings" | sed -E "s/.*\"$1\":([-0-9.eE+]+).*/\1/" | sort -g |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m }'
}
# Every history entry and every peer has one "first_seen" at the second level.
entries() {
    grep -c '^    "first_seen"' "$work/home/.local/share/ondrel/data/$1" || true
}

# The rows of the table: every socket listed was a new one.
rows() {
    grep '"cycle"' "$work/timings" | sed -E 's/.*"records":([0-9]+).*/\1/' |
        awk '{ n += $1 } END { print n }'
}

row='%8s %8s %8s %15s %8s %8s %7s %12s\n'
printf "$row" sockets cycles rows history_entries peers store_ms rss_MB peak_rss_MB
printf "$row" "$sockets" "$cycles" "$(rows)" \
    "$(entries connection_history.json)" "$(entries peers.json)" "$(median store_ms)" \
    "$(($(summary rss_bytes) / 1000000))" "$(($(summary peak_rss_bytes) / 1000000))"
