#!/usr/bin/env bash
# Installs the peer LV2 synthesisers and lilv, builds the instrument's LV2 bundle and the lilv host,
# and prints the real-time factors of the instrument and its peers on the same chord pattern.
#   bench/lv2/run_peers.sh [--seconds S] [--rounds N] [--block B] [--rate R]
# Without --block it prints the table at 32- and at 256-sample blocks.
set -euo pipefail
cd "$(dirname "$0")/../.."

packages=(liblilv-dev lv2-dev pkg-config mda-lv2 zynaddsubfx-lv2 synthv1-lv2)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORBIT_BUILD_TESTS=ON > /dev/null
cmake --build build -j"$(nproc)" --target quorbit_lv2_peers Quorbit_LV2

# Unless a block size is given, the table is made at the 32-sample blocks a player sets for low latency
# and at 256.
bundle="build/Quorbit_artefacts/Release/LV2/Brakvoll Quorbit.lv2"
case " $* " in
    *" --block "*) exec build/bench/quorbit_lv2_peers "$bundle" "$@" ;;
esac
for block in 32 256; do
    echo "== $block-sample blocks"
    build/bench/quorbit_lv2_peers "$bundle" --block "$block" "$@"
done
