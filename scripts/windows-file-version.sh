#!/usr/bin/env bash
# Prints the four-part fixed file version (MAJOR.MINOR.BUILD.REVISION) of a Windows program's
# version block, as Windows' own file properties show it; fails when it has none.
# Usage: windows-file-version.sh FILE.exe   Needs: python3.
set -euo pipefail
python3 - "${1:?usage: scripts/windows-file-version.sh FILE.exe}" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
# VS_FIXEDFILEINFO opens with its signature; the file version follows its structure version.
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit(f"{sys.argv[1]}: no version block")
ms, ls = struct.unpack_from("<II", data, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
