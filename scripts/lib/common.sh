# Shared by the scripts in this folder: the package list and the build step.
# shellcheck shell=bash

ONDREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# qt6-charts-dev needs the OpenGL module's CMake files, which qt6-base-dev
# only recommends.
ONDREL_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqt6svg6 libboost-json1.81-dev
    libloc-dev libloc-database
    libnftables-dev nftables
    libcurl4-openssl-dev libxml2-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    iproute2 net-tools procps fonts-dejavu-core
    dbus python3-dbusmock xvfb xauth
    appstream desktop-file-utils
)

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs whichever of the given packages are missing; apt-get update runs once,
# and only when something has to be installed.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing missing packages: ${missing[*]}"
        as_root apt-get update
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# Debian's i2pd (and curl), for the private router network that a test starts
# in network namespaces. The router must never run on the machine itself:
# policy-rc.d keeps the package from starting its service, which is then
# disabled for later boots as well.
ensure_test_routers() {
    if dpkg-query -W -f='${Status}' i2pd 2>/dev/null | grep -q "install ok installed"; then
        ensure_packages curl
        return 0
    fi
    local policy=/usr/sbin/policy-rc.d
    local own_policy=false
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null
        as_root chmod +x "$policy"
        own_policy=true
    fi
    ensure_packages i2pd curl
    if [ "$own_policy" = true ]; then
        as_root rm -f "$policy"
    fi
    if command -v systemctl >/dev/null; then
        as_root systemctl disable i2pd >/dev/null 2>&1 || true
    fi
}

# configure BUILD_DIR [extra cmake arguments...]
configure() {
    local dir=$1
    shift
    local launcher=()
    # A compiler cache makes repeated builds (and the several builds of CI) cheap.
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$ONDREL_ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@"
}

# build BUILD_DIR [targets...]: the given targets, or every one.
build() {
    local dir=$1
    shift
    local targets=()
    if [ $# -gt 0 ]; then
        targets=(--target "$@")
    fi
    cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}

# configure_and_build BUILD_DIR [extra cmake arguments...]: every target.
configure_and_build() {
    configure "$@"
    build "$1"
}
