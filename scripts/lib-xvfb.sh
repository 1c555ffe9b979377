# A virtual display for the scripts that show a window (sourced, not run):
#   start_xvfb DIR  starts Xvfb on a display number no other server holds, as the server itself
#                   reports it, exports DISPLAY, and keeps the server's process id in $xvfb;
#                   its log goes to DIR/xvfb.log. Returns 1 when no server came up in 5 seconds.
#   stop_xvfb       stops that server, by its process id, and only that one.
#   window_named PATTERN  the id of the first window whose name matches PATTERN (xdotool's
#                   regular expression), empty when there is none
#   shot_settled WINDOW FILE [DIFFERENT_FROM]  saves WINDOW ("root" for the whole screen) as
#                   FILE once two looks in a row agree (it has finished drawing), and, given
#                   DIFFERENT_FROM (a digest shot_settled printed before), only once it differs
#                   from that; prints the digest of what it saved. Returns 1 after 20 seconds.
# Needs: Xvfb (xvfb), xdotool for window_named, ImageMagick's import for shot_settled.
# shellcheck shell=bash

# shellcheck source=scripts/lib-wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib-wait.sh"

xvfb=

start_xvfb() {
  local dir=$1
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  if ! wait_until '[ -s "$dir/display" ]' 5; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    stop_xvfb
    return 1
  fi
  DISPLAY=:$(cat "$dir/display")
  export DISPLAY
}

stop_xvfb() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=
  fi
}

window_named() {
  local found
  found=$(xdotool search --name "$1" 2>/dev/null) || true
  printf '%s\n' "${found%%$'\n'*}"
}

shot_settled() {
  local window=$1 file=$2 before=${3:-} last='' now=''
  look() { import -silent -window "$window" -depth 8 rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
  # shellcheck disable=SC2016
  wait_until 'now=$(look); [ "$now" = "$last" ] && [ "$now" != "$before" ] || { last=$now; false; }' 20 ||
    return 1
  import -silent -window "$window" "$file"
  echo "$now"
}
