#!/usr/bin/env bash
# The benchmarks behind `./kuvo bench`: runs each figure with its baseline in the same run,
# prints the table and writes it as CSV.
#   tools/bench/bench.sh BENCH_BUILD_DIR OUT_DIR      (run by ./kuvo bench, wine set up)
# Environment: KUVO_BENCH_REPS (control-path repetitions, default 200).
set -uo pipefail
BUILD=$1
OUT=$2
BIN=$BUILD/x86_64/bin
WINE=${KUVO_WINE:?run through ./kuvo bench}
mkdir -p "$OUT"
CSV=$OUT/bench.csv
ROWS=()
rc=0

row() { ROWS+=("$1|$2|$3|$4|$5|$6"); }

# The ASIO driver that B8 and the test host create is the one registered in the prefix:
# this build's, counting.
"$WINE" regsvr32 /s "Z:$BIN/kuvoasio.dll" </dev/null >/dev/null 2>&1

# B3, B5, B7, B8: the simulator in kuvobench, the service kuvosvc in its own process, the
# panel and the bare window started as processes, the ASIO driver loaded in kuvobench.
if out=$("$WINE" "$BIN/kuvobench.exe" --reps "${KUVO_BENCH_REPS:-200}" 2> "$OUT/kuvobench.log"); then :; else rc=1; fi
while IFS= read -r line; do
  [ -n "$line" ] && ROWS+=("$(echo "$line" | tr -d '\r')")
done <<< "$out"

# B6: both mixer windows of 8 devices on the display, the simulator streaming in process.
if out=$("$WINE" "$BIN/kuvomixerbench.exe" 2> "$OUT/kuvomixerbench.log"); then :; else rc=1; fi
while IFS= read -r line; do
  [ -n "$line" ] && ROWS+=("$(echo "$line" | tr -d '\r')")
done <<< "$out"

# B1, B2, B4: the ASIO test host streaming through the driver (its own simulator and the
# device control service kuvosvc) at 48 kHz. KUVO_BENCH_FULL=1 runs B2 for the full 60 s per
# size (default 15 s) and B1 for 120 s (default 32 s, at least 20,000 switches at 64
# samples). B4: the bench build's driver appends its switch-path counts to
# KUVO_BENCH_SWITCH_COST when a switch thread ends; every host run below adds to them.
COST=$OUT/switch-cost.txt
rm -f "$COST"
export KUVO_BENCH_SWITCH_COST="Z:$COST"
host() { "$WINE" "$BIN/kuvoasiohost.exe" "$@" 2>&1 | tr -d '\r'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r != "n/a" && r <= g) ? "met" : "missed" }'; }
if [ -x "$BIN/kuvoasiohost.exe" ] && [ -f "$BIN/kuvoasio.dll" ]; then
  b1s=32; b2s=15
  [ "${KUVO_BENCH_FULL:-0}" = 1 ] && { b1s=120; b2s=60; }
  ping_before=$("$WINE" "$BIN/kuvoping.exe" --count $((b1s * 750 / 2)) --period-us 1333 2>/dev/null | tr -d '\r')
  report=$(host --seconds "$b1s" --buffer 64); echo "$report" > "$OUT/b1-host.log"
  lat=$(echo "$report" | sed -n 's/.*p50 \([0-9]*\) us, p99 \([0-9]*\) us, max \([0-9]*\) us (\([0-9]*\) switches).*/\1 \2 \3 \4/p')
  if [ -n "$lat" ]; then
    read -r p50 p99 max n <<< "$lat"
    # The baseline: as many pings, paced like halves of 64 samples at 48 kHz, half of them
    # right before the host's run and half right after, so that a machine that grows busier
    # or quieter during the run weighs on both sides alike (the figures are the means).
    ping=$("$WINE" "$BIN/kuvoping.exe" --count $((n / 2)) --period-us 1333 2>/dev/null | tr -d '\r')
    ping="$ping $ping_before"
    read -r q50 q99 qmax qn qlate a50 a99 amax an alate <<< "$ping"
    if [ -n "${an:-}" ]; then
      q50=$(awk -v a="$q50" -v b="$a50" 'BEGIN { printf "%.1f", (a + b) / 2 }')
      q99=$(awk -v a="$q99" -v b="$a99" 'BEGIN { printf "%.1f", (a + b) / 2 }')
      qmax=$(awk -v a="$qmax" -v b="$amax" 'BEGIN { print (a > b) ? a : b }')
    fi
    r50=$(ratio "$p50" "$q50"); r99=$(ratio "$p99" "$q99")
    row "B1 switch latency p50 (us), $n switches" "$p50" "$q50" "$r50" "<= 1.10" "$(verdict "$r50" 1.10)"
    row "B1 switch latency p99 (us)" "$p99" "$q99" "$r99" "<= 1.10" "$(verdict "$r99" 1.10)"
    row "B1 switch latency max (us)" "$max" "$qmax" "$(ratio "$max" "$qmax")" "report" "-"
  else
    row "B1 switch latency" "n/a" "n/a" "n/a" "<= 1.10" "host run failed (see b1-host.log)"; rc=1
  fi
  for size in 256 64 32 16; do
    half=$((1000000 * size / 48000))
    # What the platform alone gives: pings between two processes, paced like these halves,
    # that woke later than a half after their signal.
    floor=$("$WINE" "$BIN/kuvoping.exe" --count $((b2s * 48000 / size)) --period-us "$half" 2>/dev/null \
      | tr -d '\r' | awk '{ print $5 }')
    report=$(host --seconds "$b2s" --buffer "$size"); echo "$report" > "$OUT/b2-$size.log"
    missed=$(echo "$report" | sed -n 's/.*Missed switches (ASIO error counter): \([0-9]*\).*/\1/p')
    gaps=$(echo "$report" | sed -n 's/.*Sample positions: .*(\([0-9]*\) gaps).*/\1/p')
    switches=$(echo "$report" | sed -n 's/.*Switches received: \([0-9]*\).*/\1/p')
    goal=report; ok=-
    if [ "$size" = 32 ]; then
      goal=0
      ok=$([ "${missed:-x}" = 0 ] && [ "${gaps:-x}" = 0 ] && echo met || echo missed)
      # The goal is for 60 s: a shorter run can only fail it.
      [ "$b2s" -lt 60 ] && [ "$ok" = met ] && ok="short run (${b2s} of 60 s)"
    fi
    if [ -z "$switches" ]; then
      row "B2 missed/position jumps at $size, ${b2s}s" "n/a" "n/a" "-" "$goal" "not run: host refused --buffer $size (see b2-$size.log)"
      continue
    fi
    # Beside the platform's floor: pings between two processes, paced like these halves,
    # that woke later than a half (as many as the run's halves, measured right before it).
    row "B2 missed/position jumps at $size, ${b2s}s" "${missed:-?}/${gaps:-?}" \
      "floor ${floor:-?} of $((b2s * 48000 / size))" "$(ratio "${missed:-0}" "${floor:-0}")" "$goal" "$ok"
  done
  if [ -s "$COST" ]; then
    # The driver module's own system calls while on the switch path (its imports counted):
    # heap calls, locks other than the time lock, waits and sleeps, device and pipe I/O.
    read -r sw hp lk wt io <<< "$(awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); t[kv[1]] += kv[2] } }
      END { printf "%d %d %d %d %d", t["switches"], t["heap"], t["syslocks"], t["waits"], t["io"] }' "$COST")"
    per() { awk -v a="$1" -v n="$sw" 'BEGIN { if (a == 0) print 0; else printf "%.4f", a / n }'; }
    b4ok=$([ "$hp" = 0 ] && [ "$lk" = 0 ] && [ "$wt" = 0 ] && [ "$io" = 0 ] && echo met || echo missed)
    row "B4 heap/locks/waits/io calls per switch" "$(per "$hp")/$(per "$lk")/$(per "$wt")/$(per "$io")" \
      "$sw switches" "-" "0/0/0/0" "$b4ok"
  else
    row "B4 heap/locks/waits/io calls per switch" "n/a" "n/a" "n/a" "0/0/0/0" "no counts (not the bench build?)"
  fi
else
  row "B1 switch latency" "n/a" "n/a" "n/a" "<= 1.10" "not run: no ASIO test host"
  row "B2 missed switches" "n/a" "n/a" "n/a" "0 at 32" "not run: no ASIO test host"
  row "B4 heap/locks/waits/io calls per switch" "n/a" "n/a" "n/a" "0/0/0/0" "not run: no ASIO test host"
fi

{
  echo "figure,value,floor,ratio,goal,verdict"
  for r in "${ROWS[@]}"; do echo "$r" | tr '|' ','; done
} > "$CSV"
# One table: each figure, its floor measured in the same run, their ratio, the goal and
# whether it was met.
line=$(printf '%.0s-' $(seq 1 118))
printf '%-50s %18s %18s %7s %12s  %s\n' figure value floor ratio goal verdict
echo "$line"
for r in "${ROWS[@]}"; do
  IFS='|' read -r a b c d e f <<< "$r"
  printf '%-50s %18s %18s %7s %12s  %s\n' "$a" "$b" "$c" "$d" "$e" "$f"
done
echo "$line"
met=0; missed=0
for r in "${ROWS[@]}"; do
  case "${r##*|}" in met) met=$((met + 1)) ;; missed) missed=$((missed + 1)) ;; esac
done
echo "$met met, $missed missed"
echo "bench: table written to $CSV; breakdowns in $OUT/kuvobench.log and $OUT/kuvomixerbench.log" >&2
exit $rc
