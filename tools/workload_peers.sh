#!/usr/bin/env bash
# The whole-program run (load a 6000 x 4000 JPEG, crop, Lanczos3 to
# 1500 x 1000, save at q75) timed against libvips's C API in one program
# (tools/peers/workload_peer.cpp, which says how each side is measured), in
# the build the README builds: installs libvips (set-up --peers), builds the
# program into build/peers and runs it. Arguments go to the program (runs
# at 24 MP, default 5; runs at 384 MP, default 3, 0 skips).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh --peers
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B build/peers -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORAN_TESTS=OFF -DPIXORAN_PEERS=ON >/dev/null
cmake --build build/peers -j"$(nproc)" --target workload_peer >/dev/null
exec build/peers/tools/peers/workload_peer "$@"
