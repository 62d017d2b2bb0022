#!/usr/bin/env bash
# Boots the i386 test guest once and runs one job in it.
#
#   boot-guest.sh IMAGE_DIR EXCHANGE_DIR SECONDS [SOURCE_DIR]
#
# EXCHANGE_DIR holds job.sh, which the guest runs as root (bash) with the folder mounted at
# /kuvo/out; SOURCE_DIR, when given, is shared read-only at /kuvo/src. The guest writes
# job.log (the job's output) and job.status (its exit status) into EXCHANGE_DIR, and the
# machine's console goes to console.log there. The exit status is the job's; a guest that
# does not end within SECONDS is ended, and that is a failure (status 124), as is a guest
# that ends without a status. On failure the end of the console log and of the job's output
# are printed. The image stays as it is (the guest writes to a throw-away overlay), unless
# KUVO_GUEST_WRITABLE=1 (used once, to provision it).
set -uo pipefail

[ $# -ge 3 ] || { echo "usage: boot-guest.sh IMAGE_DIR EXCHANGE_DIR SECONDS [SOURCE_DIR]" >&2; exit 2; }
image=$1 exchange=$(cd "$2" && pwd) seconds=$3 source=${4:-}
[ -f "$exchange/job.sh" ] || { echo "boot-guest: no job.sh in $exchange" >&2; exit 2; }
rm -f "$exchange/job.status" "$exchange/job.log" "$exchange/console.log"

drive="file=$image/root.ext4,format=raw,if=virtio"
[ "${KUVO_GUEST_WRITABLE:-0}" = 1 ] || drive+=",snapshot=on"
shares=(-virtfs "local,path=$exchange,mount_tag=kuvo_out,security_model=none,id=out")
[ -n "$source" ] && shares+=(-virtfs "local,path=$(cd "$source" && pwd),mount_tag=kuvo_src,security_model=none,readonly=on,id=src")

# -cpu max without SMAP: with SMAP on, qemu 7.2's TCG faults Wine's return to user mode
# (wineboot.exe dies with a page fault in the guest kernel).
timeout --kill-after=15 "$seconds" qemu-system-i386 -machine pc -cpu max,-smap -smp 2 -m 2048 \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 init=/sbin/kuvo-init quiet panic=-1" \
  -drive "$drive" "${shares[@]}" \
  -display none -monitor none -serial "file:$exchange/console.log" -nic none -no-reboot \
  </dev/null >"$exchange/qemu.log" 2>&1
rc=$?

status=
[ -f "$exchange/job.status" ] && status=$(tr -dc 0-9 <"$exchange/job.status")
show() {
  echo "boot-guest: $1" >&2
  echo "---- guest console (last 40 lines): $exchange/console.log" >&2
  tail -n 40 "$exchange/console.log" 2>/dev/null >&2
  [ -s "$exchange/qemu.log" ] && { echo "---- qemu" >&2; tail -n 20 "$exchange/qemu.log" >&2; }
  echo "---- job output (last 40 lines): $exchange/job.log" >&2
  tail -n 40 "$exchange/job.log" 2>/dev/null >&2
}
if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
  show "the guest did not end within $seconds s and was ended"
  exit 124
fi
if [ -z "$status" ]; then
  show "the guest ended (qemu status $rc) without the job's status"
  exit 125
fi
[ "$status" = 0 ] || show "the job ended with status $status"
exit "$status"
