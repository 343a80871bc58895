#!/usr/bin/env bash
# Sets up, builds and runs Brakvoll Quorbit on Debian 12.
#   ./quorbit.sh play   installs what is missing, builds the standalone instrument and opens it
#   ./quorbit.sh test   installs what is missing, builds everything and runs every test, then builds the
#                       tests with clang under ASan and UBSan and runs them, fuzzes the state loader
#                       for a few minutes, and runs the editor tests under TSan; under both sanitizers
#                       the LV2 plug-in is also driven through lilv by the host stress test
#   ./quorbit.sh install  builds the plug-ins if needed and copies them, with the factory sounds, into
#                         ~/.vst3, ~/.lv2 and ~/.vst3/presets/Brakvoll/Brakvoll Quorbit, and the
#                         renderer quorbit-render into ~/.local/bin
set -euo pipefail
cd "$(dirname "$0")"

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source lv2-dev libjack-jackd2-dev fonts-dejavu-core
    libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
    xvfb xauth xdotool imagemagick
    lilv-utils jalv jackd2 liblilv-dev libebur128-dev sox fonts-roboto-unhinted
    clang libclang-rt-dev llvm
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

# Copies the VST3 and LV2 bundles and the factory sounds into the user's plug-in folders, and the renderer
# into ~/.local/bin. Each bundle is replaced as a whole; in the preset folder only the factory files are
# written, so presets the user saved there stay. Nothing outside these folders is touched.
# QUORBIT_BUILD_DIR names another build folder.
install_plugins() {
    local build_dir="${QUORBIT_BUILD_DIR:-build}"
    if [ ! -f "$build_dir/CMakeCache.txt" ]; then
        cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORBIT_BUILD_TESTS=OFF
    fi
    cmake --build "$build_dir" -j"$(nproc)" --target Quorbit_VST3 QuorbitPresets quorbit-render

    local config
    config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
    local artefacts="$build_dir/Quorbit_artefacts/${config:-Release}"
    local vst3="$HOME/.vst3" lv2="$HOME/.lv2" bin="$HOME/.local/bin"
    local presets="$vst3/presets/Brakvoll/Brakvoll Quorbit"

    mkdir -p "$vst3" "$lv2" "$presets" "$bin"
    rm -rf "$vst3/Brakvoll Quorbit.vst3" "$lv2/Brakvoll Quorbit.lv2"
    cp -R "$artefacts/VST3/Brakvoll Quorbit.vst3" "$vst3/"
    cp -R "$artefacts/LV2/Brakvoll Quorbit.lv2" "$lv2/"
    cp "$artefacts/Presets/"*.vstpreset "$artefacts/Presets/"*.quorbit "$presets/"
    cp "$build_dir/tools/quorbit-render" "$bin/quorbit-render.new"
    mv -f "$bin/quorbit-render.new" "$bin/quorbit-render"

    local count
    count=$(find "$artefacts/Presets" -name '*.vstpreset' | wc -l)
    echo "Installed Brakvoll Quorbit:"
    printf '  %-30s %s\n' "VST3 plug-in" "$vst3/Brakvoll Quorbit.vst3" \
        "LV2 plug-in with $count presets" "$lv2/Brakvoll Quorbit.lv2" \
        "$count VST3 presets" "$presets/*.vstpreset" \
        "$count standalone sound files" "$presets/*.quorbit" \
        "the renderer" "$bin/quorbit-render"
    echo "  (the standalone opens its sound files with Options > Load a saved state...)"
    case ":$PATH:" in
        *":$bin:"*) ;;
        *) echo "  ($bin is not on your PATH: add it to run quorbit-render by its name)" ;;
    esac
}

# The sanitizer jobs build with clang, in build dirs of their own, only the programs they run.
sanitizer_build() {
    local dir=$1 sanitizers=$2
    shift 2
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
        -DQUORBIT_BUILD_TESTS=ON -DQUORBIT_SANITIZERS="$sanitizers" "$@"
}

# Every finding ends the program with a non-zero exit.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp"

gui() { xvfb-run -a -s "-screen 0 1920x1200x24" "$@"; }

release_job() {
    build -DQUORBIT_BUILD_TESTS=ON
    gui ctest --test-dir build --output-on-failure
}

# The LV2 plug-in of a sanitizer build, driven through lilv by the stress host of the same build: the
# fixed host cases, then the random host patterns for QUORBIT_STRESS_SECONDS (60 by default).
lv2_stress() {
    local dir=$1 bundle
    bundle=$(find "$dir/Quorbit_artefacts" -type d -name 'Brakvoll Quorbit.lv2' | head -n 1)
    "$dir/tests/quorbit_lv2_stress" "$bundle" checks
    "$dir/tests/quorbit_lv2_stress" "$bundle" stress "${QUORBIT_STRESS_SECONDS:-60}" "$(date +%s)"
}

asan_job() {
    sanitizer_build build-asan address,undefined -DQUORBIT_BUILD_FUZZER=ON
    cmake --build build-asan -j"$(nproc)" --target quorbit_tests quorbit_state_fuzz quorbit_lv2_stress QuorbitPresets
    # Every GoogleTest program, one per area of the source tree.
    local suite
    for suite in build-asan/tests/quorbit_*_tests; do
        gui "$suite"
    done
    lv2_stress build-asan
}

fuzz_job() {
    # New finds go to a scratch directory; the corpus in the repository is only read.
    local scratch
    scratch=$(mktemp -d)
    # A finding is written under build-asan/fuzz-findings, never into the working tree.
    mkdir -p build-asan/fuzz-findings
    build-asan/tests/fuzz/quorbit_state_fuzz -dict=tests/fuzz/state.dict -max_total_time="${QUORBIT_FUZZ_SECONDS:-180}" \
        -timeout=10 -max_len=16384 -print_final_stats=1 -artifact_prefix=build-asan/fuzz-findings/ "$scratch" tests/fuzz/corpus
    rm -rf "$scratch"
}

tsan_job() {
    sanitizer_build build-tsan thread
    cmake --build build-tsan -j"$(nproc)" --target quorbit_tests quorbit_lv2_stress QuorbitPresets
    # The programs labelled threads: the editor's and panel's, and the processor's lifetime and host faults.
    gui ctest --test-dir build-tsan -L threads --output-on-failure
    lv2_stress build-tsan
}

# Runs one job with its own stop-on-error, prints its wall time, and passes its exit status on.
job() {
    local name=$1 start=$SECONDS status=0
    echo "=== $name"
    set +e
    (set -e; "$2")
    status=$?
    set -e
    echo "=== $name: $((SECONDS - start)) s, $([ $status -eq 0 ] && echo passed || echo FAILED)"
    return $status
}

case "${1:-}" in
    play)
        install_missing
        build -DQUORBIT_BUILD_TESTS=OFF
        exec "build/Quorbit_artefacts/Release/Standalone/Brakvoll Quorbit"
        ;;
    test)
        install_missing
        start=$SECONDS
        job "Release build and tests" release_job
        job "ASan and UBSan build and tests" asan_job
        job "State loader fuzzing" fuzz_job
        job "TSan editor, processor and LV2 host tests" tsan_job
        echo "=== all jobs: $((SECONDS - start)) s"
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
