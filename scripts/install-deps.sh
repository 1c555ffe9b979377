#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Zumbrela need, and only
# those that are missing; packages named on the command line are added to the same install (one
# apt-get update for all). Needs: Debian 12; root, or sudo when something is missing.
# Usage: scripts/install-deps.sh [MORE_PACKAGE...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libssl-dev
  libdeflate-dev            # PNG image data inflated in one call
  libgtest-dev libgmock-dev libbenchmark-dev
  libgif-dev                # giflib: the benchmark's reference GIF decoder only
  fonts-noto-cjk
  qt6-translations-l10n     # Qt's own dialog texts in the user's language
  qt6-l10n-tools            # lrelease compiles the window's catalogues, lupdate checks them
  help2man lintian desktop-file-utils appstream dpkg-dev file  # the Debian package and its checks
  libjpeg-turbo-progs       # cjpeg: the reference the encoder is compared with
  clang libclang-rt-14-dev  # libFuzzer and the sanitizer runtimes
  xvfb xauth                # a display for machines that have none
  xdotool python3-xlib      # bench/window_ping.py drives the window and pings it
  at-spi2-core dbus-daemon python3-pyatspi  # tests/gui/atspi: the window on the AT-SPI bus
  openssl
  clang-format              # scripts/check-format.sh
  slurm-wlm munge parallel iproute2  # scripts/test-many-machines.sh: Slurm, GNU parallel, ss
)

scripts/install-missing.sh "${packages[@]}" "$@"
