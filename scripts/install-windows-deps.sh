#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows cross build and its tests under Wine need, on top
# of those of scripts/install-deps.sh (in one go with them), and only those that are missing.
# Needs: Debian 12; root, or sudo when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix  # the posix-thread compilers
  mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  libz-mingw-w64-dev        # zlib for libpng
  nasm                      # libjpeg-turbo's SIMD code
  dpkg-dev                  # apt-get source unpacks with dpkg-source
  debian-archive-keyring    # checks the private deb-src list
  libgtest-dev              # GoogleTest's sources, built for Windows
  wine64 wine               # runs the Windows programs and tests
  osslsigncode              # signs the programs, the installer and the stand-in updaters
  nsis                      # makes the installer (makensis, amd64-unicode stubs)
  imagemagick               # screenshots of the window and the installer (import, compare)
  locales                   # the zh_CN locale's sources, for the installer's Chinese pages
  xvfb xauth                # a display for the window's start
  xdotool                   # finds the started window by its caption
  unzip                     # unpacks the Windows zip into a fresh folder
)

scripts/install-deps.sh "${packages[@]}"
