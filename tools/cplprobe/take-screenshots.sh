#!/usr/bin/env bash
# The control panel's pictures: on the running display, one PNG per page of its tree, under
# OUT/: main.png (the Sample Rate page), <page>.png for every entry (a text that stands more
# than once gets its position, kuvo-0.png ... kuvo-2.png), the three devices being one without
# and one with the effect plug-in and one on a USB 1.1 port, with error counters raised; then,
# while the ASIO test host streams its tone, both mixer windows of the first device twice a
# moment apart (mixer-inputs-1.png, mixer-inputs-2.png, mixer-outputs-1.png,
# mixer-outputs-2.png), opened with the device page's buttons, and weight.png, the inputs
# mixer with the weight dialog of a cell open; the presets dialog (presets.png) and its name
# dialog (preset-name.png); and nodevice.png after all devices are unplugged. Everything it
# starts it ends by process id.
#   take-screenshots.sh BIN OUT [DPI...]
# BIN holds the x86_64 programs. For each DPI (default 96 144 192) it sets the prefix's
# LogPixels (which every program started afterwards reads) and takes one set: 96 into OUT,
# any other N into OUT/dpi-N; the setting is put back at the end, also when interrupted.
# Environment: KUVO_WINE (the wine64 loader), WINEPREFIX and DISPLAY (a private Xvfb; 2048x1600
# holds the windows at 192 DPI), as ./kuvo screenshots sets them. The control ids are the
# names of the panel's resource header, which kuvocplprobe knows.
set -uo pipefail
BIN=$1
OUT_ROOT=$2
shift 2
DPIS=("$@")
[ ${#DPIS[@]} -gt 0 ] || DPIS=(96 144 192)
WINE=${KUVO_WINE:?the wine64 loader (KUVO_WINE)}
: "${WINEPREFIX:?the Wine prefix (WINEPREFIX)}" "${DISPLAY:?the private display (DISPLAY)}"

log() { echo "kuvo: $*" >&2; }

DPI_KEY='HKCU\Control Panel\Desktop'
DPI_RESTORE=
# The prefix's DPI as it was before.
restore_dpi() {
  [ -n "$DPI_RESTORE" ] || return 0
  if [ "$DPI_RESTORE" = none ]; then
    "$WINE" reg delete "$DPI_KEY" /v LogPixels /f </dev/null >/dev/null 2>&1
  else
    "$WINE" reg add "$DPI_KEY" /v LogPixels /t REG_DWORD /d "$((DPI_RESTORE))" /f </dev/null >/dev/null 2>&1
  fi
  DPI_RESTORE=
}
trap restore_dpi EXIT
trap 'exit 130' INT TERM

# take_screenshots OUT DPI: one set of pictures, as described above, into OUT.
take_screenshots() {
  local out=$1 name=kuvo-shots-$$-$2
  local sim_pid= cpl_pid= host_pid= service=0 rc=0 _
  # Debian's ImageMagick, not a stand-in that the PATH may put first.
  local import=/usr/bin/import convert=/usr/bin/convert
  win() { "$WINE" "$BIN/$1" "${@:2}" </dev/null 2>/dev/null; }
  ctl() { win kuvosim.exe ctl "$name" "$@"; }
  # A Windows program ends its lines with CR LF.
  probe() { win kuvocplprobe.exe "$@" | tr -d '\r'; }
  # shot NAME [WINDOW]: the main window, or another window of the panel by its caption.
  shot() {
    local id
    id=$(probe x-window ${2:+"$2"}) && "$import" -display "$DISPLAY" -window "$id" "$out/$1.png" && return 0
    # No X window known: the window's rectangle out of the whole screen.
    local geometry; geometry=$(probe geometry ${2:+"$2"}) || return 1
    xwd -root -silent -display "$DISPLAY" | "$convert" xwd:- -crop "$geometry" +repage "$out/$1.png"
  }
  # overlay NAME WINDOW: NAME-dialog.png laid over NAME-mixer.png at the weight dialog's
  # place in WINDOW's client area.
  overlay() {
    local dialog client
    dialog=$(probe geometry weight) && client=$(probe client-geometry "$2") || return 1
    local dx dy
    dx=$(( $(cut -d+ -f2 <<<"$dialog") - $(cut -d+ -f2 <<<"$client") ))
    dy=$(( $(cut -d+ -f3 <<<"$dialog") - $(cut -d+ -f3 <<<"$client") ))
    "$convert" "$out/$1-mixer.png" "$out/$1-dialog.png" -geometry "$(printf '%+d%+d' "$dx" "$dy")" -composite "$out/$1.png"
  }
  finish() {
    if [ -n "$host_pid" ]; then
      # The host ends by itself after its seconds; a failed step ends it earlier.
      kill "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null
    fi
    if [ -n "$cpl_pid" ]; then
      win kuvocpl.exe -exit >/dev/null; log "kuvocpl -exit: exit code $?"
      for _ in $(seq 1 100); do kill -0 "$cpl_pid" 2>/dev/null || break; sleep 0.1; done
      kill "$cpl_pid" 2>/dev/null; wait "$cpl_pid" 2>/dev/null
    fi
    if [ "$service" = 1 ]; then
      win kuvosvc.exe -stop >/dev/null; win kuvosvc.exe -uninstall >/dev/null
      "$WINE" reg delete 'HKLM\Software\BRAKMOOR\kuvo' /v SimulatorDeviceName /f </dev/null >/dev/null 2>&1
    fi
    if [ -n "$sim_pid" ]; then
      ctl quit >/dev/null
      for _ in $(seq 1 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
      kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null
    fi
    return "$rc"
  }
  fail() { log "screenshots: $*"; rc=1; finish; }

  mkdir -p "$out" && rm -f "$out"/*.png
  log "screenshots at $2 DPI"
  # Three devices: the second with the effect plug-in, the third on a USB 1.1 port. Error
  # counters above 0, which the Status Info page shows in red.
  "$WINE" "$BIN/kuvosim.exe" --name "$name" --devices 0 </dev/null >/dev/null 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do ctl ping >/dev/null && break; sleep 0.1; done
  # The first has 4 analog and 2 S/PDIF channels: its mixer windows fit the screen.
  ctl plug KV000001 noecho analog=4 spdif=2 >/dev/null && ctl plug KV000002 >/dev/null &&
    ctl plug KV000003 noecho usb1 >/dev/null &&
    ctl errors fifo=3 asio=1 >/dev/null || { fail "the simulator did not start"; return; }

  "$WINE" reg add 'HKLM\Software\BRAKMOOR\kuvo' /v SimulatorDeviceName /t REG_SZ /d "$name" /f \
    </dev/null >/dev/null 2>&1
  service=1
  win kuvosvc.exe -install >/dev/null && win kuvosvc.exe -start >/dev/null || { fail "kuvosvc did not start"; return; }
  for _ in $(seq 1 300); do ctl connections | grep -q ' role=0 ' && break; sleep 0.1; done
  ctl connections | grep -q ' role=0 ' || { fail "kuvosvc did not register as the server"; return; }

  KUVO_CPL_DEVICE=$name "$WINE" "$BIN/kuvocpl.exe" </dev/null >/dev/null 2>&1 &
  cpl_pid=$!
  probe wait-window 30 && probe wait-tree 11 30 || { fail "the panel did not show the three devices"; return; }
  probe select "Sample Rate" && shot main || { fail "main.png"; return; }

  local line text file
  declare -A seen=() count=()
  while IFS= read -r line; do
    text=$(sed -E 's/^[* ] *//' <<<"$line")
    count[$text]=$(( ${count[$text]:-0} + 1 ))
  done < <(probe tree)
  while IFS= read -r line; do
    text=$(sed -E 's/^[* ] *//' <<<"$line")
    file=$(tr 'A-Z ' 'a-z-' <<<"$text")
    if [ "${count[$text]}" -gt 1 ]; then file=$file-${seen[$text]:-0}; fi
    probe select "$text" "${seen[$text]:-0}" && shot "$file" || { fail "$file.png"; return; }
    seen[$text]=$(( ${seen[$text]:-0} + 1 ))
  done < <(probe tree)

  # The mixer windows of the first device as a person opens them, while the test host
  # streams its tone through the driver and the service: the meters move between shots.
  # Each is moved into the screen's corner, since the panel opens it over the main window
  # and a part off the screen is not drawn.
  "$WINE" "$BIN/kuvoasiohost.exe" --device "$name" --seconds 30 </dev/null >"$out/asiohost.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 300); do ctl state | grep -q ' state=4 ' && break; sleep 0.1; done
  ctl state | grep -q ' state=4 ' || { fail "the test host did not stream (see $out/asiohost.log)"; return; }
  probe select Kuvo 0 || { fail "the first device page"; return; }
  local mixer window
  for mixer in inputs:IDC_HW_INPUTS_MIXER:"Hardware Inputs Mixer" outputs:IDC_SW_OUTPUTS_MIXER:"Software Outputs Mixer"; do
    window=${mixer#*:*:}
    probe press "$(cut -d: -f2 <<<"$mixer")" && probe wait-for "$window" && probe move "$window" 0 0 ||
      { fail "the $window did not open"; return; }
    sleep 0.5
    shot "mixer-${mixer%%:*}-1" "$window" && sleep 0.7 && shot "mixer-${mixer%%:*}-2" "$window" ||
      { fail "mixer-${mixer%%:*}.png"; return; }
    if [ "${mixer%%:*}" = inputs ]; then
      # The weight dialog of the first cell, grabbed once it has painted (a grab before that
      # gives a black picture) and laid over the mixer where it stands: it has an X window of
      # its own, and the mixer's X window holds the mixer's client area.
      probe click IDC_WEIGHT_A "$window" && probe wait-for weight && shot weight-dialog weight && shot weight-mixer "$window" &&
        overlay weight "$window" || { fail "weight.png"; return; }
      rm -f "$out/weight-dialog.png" "$out/weight-mixer.png"
      probe press IDOK weight || { fail "closing the weight dialog"; return; }
    fi
  done
  # The first device's presets dialog from its page's button (presets.png), with one preset
  # saved through its name dialog (preset-name.png).
  local presets="Mixer Presets - KV000001"
  probe press IDC_DEVICE_PRESETS && probe wait-for "$presets" && probe move "$presets" 0 0 && sleep 0.3 && shot presets "$presets" &&
    probe press IDC_PRESET_SAVE "$presets" && probe wait-for "Save Preset" && probe move "Save Preset" 0 0 && sleep 0.3 &&
    shot preset-name "Save Preset" && probe press IDCANCEL "Save Preset" && probe press IDCANCEL "$presets" ||
    { fail "presets.png"; return; }
  # The host ends by itself after its seconds.
  for _ in $(seq 1 400); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null; host_pid=

  ctl unplug all >/dev/null
  probe wait-tree 0 30 && shot nodevice || { fail "nodevice.png"; return; }
  finish || return 1
  log "screenshots: $(cd "$out" && echo *.png) in $out"
}

old=$("$WINE" reg query "$DPI_KEY" /v LogPixels </dev/null 2>/dev/null | tr -d '\r' | grep -oE '0x[0-9a-fA-F]+')
DPI_RESTORE=${old:-none}
rc=0
for dpi in "${DPIS[@]}"; do
  # A program reads the DPI when it starts: every one below starts after this.
  "$WINE" reg add "$DPI_KEY" /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
  if [ "$dpi" = 96 ]; then
    take_screenshots "$OUT_ROOT" "$dpi" || rc=1
  else
    take_screenshots "$OUT_ROOT/dpi-$dpi" "$dpi" || rc=1
  fi
done
restore_dpi
exit "$rc"
