#!/usr/bin/env bash
# Shows the main window of the Linux program and of the Windows program (under Wine) on one
# virtual display and keeps them side by side, whole and the list's header enlarged, so every
# text of the window can be compared as the two systems draw it:
#   compare-windows-window.sh LINUX_ZUMBRELA WINDOWS_FOLDER OUT.png
# (WINDOWS_FOLDER holds zumbrela.exe with its DLLs and qt.conf, as the zip unpacks.) Writes
# OUT.png and OUT-header.png and prints both windows' sizes; fails when either shows no window.
# Needs: Xvfb, xdotool, ImageMagick (import, convert), Wine.
set -euo pipefail
# shellcheck source=scripts/lib-xvfb.sh
source "$(dirname "$0")/lib-xvfb.sh"
linux=$(realpath "${1:?usage: compare-windows-window.sh LINUX_ZUMBRELA WINDOWS_FOLDER OUT.png}")
windows=$(realpath "${2:?}")
out=$(realpath -m "${3:?}")
# The window's caption in Simplified Chinese or in English: which one Wine's language gives
# the program is Wine's (check-windows-zip.sh finds it the same way).
caption='(翠栎压图|Zumbrela)'
work=$(mktemp -d)
program=
trap 'kill $program 2>/dev/null || true; stop_xvfb; rm -rf "$work"' EXIT
start_xvfb "$work" || { echo "compare-windows-window: no virtual display" >&2; exit 1; }

# shoot NAME COMMAND...: starts the program, keeps its window as NAME.png, stops it.
shoot() {
  local name=$1 window=
  shift
  (cd "$work" && exec "$@") >"$work/$name.log" 2>&1 &
  program=$!
  wait_until 'window=$(window_named "^$caption\$"); [ -n "$window" ]' 60 || true
  if [ -z "$window" ]; then
    echo "compare-windows-window: the $name program showed no window:" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  shot_settled "$window" "$work/$name.png" >/dev/null ||
    { echo "compare-windows-window: the $name window never settled" >&2; exit 1; }
  echo "$name: $(xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}')"
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  program=
}
# Each program keeps config.ini beside itself; copies keep the build's folders untouched.
mkdir -p "$work/linux"
cp "$linux" "$work/linux/zumbrela"
shoot linux env QT_QPA_PLATFORM=xcb "$work/linux/zumbrela"
cp -a "$windows" "$work/windows"
export WINEPREFIX=${WINEPREFIX:-$work/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
# In Simplified Chinese, as the Linux window draws here: Wine takes its language from the
# host's locale, which is made here so that the machine needs none (as the installer's test).
mkdir -p "$work/locale"
localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" 2>/dev/null ||
  [ -d "$work/locale/zh_CN.UTF-8" ] ||
  { echo "compare-windows-window: the zh_CN.UTF-8 locale could not be made" >&2; exit 1; }
shoot wine env LOCPATH="$work/locale" LANG=zh_CN.UTF-8 /usr/lib/wine/wine64 \
  "$work/windows/zumbrela.exe"

convert "$work/linux.png" "$work/wine.png" -background black +append "$out"
# The list's header, where Wine once drew 大小（KB） in other glyphs, four times as large.
convert \( "$work/linux.png" -crop 260x26+750+0 +repage \) \( "$work/wine.png" -crop 260x26+750+0 +repage \) \
  -background black -append -scale 400% "${out%.png}-header.png"
echo "compare-windows-window: $out, ${out%.png}-header.png"
