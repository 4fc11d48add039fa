# Runs the real ondrel program the way a desktop session would, but headless:
# offscreen, with a temporary HOME and a fake `ss` first on PATH so that no real
# socket table is read. Sourced by the check scripts in this folder.
# shellcheck shell=bash

# The seven files every close writes, relative to the data directory.
STORE_FILES=(
    config.json
    data/peers.json
    data/runtime_state.json
    data/blocklist.json
    data/policies.json
    data/connection_history.json
    data/resolved_names.json
)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

data_dir() { echo "$1/.local/share/ondrel"; }

# prepare_session HOME: puts the fake ss in HOME/bin and sets SESSION to the
# command prefix of a start. SIGHUP and SIGINT start at their defaults even when
# this script inherited them ignored (nohup, or a background job of a shell
# without job control).
prepare_session() {
    local home=$1
    mkdir -p "$home/bin"
    printf '%s\n' '#!/bin/sh' \
        "echo 'tcp   ESTAB 0 0 192.168.1.10:45000 203.0.113.9:12345 users:((\"java\",pid=4242,fd=101))'" \
        >"$home/bin/ss"
    chmod +x "$home/bin/ss"
    SESSION=(env --default-signal=HUP --default-signal=INT HOME="$home" PATH="$home/bin:$PATH"
        QT_QPA_PLATFORM=offscreen)
}

# start_ondrel BINARY HOME: starts the program in the background (env execs
# it, so ONDREL_PID is the program itself).
start_ondrel() {
    prepare_session "$2"
    "${SESSION[@]}" "$1" >"$2/ondrel.out" 2>&1 &
    ONDREL_PID=$!
}

# wait_for_store HOME [SECONDS]: waits until start-up has written the seven store
# files, which it does once the window is built (and the signal handlers are in
# place); 30 s unless SECONDS says otherwise.
wait_for_store() {
    local dir file seconds=${2:-30}
    dir=$(data_dir "$1")
    for _ in $(seq $((seconds * 10))); do
        local missing=0
        for file in "${STORE_FILES[@]}"; do
            [ -f "$dir/$file" ] || missing=1
        done
        [ "$missing" -eq 0 ] && return 0
        kill -0 "$ONDREL_PID" 2>/dev/null || {
            cat "$1/ondrel.out" >&2
            fail "ondrel ended during start-up"
        }
        sleep 0.1
    done
    fail "ondrel did not write its store files within $seconds s"
}

# remove_store HOME: deletes the store files, so that finding them again proves
# that closing wrote them.
remove_store() {
    local dir file
    dir=$(data_dir "$1")
    for file in "${STORE_FILES[@]}"; do
        rm -f "$dir/$file"
    done
}

# stop_ondrel SIGNAL: sends the signal and waits up to 30 s for the program to
# end; sets ONDREL_STATUS to its exit status.
stop_ondrel() {
    kill -s "$1" "$ONDREL_PID"
    for _ in $(seq 300); do
        kill -0 "$ONDREL_PID" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$ONDREL_PID" 2>/dev/null; then
        kill -s KILL "$ONDREL_PID"
        fail "ondrel did not end within 30 s of SIG$1"
    fi
    ONDREL_STATUS=0
    wait "$ONDREL_PID" || ONDREL_STATUS=$?
}

# check_closed_cleanly HOME SIGNAL: the program exited 0 after the signal and
# wrote every store file on its way out.
check_closed_cleanly() {
    local home=$1 signal=$2 dir file
    dir=$(data_dir "$home")
    if [ "$ONDREL_STATUS" -ne 0 ]; then
        cat "$home/ondrel.out" >&2
        fail "SIG$signal: exit status $ONDREL_STATUS, expected 0"
    fi
    for file in "${STORE_FILES[@]}"; do
        [ -s "$dir/$file" ] || fail "SIG$signal: $file was not written on close"
    done
    grep -q '"theme"' "$dir/config.json" || fail "SIG$signal: config.json has no theme"
}
