#!/usr/bin/env bash
# "./kuvo run" beside a program that already runs in the prefix: when the run ends, that
# program still runs, so the run neither booted the prefix again nor ended its wineserver.
# The loader (KUVO_WINE) and the prefix (WINEPREFIX) come from the test's environment, which
# the runtime fixture's tests get (cmake/KuvoTestRuntime.cmake).
#   kuvo_run_check.sh KUVO_SCRIPT BUILD_ROOT   (BUILD_ROOT holds x86_64/bin)
set -u
KUVO=$1
BUILD_ROOT=$2
SIM=$BUILD_ROOT/x86_64/bin/kuvosim.exe
NAME=kuvo-runcheck-$$

fail() { echo "FAIL: $*"; exit 1; }
[ -n "${KUVO_WINE:-}" ] && [ -n "${WINEPREFIX:-}" ] || fail "run this through ctest (KUVO_WINE, WINEPREFIX)"

ctl() { "$KUVO_WINE" "$SIM" ctl "$NAME" "$@" </dev/null 2>/dev/null; }

"$KUVO_WINE" "$SIM" --name "$NAME" --devices 0 </dev/null >/dev/null 2>&1 &
PID=$!
cleanup() {
  ctl quit >/dev/null
  for _ in $(seq 1 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
  kill "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
}
trap cleanup EXIT

for _ in $(seq 1 150); do ctl state >/dev/null && break; sleep 0.2; done
ctl state >/dev/null || fail "the simulator beside the run did not start"

answer=$(KUVO_BUILD=$BUILD_ROOT KUVO_PREFIX=$WINEPREFIX "$KUVO" run kuvosim.exe ctl "$NAME" state </dev/null 2>&1)
case "$answer" in
  *"ok state="*) ;;
  *) fail "./kuvo run did not reach the simulator: $answer" ;;
esac

kill -0 "$PID" 2>/dev/null || fail "the simulator ended with ./kuvo run"
ctl state >/dev/null || fail "the simulator no longer answers after ./kuvo run"
echo "ok: the program beside ./kuvo run still runs"
