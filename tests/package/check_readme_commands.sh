#!/usr/bin/env bash
# Runs the README's commands the way a new user types them, from the top of the
# tree, so that no path they name can drift unnoticed: ./scripts/run starts the
# program and closes cleanly on SIGTERM, a second ./scripts/run starts without
# rebuilding anything, and every other command that names a built file finds
# it. ./scripts/test runs this after the test suite, on its Release build in
# build/.
set -euo pipefail
source "$(dirname "$0")/ondrel_session.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'kill -s KILL "${ONDREL_PID:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

# run_readme_run HOME SECONDS: "./scripts/run" exactly as the README gives it,
# offscreen over HOME; waits up to SECONDS for start-up (a first run may have a
# build to do), closes it with SIGTERM and checks that it exited 0 with every
# store file whole: the program's own reader sets none of them aside.
run_readme_run() {
    local home=$1 seconds=$2
    mkdir -p "$home"
    prepare_session "$home"
    "${SESSION[@]}" ./scripts/run >"$home/ondrel.out" 2>&1 &
    ONDREL_PID=$!
    wait_for_store "$home" "$seconds"
    stop_ondrel TERM
    check_closed_cleanly "$home" TERM
    "${SESSION[@]}" build/bin/ondrel-cycle --cycles 0 >"$home/check.out"
    if grep -q "Set aside" "$home/check.out"; then
        cat "$home/check.out" >&2
        fail "./scripts/run left a store file that cannot be read"
    fi
}

run_readme_run "$work/first" 3600
built=$(stat -c %y build/bin/ondrel)
# ./scripts/run builds the program alone: a changed test or benchmark waits
# for ./scripts/test.
touch tests/scan/command_test.cpp bench/bench_scanner.cpp
run_readme_run "$work/second" 60
grep -q "ninja: no work to do" "$work/second/ondrel.out" || {
    cat "$work/second/ondrel.out" >&2
    fail "a second ./scripts/run built something again, or built more than the program"
}
[ "$(stat -c %y build/bin/ondrel)" = "$built" ] || fail "a second ./scripts/run rebuilt ondrel"
echo "./scripts/run starts Ondrel without building tests, and a second run starts it without rebuilding"

# The reliability check the README gives, with a few kills.
ONDREL_CRASH_KILLS=2 build/bin/test_app --gtest_filter='CrashConsistency*' >"$work/crash.out" || {
    cat "$work/crash.out" >&2
    fail "the README's crash test command failed"
}

# Every benchmark the README's loop runs is there and starts.
benchmarks=(build/bin/bench_*)
[ -x "${benchmarks[0]}" ] || fail "no benchmark in build/bin/"
for b in "${benchmarks[@]}"; do
    QT_QPA_PLATFORM=offscreen "$b" --benchmark_list_tests >/dev/null || fail "$b does not start"
done
QT_QPA_PLATFORM=offscreen build/bin/bench_ui_connection_table --benchmark_list_tests >/dev/null ||
    fail "build/bin/bench_ui_connection_table does not start"
CYCLES=2 SOCKETS=100 bench/cycle_bench.sh build 1000 >"$work/cycle_bench.out" || {
    cat "$work/cycle_bench.out" >&2
    fail "bench/cycle_bench.sh failed"
}

./scripts/screenshots >"$work/screenshots.out" 2>&1 || {
    cat "$work/screenshots.out" >&2
    fail "./scripts/screenshots failed"
}
ls build/screenshots/*.png >/dev/null || fail "./scripts/screenshots drew nothing"

./scripts/package >"$work/package.out" 2>&1 || {
    cat "$work/package.out" >&2
    fail "./scripts/package failed"
}
[ -f "build-package/ondrel_1.1.0_$(dpkg --print-architecture).deb" ] ||
    fail "./scripts/package made no build-package/ondrel_1.1.0_$(dpkg --print-architecture).deb"

cmake --install build --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/ondrel" ] || fail "cmake --install build installed no bin/ondrel"
echo "every README command that names a built file finds it"
