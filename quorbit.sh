#!/usr/bin/env bash
# Sets up, builds and runs Brakvoll Quorbit on Debian 12.
#   ./quorbit.sh play   installs what is missing, builds the standalone instrument and opens it
#   ./quorbit.sh test   installs what is missing, builds everything and runs every test
#   ./quorbit.sh install  builds the plug-ins if needed and copies them, with the factory sounds, into
#                         ~/.vst3, ~/.lv2 and ~/.vst3/presets/Brakvoll/Brakvoll Quorbit
set -euo pipefail
cd "$(dirname "$0")"

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source lv2-dev libjack-jackd2-dev fonts-dejavu-core
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool imagemagick
    lilv-utils jalv jackd2 liblilv-dev sox fonts-roboto-unhinted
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

# Copies the VST3 and LV2 bundles and the factory sounds into the user's plug-in folders. Each bundle is
# replaced as a whole; in the preset folder only the factory files are written, so presets the user saved
# there stay. Nothing outside these folders is touched. QUORBIT_BUILD_DIR names another build folder.
install_plugins() {
    local build_dir="${QUORBIT_BUILD_DIR:-build}"
    if [ ! -f "$build_dir/CMakeCache.txt" ]; then
        cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORBIT_BUILD_TESTS=OFF
    fi
    cmake --build "$build_dir" -j"$(nproc)" --target Quorbit_VST3 QuorbitPresets

    local config
    config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
    local artefacts="$build_dir/Quorbit_artefacts/${config:-Release}"
    local vst3="$HOME/.vst3" lv2="$HOME/.lv2"
    local presets="$vst3/presets/Brakvoll/Brakvoll Quorbit"

    mkdir -p "$vst3" "$lv2" "$presets"
    rm -rf "$vst3/Brakvoll Quorbit.vst3" "$lv2/Brakvoll Quorbit.lv2"
    cp -R "$artefacts/VST3/Brakvoll Quorbit.vst3" "$vst3/"
    cp -R "$artefacts/LV2/Brakvoll Quorbit.lv2" "$lv2/"
    cp "$artefacts/Presets/"*.vstpreset "$artefacts/Presets/"*.quorbit "$presets/"

    local count
    count=$(find "$artefacts/Presets" -name '*.vstpreset' | wc -l)
    echo "Installed Brakvoll Quorbit:"
    printf '  %-30s %s\n' "VST3 plug-in" "$vst3/Brakvoll Quorbit.vst3" \
        "LV2 plug-in with $count presets" "$lv2/Brakvoll Quorbit.lv2" \
        "$count VST3 presets" "$presets/*.vstpreset" \
        "$count standalone sound files" "$presets/*.quorbit"
    echo "  (the standalone opens its sound files with Options > Load a saved state...)"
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
    install)
        install_missing
        install_plugins
        ;;
    *)
        echo "usage: $0 play|test|install" >&2
        exit 2
        ;;
esac
