#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) on Debian 13 from a Debian 12 machine, as root: in a
# Debian 13 root made with debootstrap (kept in $TAVIK_TRIXIE_ROOT, default /var/tmp/tavik-trixie,
# and reused once complete), on a fresh clone of this checkout's HEAD (uncommitted changes are not
# in it). The packages are installed in the root by scripts/setup.sh with the network; the tests
# then run in a network namespace of their own, so their 127.0.0.1:21116 and X display sockets
# never meet the host's. Extra arguments go to test.sh. Exits with test.sh's code.
set -eu
cd "$(dirname "$0")/.."
src=$PWD
root=${TAVIK_TRIXIE_ROOT:-/var/tmp/tavik-trixie}
mirror=http://deb.debian.org/debian
inside=/root/tavikdesk  # the clone, as the root sees it

[ "$(id -u)" -eq 0 ] || { echo "debian13.sh: run as root (debootstrap, mount, chroot)" >&2; exit 2; }
case "$root" in /|"") echo "debian13.sh: refusing the root folder '$root'" >&2; exit 2 ;; esac
root=$(realpath -m "$root")
start=$(date +%s)

bash scripts/setup.sh  # debootstrap and iproute2 on the host, with the rest

# One run at a time per root.
mkdir -p "$(dirname "$root")"
exec 7>"$root.lock"
flock 7

mounts=(proc sys dev dev/pts dev/shm tmp)
unmount_all() {
    # Whatever a run left behind in the root holds its mounts: end those processes first.
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
    local i m
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        m="$root/${mounts[$i]}"
        while mountpoint -q "$m"; do umount "$m" 2>/dev/null || umount -l "$m"; done
    done
    return 0
}
trap unmount_all EXIT
trap "exit 130" INT TERM

# A run that was killed (a session cut off, kill -9) left its mounts and maybe its processes:
# under the lock nothing else uses the root, so clear them before mounting again.
unmount_all

# A root without the mark is one that debootstrap did not finish: make it again. Nothing may be
# mounted in it before it is removed (a bound /dev would be emptied with it).
if [ ! -f "$root/.tavik-complete" ]; then
    if grep -q " $root/" /proc/mounts; then
        echo "debian13.sh: something is still mounted under $root" >&2
        exit 1
    fi
    rm -rf "$root"
    echo "Making the Debian 13 root $root"
    debootstrap --variant=minbase trixie "$root" "$mirror"
    touch "$root/.tavik-complete"
fi

# No service starts inside the root while packages are installed.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
# The binds are made private at once: on a host with shared mounts, what is mounted on them
# (dev/shm) would otherwise reach the host's own /dev.
mount --bind /dev "$root/dev"
mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --make-private "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"

rm -rf "${root:?}$inside"
git clone -q --no-hardlinks "$src" "$root$inside"
git -C "$root$inside" checkout -q --detach "$(git rev-parse HEAD)"
echo "Debian 13 root $root, source $(git rev-parse --short HEAD) in $inside"

# The root's own environment: nothing of the host's (no DISPLAY, no WINEPREFIX) but CI and the
# number of test workers.
in_root=(chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI="${CI:-}" TAVIK_TEST_WORKERS="${TAVIK_TEST_WORKERS:-}"
         PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
"${in_root[@]}" bash -c 'cd "$1" && bash scripts/setup.sh' _ "$inside" </dev/null
echo "Debian 13 set-up took $(($(date +%s) - start)) s"

# test.sh finds every package installed and fetches nothing: from here on no network but lo.
set +e
unshare --net --fork bash -c 'ip link set lo up && exec "$@"' _ \
    "${in_root[@]}" bash -c 'cd "$1" && shift && exec bash scripts/test.sh "$@"' _ "$inside" "$@" </dev/null
rc=$?
set -e
echo "Debian 13 stage took $(($(date +%s) - start)) s, test.sh exited with $rc"
exit $rc
