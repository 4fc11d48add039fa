#!/usr/bin/env bash
# The program's life as the desktop sees it: SIGTERM, SIGINT and SIGHUP close it
# the way its close button does, and a second start for the same user goes away
# without touching the running one's files, after asking it through its local
# socket to raise its window.
# Usage: check_lifecycle.sh PATH_TO_ONDREL
set -euo pipefail
source "$(dirname "$0")/ondrel_session.sh"

binary=$1
work=$(mktemp -d)
trap 'kill -s KILL "${ONDREL_PID:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

for signal in TERM INT HUP; do
    home="$work/$signal"
    mkdir -p "$home"
    start_ondrel "$binary" "$home"
    wait_for_store "$home"
    remove_store "$home"
    stop_ondrel "$signal"
    check_closed_cleanly "$home" "$signal"
    echo "SIG$signal closes like the close button"
done

# Second start while the first runs.
home="$work/second"
mkdir -p "$home"
start_ondrel "$binary" "$home"
wait_for_store "$home"
dir=$(data_dir "$home")
# The socket a second start asks the running window through: the user's alone.
[ -S "$dir/ondrel.socket" ] || fail "the running instance has no socket in its data directory"
[ "$(stat -c '%u %a' "$dir/ondrel.socket")" = "$(id -u) 700" ] ||
    fail "the socket is open to others: $(stat -c '%U %A' "$dir/ondrel.socket")"
listing() { (cd "$1" && find . -printf '%p %s %T@ %m\n' | sort); }
cp -a "$dir" "$work/before"
listing "$dir" >"$work/before.list"

status=0
timeout 60 "${SESSION[@]}" "$binary" >"$work/second.out" 2>&1 || status=$?
if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
    fail "second start: exit status $status, expected it to give up at once with a failure"
fi
grep -q "Ondrel is already running" "$work/second.out" || {
    cat "$work/second.out" >&2
    fail "second start did not say that Ondrel is already running"
}
# diff cannot compare sockets; the listing below covers the socket too.
diff -r --exclude=ondrel.socket "$work/before" "$dir" >&2 || fail "second start changed a file"
listing "$dir" | diff "$work/before.list" - >&2 || fail "second start touched the data directory"
kill -0 "$ONDREL_PID" 2>/dev/null || fail "the first instance ended"
echo "a second start leaves the running instance and its files alone"

stop_ondrel TERM
check_closed_cleanly "$home" TERM
