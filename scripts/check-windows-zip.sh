#!/usr/bin/env bash
# Checks the Windows zip as a user would meet it: unpacked into a fresh folder whose name has
# Chinese and a space, with nothing of the build on Wine's DLL path, it holds what it should,
# zumbrela-batch.exe runs, and zumbrela.exe starts on a virtual display and shows its main
# window, found by its caption. Usage: check-windows-zip.sh ZIP [SCREENSHOT.png]
# Needs: unzip, binutils-mingw-w64 (objdump), Wine, Xvfb, xdotool, ImageMagick for the screenshot.
set -euo pipefail
# shellcheck source=scripts/lib-xvfb.sh
source "$(dirname "$0")/lib-xvfb.sh"
zip=${1:?usage: scripts/check-windows-zip.sh build/windows/zumbrela-VERSION-windows-x86_64.zip}
shot=${2:-}
[ -z "$shot" ] || shot=$(realpath -m "$shot")
# The window's caption in Simplified Chinese or in English: which one Wine's language gives
# (LANG=C.UTF-8 below) is Wine's matter; the start is what is checked here.
caption='(翠栎压图|Zumbrela)'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check-windows-zip: $*" >&2; failures=$((failures + 1)); }

folder="$work/新 文件夹"
mkdir -p "$folder"
unzip -q "$zip" -d "$folder"
top=$(find "$folder" -mindepth 1 -maxdepth 1 -type d)
[ -n "$top" ] && [ "$(echo "$top" | wc -l)" -eq 1 ] || { echo "check-windows-zip: no single top folder" >&2; exit 1; }

# ---- what the zip holds: both programs and what they load; no test program
for file in zumbrela.exe zumbrela-batch.exe qt.conf Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
  Qt6Network.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
  plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
  plugins/tls/qschannelbackend.dll; do
  [ -f "$top/$file" ] || fail "missing $file"
done
none_found "$top" -iname '*probe*' || fail "the test probe is in the zip"

# The programs' own imports must all be in the zip or in Windows itself. A program whose
# imports cannot be read (objdump failing, or listing none: every program imports KERNEL32)
# is a failure, not a pass.
for program in zumbrela.exe zumbrela-batch.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$top/$program" 2>&1 | awk '/DLL Name:/ {print $3}') ||
    imports=
  if ! grep -qix 'kernel32.dll' <<<"$imports"; then
    fail "the imports of $program could not be read"
    continue
  fi
  for dll in $imports; do
    case "${dll,,}" in
      qt6*.dll | libstdc++-6.dll | libgcc_s_seh-1.dll | libwinpthread-1.dll)
        [ -f "$top/$dll" ] || fail "$program needs $dll, which the zip lacks" ;;
    esac
  done
done

# ---- run from there, with a Wine that knows nothing of the build's folders
unset WINEPATH
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
export WINEPREFIX=${WINEPREFIX:-$work/wine}
wine=/usr/lib/wine/wine64
[ -d "$WINEPREFIX" ] || "$wine" wineboot --init >/dev/null 2>&1 || true

help=$("$wine" "$top/zumbrela-batch.exe" --help 2>&1) || fail "zumbrela-batch.exe --help failed: $help"
echo "$help" | grep -q -- "--quality" || fail "zumbrela-batch.exe printed no usage: $help"

# The window: Xvfb, then the caption appears within a minute or the start has failed.
program=
# Only what this script started is stopped: the Wine prefix may be shared with other runs.
trap 'kill $program 2>/dev/null || true; stop_xvfb; rm -rf "$work"' EXIT
start_xvfb "$work" || { echo "check-windows-zip: no virtual display" >&2; exit 1; }
cd "$work"
"$wine" "$top/zumbrela.exe" >"$work/zumbrela.log" 2>&1 &
program=$!
window=
wait_until 'window=$(window_named "^$caption\$"); [ -n "$window" ] || ! kill -0 "$program" 2>/dev/null' 60 || true
if [ -z "$window" ]; then
  fail "zumbrela.exe showed no window named $caption; its output:"
  cat "$work/zumbrela.log" >&2
else
  echo "zumbrela.exe shows its window \"$(xdotool getwindowname "$window")\"" \
    "($(xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}'))"
  if [ -n "$shot" ] && command -v import >/dev/null; then
    shot_settled root "$shot" >/dev/null || echo "check-windows-zip: no screenshot taken" >&2
  fi
fi
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true

if [ "$failures" -gt 0 ]; then
  echo "check-windows-zip: $failures problem(s)" >&2
  exit 1
fi
echo "check-windows-zip: sound"
