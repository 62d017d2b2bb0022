#!/bin/sh
# PID 1 of the i386 test guest: mounts what a job needs, runs the one job the host put into
# its exchange folder (/kuvo/out/job.sh), writes the job's output and exit status back there,
# and powers the machine off. The job's output goes straight to the host's folder, so a job
# that hangs until the host ends the guest still leaves what it printed.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mount -o remount,rw /
hostname kuvo-guest
modprobe 9pnet_virtio
modprobe 9p
mkdir -p /kuvo/out /kuvo/src
say() { echo "kuvo-guest: $*" >/dev/console; }
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 kuvo_out /kuvo/out; then
  say "the exchange folder could not be mounted"
else
  # The source and build tree, when the host shares one (read-only).
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,ro kuvo_src /kuvo/src 2>/dev/null
  say "job started"
  cd /root && bash /kuvo/out/job.sh </dev/null >/kuvo/out/job.log 2>&1
  echo $? >/kuvo/out/job.status
  say "job ended with status $(cat /kuvo/out/job.status)"
fi
# Whatever the job left running ends before the file systems are unmounted.
kill -TERM -1 2>/dev/null; sleep 1; kill -KILL -1 2>/dev/null
sync
umount /kuvo/src 2>/dev/null
umount /kuvo/out
mount -o remount,ro /
sync
echo 1 >/proc/sys/kernel/sysrq
echo o >/proc/sysrq-trigger
sleep 30
