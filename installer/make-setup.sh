#!/usr/bin/env bash
# make-setup.sh x64|x86 BIN OUT: one setup program, OUT/kuvo-setup-<arch>.exe, from the three
# binaries in BIN. What ships carries no debug information: it moves into
# OUT/kuvo-setup-<arch>-debug/<file>.debug (for crash analysis, found again through the
# .gnu_debuglink section that each stripped binary keeps), and the binaries are stripped
# with the objcopy of their own target.
set -euo pipefail
[ $# = 3 ] || { echo "usage: make-setup.sh x64|x86 BIN OUT" >&2; exit 2; }
arch=$1 bin=$2 out=$3
case "$arch" in
  x64) triple=x86_64-w64-mingw32 ;;
  x86) triple=i686-w64-mingw32 ;;
  *) echo "make-setup.sh: no target $arch" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
objcopy=$triple-objcopy
stage=$out/stage-$arch
debug=$out/kuvo-setup-$arch-debug
rm -rf "$stage" "$debug"
mkdir -p "$stage" "$debug"
for file in kuvosvc.exe kuvoasio.dll kuvocpl.exe; do
  [ -f "$bin/$file" ] || { echo "make-setup.sh: $bin/$file is missing" >&2; exit 1; }
  cp "$bin/$file" "$stage/$file"
  "$objcopy" --only-keep-debug "$stage/$file" "$debug/$file.debug"
  "$objcopy" --strip-debug --strip-unneeded "$stage/$file"
  "$objcopy" --add-gnu-debuglink="$debug/$file.debug" "$stage/$file"
done
makensis -V2 -DKUVO_ARCH="$arch" -DKUVO_BIN="$stage" -DKUVO_OUT="$out/kuvo-setup-$arch.exe" \
  "$here/kuvo.nsi"
rm -rf "$stage"
echo "$out/kuvo-setup-$arch.exe"
