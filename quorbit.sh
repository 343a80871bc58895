#!/usr/bin/env bash
# Sets up, builds and runs Brakvoll Quorbit on Debian 12.
#   ./quorbit.sh play   installs what is missing, builds the standalone instrument and opens it
#   ./quorbit.sh test   installs what is missing, builds everything and runs every test
set -euo pipefail
cd "$(dirname "$0")"

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source lv2-dev libjack-jackd2-dev fonts-dejavu-core
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool imagemagick
    lilv-utils jalv jackd2 fonts-dejavu-extra
)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build build -j"$(nproc)"
}

case "${1:-}" in
    play)
        install_missing
        build -DQUORBIT_BUILD_TESTS=OFF
        exec "build/Quorbit_artefacts/Release/Standalone/Brakvoll Quorbit"
        ;;
    test)
        install_missing
        build -DQUORBIT_BUILD_TESTS=ON
        xvfb-run -a -s "-screen 0 1920x1200x24" ctest --test-dir build --output-on-failure
        ;;
    *)
        echo "usage: $0 play|test" >&2
        exit 2
        ;;
esac
