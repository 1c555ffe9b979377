#!/usr/bin/env bash
# Installs what is missing, builds the release preset's program and starts it, under a virtual
# X server (xvfb-run) when no display is found.
# Needs: Debian 12; root, or sudo when a package is missing (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zumbrela zumbrela-batch
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Zumbrela under a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" build/release/src/zumbrela
fi
exec build/release/src/zumbrela
