#!/usr/bin/env bash
# Installs those of the Debian packages named on the command line that are not installed yet,
# with one apt-get update and one apt-get install, and does nothing when all are there. Shared
# by scripts/install-deps.sh and scripts/install-windows-deps.sh.
# Needs: Debian (dpkg-query, apt-get); root, or sudo when something is missing.
# Usage: scripts/install-missing.sh PACKAGE...
set -euo pipefail

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# Through env: sudo clears the environment, and apt must never stop to ask.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
