#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Zumbrela need, and only
# those that are missing. Needs root (or sudo) when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgif-dev                # giflib: the benchmark's reference GIF decoder only
  fonts-noto-cjk
  qt6-translations-l10n     # Qt's own dialog texts in the user's language
  help2man lintian desktop-file-utils appstream dpkg-dev file  # the Debian package and its checks
  libjpeg-turbo-progs       # cjpeg: the reference the encoder is compared with
  clang libclang-rt-14-dev  # libFuzzer and the sanitizer runtimes
  xvfb xauth                # a display for machines that have none
  openssl
  clang-format              # scripts/check-format.sh
  slurm-wlm munge parallel iproute2  # scripts/test-many-machines.sh: Slurm, GNU parallel, ss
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
