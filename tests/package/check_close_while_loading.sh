#!/usr/bin/env bash
# A termination signal that comes while a large store still loads ends the
# program with status 0 and leaves every file of the store as it was: nothing
# half-loaded is written, nothing is set aside, no journal is begun.
# Usage: check_close_while_loading.sh PATH_TO_ONDREL PATH_TO_ONDREL_SEED
set -euo pipefail
source "$(dirname "$0")/ondrel_session.sh"

binary=$1
seed=$2
work=$(mktemp -d)
trap 'kill -s KILL "${ONDREL_PID:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

home="$work/home"
"$seed" "$home" "$work/ss.txt" --history 100000 --peers 10000 --events 2000 --ss-lines 10
dir=$(data_dir "$home")
cp -a "$dir" "$work/before"

start_ondrel "$binary" "$home"
# The socket for a second start is made once the store has begun to load,
# just before the window is built.
for _ in $(seq 500); do
    [ -S "$dir/ondrel.socket" ] && break
    kill -0 "$ONDREL_PID" 2>/dev/null || {
        cat "$home/ondrel.out" >&2
        fail "ondrel ended during start-up"
    }
    sleep 0.01
done
[ -S "$dir/ondrel.socket" ] || fail "ondrel did not listen within 5 s"
stop_ondrel TERM
if [ "$ONDREL_STATUS" -ne 0 ]; then
    cat "$home/ondrel.out" >&2
    fail "exit status $ONDREL_STATUS after SIGTERM while loading, expected 0"
fi
# The instance's lock and socket are its own; everything else is the store.
diff -r --exclude=ondrel.socket --exclude=ondrel.lock "$work/before" "$dir" >&2 ||
    fail "SIGTERM while loading changed the store"
echo "SIGTERM while loading ends the program and leaves the store as it was"
