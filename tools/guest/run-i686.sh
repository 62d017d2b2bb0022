#!/usr/bin/env bash
# Runs the i686 build's programs in the i386 test guest and counts what passed.
#
#   run-i686.sh I686_BUILD OUT stage|all [GTEST_PROGRAM...]
#
# Makes the guest image when this machine has none for the current scripts (make-image.sh),
# boots it once with I686_BUILD's programs shared read-only, runs i686-stage.sh in it, and prints one
# line per program or check and then "i686 stage: passed N, failed M". OUT gets the guest's
# console, every program's output (OUT/logs/) and the panel's picture (kuvocpl-i686.png).
# Exit status 0 when nothing failed; a guest that does not boot, does not end within its
# bound or writes no results is a failure with its console shown.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -ge 3 ] || { echo "usage: run-i686.sh I686_BUILD OUT stage|all [PROGRAM...]" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
out=$2 mode=$3
shift 3
[ -d "$build/bin" ] || { echo "run-i686: no $build/bin" >&2; exit 2; }
mkdir -p "$out" && out=$(cd "$out" && pwd)
rm -rf "$out/logs" "$out/results.txt" "$out/kuvocpl-i686.xwd" "$out/kuvocpl-i686.png" "$out/summary.txt"

start=$(date +%s)
image=$("$HERE/make-image.sh") || { echo "run-i686: the guest image could not be made" >&2; echo "i686 stage: passed 0, failed 1"; exit 1; }
made=$(date +%s)
echo "run-i686: guest image $image ($((made - start)) s)"

# The programs without their debug information (a tenth of the size: the guest copies them
# onto its own disk through 9p, which under emulation is slow); a crash address resolves
# against the build's own files with i686-w64-mingw32-addr2line.
rm -rf "$out/share" && mkdir -p "$out/share/bin" || exit 1
cp -a "$build/bin/." "$out/share/bin/" || { echo "run-i686: copying $build/bin failed" >&2; exit 1; }
find "$out/share/bin" -type f \( -name '*.exe' -o -name '*.dll' \) ! -path '*/setup/*' -exec i686-w64-mingw32-strip --strip-debug {} +
cp "$HERE/i686-stage.sh" "$out/i686-stage.sh"
{
  printf 'bash /kuvo/out/i686-stage.sh /kuvo/src/bin /kuvo/out %q' "$mode"
  for p in "$@"; do printf ' %q' "$p"; done
  echo
} >"$out/job.sh"
case "$mode" in all) bound=${KUVO_GUEST_SECONDS:-10800} ;; *) bound=${KUVO_GUEST_SECONDS:-3000} ;; esac
"$HERE/boot-guest.sh" "$image" "$out" "$bound" "$out/share"
guest=$?
echo "run-i686: guest ran $(( $(date +%s) - made )) s, status $guest"

# The demo shows what the test host printed.
[ "$mode" = demo ] && [ -f "$out/logs/demo_stream.log" ] && tr -d '\r' <"$out/logs/demo_stream.log"
passed=0 failed=0
if [ -s "$out/results.txt" ]; then
  while read -r _ name p f seconds; do
    printf 'i686 %-28s %4d passed %4d failed %6d s\n' "$name" "$p" "$f" "$seconds"
    passed=$((passed + p)) failed=$((failed + f))
    [ "$f" = 0 ] || { echo "---- $name (end of its output: $out/logs/$name.log)"; tail -n 60 "$out/logs/$name.log"; }
  done <"$out/results.txt"
else
  echo "run-i686: the guest wrote no results"
fi
# The guest's own failure (no boot, the bound reached, the stage's end not reached) counts
# once more: what ran before it still counts.
if [ "$guest" != 0 ] || ! grep -q 'i686-stage: done' "$out/job.log" 2>/dev/null; then
  failed=$((failed + 1))
  echo "run-i686: the guest stage did not end normally (status $guest); console: $out/console.log"
fi
if [ -s "$out/kuvocpl-i686.xwd" ] && [ -x /usr/bin/convert ]; then
  /usr/bin/convert "xwd:$out/kuvocpl-i686.xwd" "$out/kuvocpl-i686.png" 2>/dev/null && rm -f "$out/kuvocpl-i686.xwd" &&
    echo "run-i686: the panel's picture: $out/kuvocpl-i686.png"
fi
echo "$passed $failed" >"$out/summary.txt"
echo "i686 stage: passed $passed, failed $failed"
[ "$failed" = 0 ]
