#!/usr/bin/env bash
# Times ours against libvips in one process (tools/peers/vips_peer.cpp) in
# the build the README builds: installs libvips (set-up --peers), builds
# the program into build/peers and runs it. Arguments go to the program
# (the number of runs, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh --peers
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B build/peers -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORAN_TESTS=OFF -DPIXORAN_PEERS=ON >/dev/null
cmake --build build/peers -j"$(nproc)" --target vips_peer >/dev/null
exec build/peers/tools/peers/vips_peer "$@"
