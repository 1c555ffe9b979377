# A virtual display for the scripts that show a window (sourced, not run):
#   start_xvfb DIR  starts Xvfb on a display number no other server holds, as the server itself
#                   reports it, exports DISPLAY, and keeps the server's process id in $xvfb;
#                   its log goes to DIR/xvfb.log. Returns 1 when no server came up in 5 seconds.
#   stop_xvfb       stops that server, by its process id, and only that one.
# Needs: Xvfb (xvfb).
# shellcheck shell=bash

xvfb=

start_xvfb() {
  local dir=$1
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 50); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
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
