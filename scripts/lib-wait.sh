# Waiting on a condition rather than for a fixed time, for the scripts that drive servers and
# windows (sourced, not run):
#   wait_until CONDITION SECONDS  evaluates CONDITION (a command line, given in single quotes so
#                                 that it is expanded afresh each time) every 0.2 s until it
#                                 succeeds, and once more when SECONDS have passed; returns 0 as
#                                 soon as it holds, 1 if it never did. Its output is left alone.
#   none_found FOLDER FIND-TEST...  succeeds when `find FOLDER FIND-TEST...` runs to its end and
#                                 names nothing: a find that fails is a failure, not a pass (a
#                                 `find | grep -q .` under pipefail can pass when find dies of
#                                 SIGPIPE).
# shellcheck shell=bash

wait_until() {
  local condition=$1 seconds=$2 deadline
  deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if eval "$condition"; then return 0; fi
    sleep 0.2
  done
  eval "$condition"
}

none_found() {
  local folder=$1 found
  shift
  found=$(find "$folder" "$@" -print) || return 1
  [ -z "$found" ]
}
