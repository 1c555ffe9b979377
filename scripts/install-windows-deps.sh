#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows cross build and its tests under Wine need, on top
# of scripts/install-deps.sh, and only those that are missing. Needs root (or sudo) then.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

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

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
