#!/usr/bin/env bash
# The guest image script's refusals: without root, without its tools, without disk space,
# each a clear error naming what is missing and nothing left in the cache folder. None of
# these cases gets as far as fetching a package.
set -u
fails=0
work=$(mktemp -d)
trap 'umount "$work/small" 2>/dev/null; rm -rf "$work"' EXIT
# A copy that an unprivileged user can read wherever the tree is.
mkdir -p "$work/guest"
cp "$1/make-image.sh" "$1/guest-init.sh" "$work/guest/"
chmod 755 "$work" "$work/guest"
script=$work/guest/make-image.sh

expect() {
  local what=$1 pattern=$2 cache=$3 rc
  shift 3
  "$@" >"$work/out" 2>&1
  rc=$?
  if [ "$rc" = 0 ]; then echo "FAIL $what: exit status 0"; fails=$((fails + 1)); return; fi
  if ! grep -qE "$pattern" "$work/out"; then
    echo "FAIL $what: no message matching /$pattern/:"; cat "$work/out"; fails=$((fails + 1)); return
  fi
  if [ -n "$(find "$cache" -mindepth 1 ! -name .lock 2>/dev/null | head -n1)" ]; then
    echo "FAIL $what: left in the cache:"; find "$cache" -mindepth 1; fails=$((fails + 1)); return
  fi
  echo "ok $what: $(grep -E "$pattern" "$work/out" | head -n1)"
}

# Not root: an unprivileged user (nobody) runs it with a cache folder it may write.
mkdir -p "$work/user-cache" && chmod 777 "$work/user-cache"
if command -v setpriv >/dev/null && [ "$(id -u)" = 0 ]; then
  expect "without root" "needs root" "$work/user-cache" \
    env KUVO_GUEST_CACHE="$work/user-cache" setpriv --reuid=65534 --regid=65534 --clear-groups bash "$script"
else
  echo "(without root: not checked, this run is not root or has no setpriv)"
fi

# Without the tools: a PATH that holds only the shell's basic commands.
mkdir -p "$work/bin" "$work/tool-cache"
for tool in bash cat cut sha256sum dirname id mkdir df awk flock command head; do
  p=$(command -v "$tool" 2>/dev/null) && [ -x "$p" ] && ln -sf "$p" "$work/bin/$tool"
done
expect "without its tools" "missing: .*mmdebstrap.*qemu-system-i386" "$work/tool-cache" \
  env PATH="$work/bin" KUVO_GUEST_CACHE="$work/tool-cache" bash "$script"

# Without disk space: a 16 MiB file system as the cache.
if [ "$(id -u)" = 0 ] && mkdir -p "$work/small" && mount -t tmpfs -o size=16m tmpfs "$work/small"; then
  expect "without disk space" "less than 8 GiB free" "$work/small" env KUVO_GUEST_CACHE="$work/small" bash "$script"
else
  echo "(without disk space: not checked, no tmpfs could be mounted)"
fi

[ "$fails" = 0 ] && echo "all refusals as expected"
exit "$fails"
