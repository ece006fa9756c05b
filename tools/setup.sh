#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and fuzzes with.
# Idempotent: installs only what is missing.
#
# --peers also installs what the tools/*_peers.sh scripts time ours against:
# libvips's library for the in-process peer programs (tools/vips_peer.sh,
# tools/workload_peers.sh), which alone link it (never the libraries).
# Neither the default set-up nor CI installs it.
# ImageMagick and libvips's command line are test references (the TIFF
# tests' L*a*b* and other programs' pages), installed by default.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libdeflate-dev libopenjp2-7-dev
  libopenjp2-tools poppler-utils ghostscript qpdf
  fonts-noto-cjk xvfb xauth adwaita-icon-theme qt6-translations-l10n
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev clang-format
  netpbm libtiff-tools libtiff-dev imagemagick libvips-tools
  libgif-dev giflib-tools
  libcurl4-openssl-dev
  ccache
)

if [ "${1:-}" = "--peers" ]; then
  PACKAGES+=(libvips-dev time bc)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
