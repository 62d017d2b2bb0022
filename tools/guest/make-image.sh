#!/usr/bin/env bash
# Makes the i386 test guest: a Debian 12 root file system from Debian's i386 packages (a
# kernel, Wine with its 32-bit loader, Xvfb), written into an ext4 image, booted once to
# create the Wine prefix inside it. The i686 programs are what the package ships, and this
# machine runs no 32-bit code itself (no IA-32 emulation in the kernel, no KVM; 32-bit Wine
# under user-mode qemu cannot map its shared user data), so they run in this guest under
# qemu-system-i386.
#
#   make-image.sh            prints the image's folder, making it first when it is missing
#
# The image is kept in a cache folder outside the work tree ($KUVO_GUEST_CACHE, default
# ~/.cache/kuvo-guest), in a subfolder named after a hash of the files that make it, so a
# later run on the same machine reuses it and a change to any of them makes a new one. A
# failed run leaves nothing in the cache. Needs root (mmdebstrap's root mode, binfmt_misc).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE=${KUVO_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kuvo-guest}
# What goes into the image: this script and the guest's PID 1.
KEY=$(cat "$HERE/make-image.sh" "$HERE/guest-init.sh" | sha256sum | cut -c1-16)
DEST=$CACHE/$KEY

say() { echo "guest image: $*" >&2; }
die() { say "error: $*"; exit 1; }

if [ -f "$DEST/ready" ]; then echo "$DEST"; exit 0; fi

[ "$(id -u)" = 0 ] || die "making the image needs root (mmdebstrap's root mode and binfmt_misc)"
missing=()
for tool in mmdebstrap arch-test qemu-i386-static qemu-system-i386 mke2fs sha256sum flock; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ ${#missing[@]} = 0 ] || die "missing: ${missing[*]} (Debian packages mmdebstrap, arch-test, qemu-user-static, qemu-system-x86, e2fsprogs)"

mkdir -p "$CACHE" || die "cannot create $CACHE"
# One maker at a time per cache; a second waits and then finds the image made.
exec 9>"$CACHE/.lock"
flock 9
if [ -f "$DEST/ready" ]; then echo "$DEST"; exit 0; fi

avail=$(df -Pk "$CACHE" | awk 'NR==2 {print $4}')
[ "${avail:-0}" -ge $((8 * 1024 * 1024)) ] || die "less than 8 GiB free in $CACHE ($((avail / 1024)) MiB)"

WORK=$CACHE/.make-$KEY-$$
BINFMT=/proc/sys/fs/binfmt_misc
ENTRY=kuvo-i386-$$
REGISTERED=0
cleanup() {
  local rc=$?
  if [ "$REGISTERED" = 1 ] && [ -e "$BINFMT/$ENTRY" ]; then echo -1 >"$BINFMT/$ENTRY" || true; fi
  rm -rf "$WORK"
  [ "$rc" = 0 ] || say "failed; nothing was left in $CACHE"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$WORK"

# The packages' i386 maintainer scripts run during the bootstrap: through qemu-i386-static,
# registered for i386 ELF files unless something already serves them. F keeps the
# interpreter open, so it works inside the new root too.
if [ ! -e "$BINFMT/register" ]; then
  mount -t binfmt_misc binfmt_misc "$BINFMT" || die "cannot mount binfmt_misc"
fi
if ! grep -qs 'magic 7f454c4601010100000000000000000002000300' "$BINFMT"/* 2>/dev/null; then
  printf '%s' ":$ENTRY:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$(command -v qemu-i386-static):F" \
    >"$BINFMT/register" || die "cannot register qemu-i386-static in binfmt_misc"
  REGISTERED=1
fi

# The package sources: Debian's entries of this machine's own apt configuration.
sources=$WORK/sources.list
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && grep -E '^deb ' "$f" | grep -E 'debian' | sed -E 's/^deb (\[[^]]*\] )?/deb /' >>"$sources"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # deb822 stanzas of Debian's own archive, one line each: URIs, suites, components.
  awk 'BEGIN{RS=""; FS="\n"} /debian-archive-keyring|URIs:[^\n]*debian/ {
         u=""; s=""; c="";
         for (i = 1; i <= NF; i++) {
           if ($i ~ /^URIs:/) u = substr($i, 6); else if ($i ~ /^Suites:/) s = substr($i, 8);
           else if ($i ~ /^Components:/) c = substr($i, 12)
         }
         n = split(s, suites, " "); split(u, uris, " ");
         for (j = 1; j <= n; j++) print "deb " uris[1] " " suites[j] " " c }' "$f" >>"$sources"
done
[ -s "$sources" ] || die "no Debian package source in /etc/apt (sources.list or sources.list.d)"
grep -q bookworm "$sources" || die "this machine's apt sources name no bookworm suite"

say "bootstrapping Debian 12 i386 with Wine into $WORK (about 10 minutes)"
# mkinitramfs under user-mode emulation takes over 20 minutes with every module; the guest
# needs only its disk, its file system and the virtio bus to find its root.
essential_hook='mkdir -p "$1/etc/initramfs-tools/conf.d" &&
  echo MODULES=list >"$1/etc/initramfs-tools/conf.d/kuvo-modules" &&
  printf "virtio_pci\nvirtio_blk\next4\n" >>"$1/etc/initramfs-tools/modules"'
customize_hook="install -m 0755 '$HERE/guest-init.sh' \"\$1/sbin/kuvo-init\" &&
  echo kuvo-guest >\"\$1/etc/hostname\" && rm -f \"\$1/etc/machine-id\" && touch \"\$1/etc/machine-id\""
packages=linux-image-686-pae,initramfs-tools,kmod,udev,procps,psmisc,wine,wine32,fonts-wine,xvfb,x11-apps,x11-utils,xauth
mmdebstrap --mode=root --variant=minbase --architectures=i386 --include="$packages" \
  --aptopt='APT::Install-Recommends "false"' \
  --essential-hook="$essential_hook" --customize-hook="$customize_hook" \
  --skip=cleanup/apt/lists \
  bookworm "$WORK/root" - <"$sources" >"$WORK/mmdebstrap.log" 2>&1 ||
  { tail -n 30 "$WORK/mmdebstrap.log" >&2; die "mmdebstrap failed (log above)"; }

kernel=$(ls "$WORK"/root/boot/vmlinuz-* 2>/dev/null | head -n1)
initrd=$(ls "$WORK"/root/boot/initrd.img-* 2>/dev/null | head -n1)
[ -n "$kernel" ] && [ -n "$initrd" ] || die "the root file system has no kernel or initramfs in /boot"
cp "$kernel" "$WORK/vmlinuz" && cp "$initrd" "$WORK/initrd.img"

say "writing the ext4 image"
rm -rf "$WORK/root/var/cache/apt/archives"/*.deb
mke2fs -q -t ext4 -L kuvoroot -d "$WORK/root" "$WORK/root.ext4" 6G || die "mke2fs failed"
rm -rf "$WORK/root"

# The first boot creates the Wine prefix inside the image (about a minute under emulation)
# and powers off cleanly; every later boot runs on a throw-away overlay of it.
say "first boot: creating the Wine prefix in the guest"
mkdir -p "$WORK/provision"
cat >"$WORK/provision/job.sh" <<'JOB'
set -u
export WINEPREFIX=/root/.wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wineboot --init </dev/null
wineserver -w
# A crashing program ends with its backtrace instead of waiting in the crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null
wineserver -w
test -f /root/.wine/system.reg && test -d /root/.wine/drive_c/windows/system32
JOB
KUVO_GUEST_WRITABLE=1 "$HERE/boot-guest.sh" "$WORK" "$WORK/provision" 900 ||
  die "the first boot failed (console log: $WORK/provision/console.log)"

rm -rf "$WORK/provision" "$WORK/sources.list" "$WORK/mmdebstrap.log"
touch "$WORK/ready"
mv "$WORK" "$DEST"
say "ready: $DEST"
echo "$DEST"
