#!/usr/bin/env bash
# The Wine runtime that the tests and the programs run in: a private Xvfb, the project's own
# prefix with one booted wineserver, and the desktop keeper. CTest starts it as a fixture
# (FIXTURES_SETUP) and stops it as another (FIXTURES_CLEANUP), which are separate processes:
# what a start began is written into STATE, and a stop ends exactly that, by process id.
# Whatever was already running (a display, the prefix's server) is joined and left running.
#
#   ctest-runtime.sh start STATE --root BUILD_ROOT --prefix PREFIX [--display N|auto]
#                    [--screen WxHxD] [--wine LOADER] [--keeper KUVOSIM_EXE]
#   ctest-runtime.sh stop STATE
#
# After a start, STATE/display holds the DISPLAY to use. The services of a boot write their
# standard error to BUILD_ROOT/wine-services.log (the soak run reads a service's crash there).
set -uo pipefail

log() { echo "ctest-runtime: $*" >&2; }

# Debian's wine64 package keeps its loader off the PATH.
find_loader() {
  local loader
  loader=$(dpkg -L wine64 2>/dev/null | grep -E '/wine64$' | head -n1)
  [ -x "$loader" ] || loader=$(command -v wine64)
  echo "$loader"
}

find_wineserver() {
  local server
  server=$(dpkg -L wine64 2>/dev/null | grep -E '/wineserver(64)?$' | head -n1)
  [ -x "$server" ] || server=$(command -v wineserver)
  echo "$server"
}

# Whether the prefix's wineserver runs. Wine keeps a server's socket in a folder
# server-<dev>-<inode> (of the prefix, in hex): upstream under /tmp/.wine-<uid>/, Debian's
# Wine in a folder it makes with mkdtemp, /tmp/wine-XXXXXX/. A socket can outlive a killed
# server, so its presence is only the quick answer "none"; then Wine itself is asked:
# "wineserver -w" finds the server as every Wine program does and waits while it runs
# (it returns at once when none holds the prefix's lock).
server_running() {
  [ -d "$WINEPREFIX" ] || return 1
  local id dir found=0
  id=$(stat -c '%d %i' "$WINEPREFIX" | awk '{printf "%x-%x", $1, $2}')
  for dir in "/tmp/.wine-$(id -u)/server-$id" "${TMPDIR:-/tmp}"/wine-*/"server-$id"; do
    [ -S "$dir/socket" ] && found=1
  done
  [ "$found" = 1 ] || return 1
  timeout 1 "$WINESERVER" -w </dev/null >/dev/null 2>&1
  [ $? = 124 ]
}

# A display that answers: its lock names a live process and its socket is there.
display_alive() {
  local n=$1 pid
  [ -S "/tmp/.X11-unix/X$n" ] || return 1
  pid=$(tr -dc 0-9 <"/tmp/.X$n-lock" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# start_xvfb N|auto SCREEN: the private display. "auto" takes the first free number from
# 90 (each ./kuvo command has its own); a fixed number (a build folder's tests) is joined
# when a display already answers there.
start_xvfb() {
  local want=$1 screen=$2 n pid numbers
  if [ "$want" != auto ] && display_alive "$want"; then
    echo ":$want" >"$STATE/display"
    return 0
  fi
  if [ "$want" = auto ]; then numbers=$(seq 90 199); else numbers=$want; fi
  for n in $numbers; do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    # Its own session and no pipe of the caller: the fixture's process ends, the display stays.
    setsid Xvfb ":$n" -screen 0 "$screen" -nolisten tcp </dev/null >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 50); do
      if [ -e "/tmp/.X11-unix/X$n" ]; then
        echo "$pid" >"$STATE/xvfb.pid"
        echo ":$n" >"$STATE/display"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
  done
  log "no display could be started${want:+ at :$want}"
  [ "$want" != auto ] && log "another program holds :$want; configure with -DKUVO_TEST_DISPLAY=<free number>"
  return 1
}

prepare_prefix() {
  mkdir -p "$WINEPREFIX"
  # Detached, so that Wine's helper services never hold a caller's pipe open. The desktop
  # process that wineboot starts keeps the display it was given: our private Xvfb, so that
  # top-level windows (device notifications, the control panel) can be created.
  # Exactly one boot per server: "wineboot --init", and the boot that creating a prefix
  # runs by itself, each start a service control manager of their own beside the one of
  # the first program, and a service created through one is then unknown to the other
  # (StartService gives 1060). So a new prefix is created, the server restarted, and a
  # plain wineboot starts the one set of services.
  if ! server_running; then
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$WINESERVER" -p </dev/null >/dev/null 2>&1
      "$LOADER" wineboot --init </dev/null >/dev/null 2>&1
      "$WINESERVER" -k </dev/null >/dev/null 2>&1
      "$WINESERVER" -w </dev/null >/dev/null 2>&1
    fi
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    echo "$WINESERVER" >"$STATE/server"
    # The service control manager's services inherit this boot's standard error: kept in a
    # file, so that the soak run can see a crash of kuvosvc (Wine prints it there).
    "$LOADER" wineboot </dev/null >/dev/null 2>"$ROOT/wine-services.log"
  fi
  # The control device is served by the simulator in this prefix (administrators only: HKLM).
  "$LOADER" reg add 'HKLM\Software\BRAKMOOR\kuvo' /v DeviceSimulator /t REG_DWORD /d 1 /f \
    </dev/null >/dev/null 2>&1
  # A crashing program ends at once with a backtrace instead of waiting in the crash dialog.
  "$LOADER" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1
}

# Wine starts its desktop process from the first program that needs it, and that process
# inherits the program's standard handles: a test's output pipe then stays open until the
# desktop ends, and ctest waits for it. A simulator of our own with detached handles starts
# the desktop first (a device arrival is announced to the top-level windows) and keeps it,
# since the desktop ends with the last program of the server.
start_keeper() {
  local sim=$1 name pid
  [ -n "$sim" ] && [ -x "$sim" ] || return 0
  name=kuvo-keeper-$$
  setsid "$LOADER" "$sim" --name "$name" --devices 0 </dev/null >/dev/null 2>&1 &
  pid=$!
  echo "$pid $name $sim" >"$STATE/keeper"
  for _ in $(seq 1 100); do
    "$LOADER" "$sim" ctl "$name" plug KVDESK01 </dev/null >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  log "the desktop keeper did not start; tests may wait on the desktop's handles"
}

# Waits up to 5 s for a process to end, then ends it.
end_process() {
  local pid=$1
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill "$pid" 2>/dev/null
}

cmd_start() {
  local display=auto screen=1024x768x24 keeper=
  ROOT= WINEPREFIX= LOADER=
  while [ $# -gt 0 ]; do
    case "$1" in
      --root) ROOT=$2 ;;
      --prefix) WINEPREFIX=$2 ;;
      --display) display=$2 ;;
      --screen) screen=$2 ;;
      --wine) LOADER=$2 ;;
      --keeper) keeper=$2 ;;
      *) log "unknown option $1"; return 2 ;;
    esac
    shift 2 || { log "$1 needs a value"; return 2; }
  done
  [ -n "$ROOT" ] && [ -n "$WINEPREFIX" ] || { log "start needs --root and --prefix"; return 2; }
  [ -n "$LOADER" ] || LOADER=$(find_loader)
  [ -x "$LOADER" ] || { log "the wine64 loader is missing"; return 1; }
  WINESERVER=$(find_wineserver)
  export WINEPREFIX WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # A start that was not stopped: another run uses this state (two ctest runs in one build
  # folder would stop each other's runtime), or a killed one left its processes behind.
  if [ -f "$STATE/wine" ]; then
    local pid
    for pid in $(cat "$STATE/xvfb.pid" 2>/dev/null) $(cut -d' ' -f1 "$STATE/keeper" 2>/dev/null); do
      kill -0 "$pid" 2>/dev/null || continue
      log "a runtime started into $STATE still runs (process $pid): another run uses it, or end it with"
      log "  $0 stop $STATE"
      return 1
    done
  fi
  mkdir -p "$STATE" "$ROOT" && rm -f "$STATE"/{xvfb.pid,display,server,keeper}
  echo "$LOADER $WINEPREFIX" >"$STATE/wine"
  start_xvfb "$display" "$screen" || return 1
  DISPLAY=$(cat "$STATE/display")
  export DISPLAY
  prepare_prefix || return 1
  start_keeper "$keeper"
}

cmd_stop() {
  [ -f "$STATE/wine" ] || return 0
  local pid name sim
  read -r LOADER WINEPREFIX <"$STATE/wine"
  export WINEPREFIX WINEDEBUG=-all
  if [ -f "$STATE/keeper" ]; then
    read -r pid name sim <"$STATE/keeper"
    "$LOADER" "$sim" ctl "$name" quit </dev/null >/dev/null 2>&1
    end_process "$pid"
  fi
  if [ -f "$STATE/server" ]; then
    "$(cat "$STATE/server")" -k </dev/null >/dev/null 2>&1
  fi
  if [ -f "$STATE/xvfb.pid" ]; then
    pid=$(cat "$STATE/xvfb.pid")
    kill "$pid" 2>/dev/null
    end_process "$pid"
  fi
  rm -f "$STATE"/{xvfb.pid,display,server,keeper,wine}
}

[ $# -ge 2 ] || { sed -n '2,/^set -uo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2; exit 2; }
STATE=$2
case "$1" in
  start) shift 2; cmd_start "$@" ;;
  stop) cmd_stop ;;
  *) log "usage: ctest-runtime.sh start|stop STATE ..."; exit 2 ;;
esac
