#!/usr/bin/env bash
# make-setup.sh [--unsigned] x64|x86 BIN OUT: one setup program, OUT/kuvo-setup-<arch>.exe,
# from the three binaries in BIN, and beside it OUT/kuvo-setup-<arch>-debug/: the programs
# exactly as the setup installs them, their debug information (<file>.debug, for crash
# analysis, found again through the .gnu_debuglink section that each stripped binary keeps)
# and, when signed, the uninstaller the setup writes. What ships carries no debug
# information: the binaries are stripped with the objcopy of their own target.
#
# With a certificate (KUVO_SIGN_PFX, see sign.sh) the three programs, the uninstaller and the
# setup are signed; without one the setup is made unsigned and one line says so. --unsigned
# makes it unsigned without a word (the test builds' own setups).
#
# Everything is made in a staging folder beside OUT and moved into OUT only when complete:
# a run that fails (a bad certificate, a time-stamp server that does not answer) leaves
# nothing of its own in OUT, and whatever an earlier run put there stays as it was.
set -euo pipefail
signing=auto
if [ "${1:-}" = --unsigned ]; then signing=no; shift; fi
[ $# = 3 ] || { echo "usage: make-setup.sh [--unsigned] x64|x86 BIN OUT" >&2; exit 2; }
arch=$1 bin=$2 out=$3
case "$arch" in
  x64) triple=x86_64-w64-mingw32 ;;
  x86) triple=i686-w64-mingw32 ;;
  *) echo "make-setup.sh: no target $arch" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
setup=kuvo-setup-$arch.exe
for file in kuvosvc.exe kuvoasio.dll kuvocpl.exe; do
  [ -f "$bin/$file" ] || { echo "make-setup.sh: $bin/$file is missing" >&2; exit 1; }
done

# The certificate is checked before anything is made.
if [ "$signing" = auto ]; then
  if [ -n "${KUVO_SIGN_PFX:-}" ]; then
    signer=$(bash "$here/sign.sh" check) || exit 1
    signing=yes
  else
    echo "$setup: unsigned, no certificate given (KUVO_SIGN_PFX)" >&2
    signing=no
  fi
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
staging=$(mktemp -d "$(dirname "$out")/.$setup.staging.XXXXXX")
trap 'rm -rf "$staging"' EXIT
objcopy=$triple-objcopy
stage=$staging/stage
debug=$staging/kuvo-setup-$arch-debug
mkdir -p "$stage" "$debug"
for file in kuvosvc.exe kuvoasio.dll kuvocpl.exe; do
  cp "$bin/$file" "$stage/$file"
  "$objcopy" --only-keep-debug "$stage/$file" "$debug/$file.debug"
  "$objcopy" --strip-debug --strip-unneeded "$stage/$file"
  "$objcopy" --add-gnu-debuglink="$debug/$file.debug" "$stage/$file"
  # Signed last: any change to the file after this breaks the signature.
  if [ "$signing" = yes ]; then bash "$here/sign.sh" "$stage/$file"; fi
  cp "$stage/$file" "$debug/$file"
done
nsis=(-DKUVO_ARCH="$arch" -DKUVO_BIN="$stage" -DKUVO_OUT="$staging/$setup")
if [ "$signing" = yes ]; then
  nsis+=(-DKUVO_SIGN_SCRIPT="$here/sign.sh" -DKUVO_UNINSTALLER_COPY="$debug/uninstall.exe")
fi
makensis -V2 "${nsis[@]}" "$here/kuvo.nsi"
[ -f "$staging/$setup" ] || { echo "make-setup.sh: makensis wrote no $setup" >&2; exit 1; }

# Into place: the previous run's results give way only now.
rm -rf "${out:?}/$setup" "$out/kuvo-setup-$arch-debug"
mv "$debug" "$out/"
mv "$staging/$setup" "$out/$setup"
if [ "$signing" = yes ]; then
  echo "$out/$setup (signed by $signer)"
else
  echo "$out/$setup"
fi
