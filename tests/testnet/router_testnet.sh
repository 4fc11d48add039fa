#!/usr/bin/env bash
# Starts the private router network of tools/i2p-testnet under a prefix of its
# own, runs the given test binary inside router r1's namespace, and takes the
# network down again. Skips (77) where the machine cannot run it.
# Usage: router_testnet.sh TEST_BINARY I2P_TESTNET_TOOL
set -uo pipefail
binary=$1
tool=$2
skip() {
    echo "SKIPPED: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces"
command -v ip >/dev/null || skip "needs iproute2"
command -v curl >/dev/null || skip "needs curl"
cache=${ONDREL_TESTNET_CACHE:-$HOME/.cache/ondrel-testnet}
[ -x "$cache/i2pd-2.56.0/i2pd" ] || skip "i2pd 2.56.0 is not built (tools/i2pd-build)"
[ -x /usr/sbin/i2pd ] || skip "Debian's i2pd 2.45.1 is not installed"
probe=ondtt-probe-$$
ip netns add "$probe" 2>/dev/null || skip "this machine allows no network namespaces"
ip netns del "$probe"

# Named after this process, so that two runs of the suite at once (two build
# trees, say) never take down each other's network. At most 12 characters:
# the links are named after it too.
export ONDREL_TESTNET_PREFIX=ondtt$$
ONDREL_TESTNET_STATE=$(mktemp -d /tmp/ondrel-testnet-test.XXXXXX)
export ONDREL_TESTNET_STATE
export ONDREL_TESTNET_TOOL=$tool
cleanup() {
    "$tool" down >/dev/null 2>&1
    rm -rf "$ONDREL_TESTNET_STATE"
}
trap cleanup EXIT

"$tool" down >/dev/null 2>&1
"$tool" up || exit 1
echo "sessions held after $("$tool" wait 90 || echo never) s"
ip netns exec "$ONDREL_TESTNET_PREFIX-r1" "$binary"
