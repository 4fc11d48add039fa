# Shared by the scripts in this folder: the package list and the build step.
# shellcheck shell=bash

ONDREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# qt6-charts-dev needs the OpenGL module's CMake files, which qt6-base-dev
# only recommends.
ONDREL_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqt6svg6 libboost-json1.81-dev
    libloc-dev libloc-database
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
