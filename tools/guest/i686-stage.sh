#!/usr/bin/env bash
# The i686 programs under test, run inside the i386 test guest (boot-guest.sh runs this
# through the job it is given) as root, with 32-bit Wine:
#
#   i686-stage.sh BIN OUT stage|all [GTEST_PROGRAM...]
#
# BIN is the i686 build's bin folder on the read-only share; its programs are copied onto
# the guest's own disk first, since Wine maps a PE file's sections from the file and a
# large program run from the 9p share can read its code as zeros. OUT is the exchange
# folder: results.txt gets one line per check, "RESULT NAME PASSED FAILED SECONDS", and
# logs/ the output of each. "stage" runs the test programs named (the default set when none
# is named) and the scripted checks (streaming through the service, the panel, the setup);
# "all" runs every test program of the build.
set -u
src=$1 out=$2 mode=$3
shift 3
bin=/opt/kuvo/bin
logs=$out/logs
results=$out/results.txt
mkdir -p "$logs" /opt/kuvo
: >"$results"
note() { echo "i686-stage: $*"; }

cp -a "$src" "$bin" || { note "copying $src failed"; exit 1; }

export WINEPREFIX=/root/.wine WINEDEBUG=-all WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
Xvfb :1 -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
for _ in $(seq 1 100); do [ -e /tmp/.X11-unix/X1 ] && break; sleep 0.1; done
export DISPLAY=:1
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>"$logs/wine-services.log"
wine reg add 'HKLM\Software\BRAKMOOR\kuvo' /v DeviceSimulator /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1

win() { wine "$bin/$1" "${@:2}" </dev/null; }

# The desktop process starts with the first program that needs it and keeps that program's
# standard handles: a simulator with detached handles starts it first and keeps it.
keeper=kuvo-keeper-$$
win kuvosim.exe --name "$keeper" --devices 0 >/dev/null 2>&1 &
for _ in $(seq 1 150); do win kuvosim.exe ctl "$keeper" plug KVDESK01 >/dev/null 2>&1 && break; sleep 0.2; done

record() { echo "RESULT $1 $2 $3 $4" >>"$results"; note "$1: $2 passed, $3 failed ($4 s)"; }

# A GoogleTest program: each test case counts. A program that ends without its summary
# (a crash, a hang ended by the bound) counts one failure more.
run_gtest() {
  local name=$1 bound=$2 start rc passed failed log=$logs/$1.log
  start=$(date +%s)
  timeout -k 10 "$bound" wine "$bin/$name.exe" --gtest_color=no "${@:3}" </dev/null >"$log" 2>&1
  rc=$?
  passed=$(grep -cE '^\[       OK \] ' "$log")
  failed=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$log")
  if [ "$rc" != 0 ] && ! grep -qE '^\[==========\] [0-9]+ tests? from .* ran\.' "$log"; then
    [ "$rc" = 124 ] && echo "i686-stage: ended after $bound s" >>"$log"
    echo "i686-stage: ended without its summary (exit status $rc)" >>"$log"
    failed=$((failed + 1))
  elif [ "$rc" != 0 ] && [ "$failed" = 0 ]; then
    failed=1
  fi
  record "$name" "$passed" "$failed" $(( $(date +%s) - start ))
}

# A scripted check: passes when the function returns 0.
run_check() {
  local name=$1 start rc
  start=$(date +%s)
  "check_$name" >"$logs/$name.log" 2>&1
  rc=$?
  if [ "$rc" = 0 ]; then record "$name" 1 0 $(( $(date +%s) - start ))
  else record "$name" 0 1 $(( $(date +%s) - start )); fi
}

# Streaming through the 32-bit driver, with the 32-bit service installed under the guest's
# service control manager on a 32-bit simulator: the test host's loopback check over 40 s
# at 512 samples (what the emulated machine holds), a rate change and its reset request
# on the way.
check_stream() {
  timeout -k 10 400 wine "$bin/kuvoasiohost.exe" --seconds 40 --buffer 512 --rate-change 44100 </dev/null
  local rc=$?
  echo "exit status $rc"
  return "$rc"
}

# The 32-bit panel as a process on the guest's display, read from outside as a person sees
# it: the page tree and status bar for two devices, a rate applied on the Sample Rate page,
# the first device's inputs mixer opened, a picture, and an orderly exit; the panel stays up
# from its start to its exit.
check_panel() {
  local name=kuvo-i686-panel-$$ sim_pid= cpl_pid= rc=1 _
  ctl() { win kuvosim.exe ctl "$name" "$@" 2>/dev/null | tr -d '\r'; }
  probe() { win kuvocplprobe.exe "$@" 2>/dev/null | tr -d '\r'; }
  cleanup_panel() {
    [ -n "$cpl_pid" ] && { win kuvocpl.exe -exit >/dev/null 2>&1; for _ in $(seq 1 100); do kill -0 "$cpl_pid" 2>/dev/null || break; sleep 0.1; done; kill "$cpl_pid" 2>/dev/null; }
    win kuvosvc.exe -stop >/dev/null 2>&1; win kuvosvc.exe -uninstall >/dev/null 2>&1
    wine reg delete 'HKLM\Software\BRAKMOOR\kuvo' /v SimulatorDeviceName /f </dev/null >/dev/null 2>&1
    [ -n "$sim_pid" ] && { ctl quit >/dev/null; sleep 1; kill "$sim_pid" 2>/dev/null; }
  }
  step() { echo "-- $*"; }
  fail() { echo "FAILED: $*"; cleanup_panel; return 1; }

  win kuvosim.exe --name "$name" --devices 0 >"$logs/panel-sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 150); do ctl ping >/dev/null && break; sleep 0.2; done
  ctl plug KV000001 noecho analog=4 spdif=2 >/dev/null && ctl plug KV000002 >/dev/null || { fail "simulator"; return 1; }
  wine reg add 'HKLM\Software\BRAKMOOR\kuvo' /v SimulatorDeviceName /t REG_SZ /d "$name" /f </dev/null >/dev/null 2>&1
  step "service"
  win kuvosvc.exe -install && win kuvosvc.exe -start || { fail "kuvosvc -install/-start"; return 1; }
  for _ in $(seq 1 300); do ctl connections | grep -q ' role=0 ' && break; sleep 0.2; done
  ctl connections | grep -q ' role=0 ' || { fail "the service did not register as the server"; return 1; }

  step "panel"
  KUVO_CPL_DEVICE=$name wine "$bin/kuvocpl.exe" </dev/null >"$logs/panel-kuvocpl.log" 2>&1 &
  cpl_pid=$!
  probe wait-window 120 || { fail "no panel window"; return 1; }
  probe wait-tree 9 120 || { probe tree; fail "the tree did not list both devices"; return 1; }
  step "tree"; probe tree
  step "status"; probe status
  probe status | grep -q 'kHz' || { fail "the status bar shows no rate"; return 1; }

  step "sample rate page: 44.100 kHz, Apply"
  probe select "Sample Rate" || { fail "no Sample Rate page"; return 1; }
  probe choose 1040 "44.100 kHz" && probe press 1038 || { probe page; fail "choosing and applying a rate"; return 1; }
  for _ in $(seq 1 150); do ctl state | grep -q 'rate=44100' && break; sleep 0.2; done
  ctl state
  ctl state | grep -q 'rate=44100' || { fail "the simulator did not take 44100 Hz"; return 1; }
  for _ in $(seq 1 150); do probe status | grep -q '44.100 kHz' && break; sleep 0.2; done
  probe status | grep -q '44.100 kHz' || { probe status; fail "the status bar did not show 44.100 kHz"; return 1; }

  step "inputs mixer of the first device"
  probe select Kuvo 0 && probe press 1052 && probe wait-for "Hardware Inputs Mixer" 120 ||
    { probe page; fail "the inputs mixer did not open"; return 1; }
  probe move "Hardware Inputs Mixer" 0 0
  sleep 2
  xwd -root -silent -display :1 >"$out/kuvocpl-i686.xwd" || echo "no picture"
  probe geometry "Hardware Inputs Mixer"

  step "still running"
  kill -0 "$cpl_pid" 2>/dev/null || { fail "the panel has ended"; return 1; }
  grep -i 'unhandled\|page fault' "$logs/panel-kuvocpl.log" && { fail "the panel faulted"; return 1; }

  # "-exit" gives 1 when the instance still stands after its 10 s budget, which under
  # emulation a panel with a mixer open may need; what counts is that the panel ends by
  # itself, without a fault.
  step "exit"
  win kuvocpl.exe -exit; echo "kuvocpl -exit: $?"
  for _ in $(seq 1 600); do kill -0 "$cpl_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$cpl_pid" 2>/dev/null; then fail "the panel did not end within 60 s of -exit"; return 1; fi
  wait "$cpl_pid"; rc=$?
  cpl_pid=
  echo "kuvocpl ended, exit status $rc"
  grep -i 'unhandled\|page fault' "$logs/panel-kuvocpl.log" && { fail "the panel faulted"; return 1; }
  cleanup_panel
  return 0
}

# The x86 setup as a person runs it silently, into its default folder: the programs where a
# 32-bit Windows puts them (Program Files, which on a 64-bit Windows is Program Files (x86)
# for a 32-bit setup), the driver registered from there, the service installed; then its
# uninstaller with nothing of it left.
check_setup() {
  local setup=$bin/setup/kuvo-setup-x86.exe folder='C:\Program Files\Brakmoor\Kuvo' unix _
  [ -f "$setup" ] || { echo "FAILED: no $setup"; return 1; }
  unix=$WINEPREFIX/drive_c/Program\ Files/Brakmoor/Kuvo
  echo "-- install: kuvo-setup-x86.exe /S"
  wine "$setup" /S </dev/null; echo "setup exit status $?"
  for _ in $(seq 1 150); do [ -f "$unix/uninstall.exe" ] && break; sleep 0.2; done
  ls -l "$unix" || { echo "FAILED: nothing in $folder"; return 1; }
  for f in kuvosvc.exe kuvoasio.dll kuvocpl.exe uninstall.exe; do
    [ -f "$unix/$f" ] || { echo "FAILED: $f is not in $folder"; return 1; }
  done
  local clsid server
  clsid=$(wine reg query 'HKLM\SOFTWARE\ASIO\Kuvo ASIO' /v CLSID </dev/null 2>/dev/null | tr -d '\r' | grep -oE '\{[0-9A-Fa-f-]+\}')
  [ -n "$clsid" ] || { echo "FAILED: no ASIO registration"; return 1; }
  server=$(wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve </dev/null 2>/dev/null | tr -d '\r')
  echo "ASIO registration: $clsid, $server"
  grep -qi 'Program Files\\Brakmoor\\Kuvo\\kuvoasio.dll' <<<"$server" || { echo "FAILED: the driver is not registered from $folder"; return 1; }
  wine sc query kuvosvc </dev/null 2>/dev/null | tr -d '\r' | grep -q kuvosvc || { echo "FAILED: the service is not installed"; return 1; }
  # The panel the setup started at its end is left to the uninstaller, which ends it.
  echo "-- uninstall: uninstall.exe /S"
  wine "$unix/uninstall.exe" /S </dev/null; echo "uninstall exit status $?"
  for _ in $(seq 1 300); do [ -e "$unix" ] || break; sleep 0.2; done
  [ -e "$unix" ] && { echo "FAILED: $folder is still there:"; ls -lR "$unix"; return 1; }
  wine reg query 'HKLM\SOFTWARE\ASIO\Kuvo ASIO' </dev/null >/dev/null 2>&1 && { echo "FAILED: the ASIO registration is still there"; return 1; }
  wine sc query kuvosvc </dev/null 2>/dev/null | tr -d '\r' | grep -q 'STATE' && { echo "FAILED: the service is still installed"; return 1; }
  echo "installed into $folder and removed again"
}

# The demo's short run: streaming through the 32-bit driver and service.
check_demo_stream() {
  timeout -k 10 300 wine "$bin/kuvoasiohost.exe" --seconds 15 --buffer 512 </dev/null
}

default_programs=(winsupport_tests apicontext_tests driverlib_tests service_runtime_tests service_device_tests
                  asio_tests)
case "$mode" in
  stage)
    programs=("$@")
    [ ${#programs[@]} -gt 0 ] || programs=("${default_programs[@]}")
    for p in "${programs[@]}"; do
      if [ "$p" = driverlib_tests ]; then
        # The racing preset writers: under emulation the test's reader loop holds the file
        # longer than the writers' 3 s retry budget for a replace (seen 4 times in 300).
        # A contention test of the file system, run by the x86_64 stage and by --i686.
        run_gtest "$p" 1200 '--gtest_filter=-PresetStoreTest.WritersRacingLoseNothingAndLeaveNoHalfFile'
      else
        run_gtest "$p" 1200
      fi
    done
    run_check stream
    run_check panel
    run_check setup
    # A host streaming through the driver that the x86 setup installed, and opening the
    # panel it installed (the other installing tests run with "all": a few minutes each here).
    run_gtest installer_tests 900 '--gtest_filter=InstallerTest.HostStreamsThroughTheInstalledDriverAndOpensTheInstalledPanel'
    ;;
  demo)
    run_check demo_stream
    ;;
  all)
    for p in "$bin"/*_tests.exe; do
      p=$(basename "$p" .exe)
      # The other target's setup program, whose headers one installer test reads, is not here.
      if [ "$p" = installer_tests ]; then run_gtest "$p" 3600 '--gtest_filter=InstallerTest.*'
      else run_gtest "$p" 2400; fi
    done
    run_check stream
    run_check panel
    ;;
  *) note "unknown mode $mode"; exit 2 ;;
esac

win kuvosim.exe ctl "$keeper" quit >/dev/null 2>&1
wineserver -k </dev/null >/dev/null 2>&1
note done
exit 0
