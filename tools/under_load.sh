#!/usr/bin/env bash
# under_load.sh COMMAND [ARG...]: runs the command with a CPU-bound load of
# twice the cores beside it (LOAD_PROCS overrides the count), so a test that
# leans on how fast its threads are scheduled fails here rather than on a
# busy machine later. The load goes when the command ends, however it ends
# (an interrupt or a kill of this script too); the command's status is
# this script's.
set -euo pipefail
procs=${LOAD_PROCS:-$(( 2 * $(nproc) ))}
pids=()
cmd=""
stop() {
  local p
  [ -z "$cmd" ] || kill "$cmd" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq "$procs"); do
  ( trap - EXIT INT TERM; while :; do :; done ) &
  pids+=($!)
done
"$@" &
cmd=$!
rc=0
wait "$cmd" || rc=$?
cmd=""
exit "$rc"
