#!/usr/bin/env bash
# Prints the four-part fixed file version (MAJOR.MINOR.BUILD.REVISION) of a Windows program's
# version block, as Windows' own file properties show it; fails when it has none.
# Usage: windows-file-version.sh FILE.exe   Needs: python3.
set -euo pipefail
python3 - "${1:?usage: scripts/windows-file-version.sh FILE.exe}" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
# The version resource opens with the key VS_VERSION_INFO (UTF-16), followed by its
# VS_FIXEDFILEINFO: a signature, the structure's version, then the file version. The signature
# alone may also occur in code (a program that reads version blocks compares against it).
key = "VS_VERSION_INFO".encode("utf-16-le")
at = -1
start = data.find(key)
while start >= 0 and at < 0:
    found = data.find(struct.pack("<I", 0xFEEF04BD), start, start + 64)
    at = found
    start = data.find(key, start + 1)
if at < 0:
    sys.exit(f"{sys.argv[1]}: no version block")
ms, ls = struct.unpack_from("<II", data, at + 8)
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
