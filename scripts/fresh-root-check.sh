#!/usr/bin/env bash
# The README's commands on a brand-new Debian 12: a minbase root made with
# debootstrap, the project cloned into it (its committed HEAD), then, as root
# with no locale set, `apt-get install make git`, `make test`,
# `make test-win32` and `make test` again. This machine keeps what earlier
# set-ups installed; the root does not, so a set-up that only works on a used
# machine fails here.
#
#   scripts/fresh-root-check.sh [work dir]     (default: build-fresh-root)
#
# The untouched root is cached as a tarball in the work dir; each run
# unpacks it anew. Downloaded .debs are kept there too (apt's own cache,
# bind-mounted), which changes what is fetched, not what is installed.
# Everything is mounted in a mount namespace of its own, so no mount outlives
# the run, whichever way it ends. Needs root.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-fresh-root}
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-check needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
mkdir -p "$work"
work=$(cd "$work" && pwd)
tarball=$work/minbase.tar
rootfs=$work/root
archives=$work/apt-archives
log=$work/run.log

if [ -z "${ZRV_FRESH_ROOT_INNER:-}" ]; then
  for tool in debootstrap unshare; do
    command -v "$tool" >/dev/null && continue
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
      debootstrap >/dev/null || { echo "could not install debootstrap" >&2; exit 1; }
  done
  if [ ! -f "$tarball" ]; then
    # The archive and suite are the ones this system is configured with.
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
      awk -v s="$codename" '$2 == s && $3 == "main" { print $1; exit }')
    [ -n "$mirror" ] || { echo "no configured apt source carries $codename main" >&2; exit 1; }
    rm -rf "$work/bootstrap"
    echo "debootstrap --variant=minbase $codename (log: $work/debootstrap.log)"
    if ! debootstrap --variant=minbase "$codename" "$work/bootstrap" "$mirror" > "$work/debootstrap.log" 2>&1; then
      tail -n 20 "$work/debootstrap.log" >&2
      exit 1
    fi
    tar -C "$work/bootstrap" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf "$work/bootstrap"
  fi
  # The rest runs in a private mount namespace: its mounts end with it.
  exec env ZRV_FRESH_ROOT_INNER=1 unshare --mount --propagation private -- bash "$0" "$work"
fi

# Never delete through a mount: /dev and /sys are bound into the root.
remove_root() {
  if grep -q " $rootfs/" /proc/self/mounts; then
    echo "$rootfs still has mounts; not removing it" >&2
    return 1
  fi
  rm -rf "$rootfs"
}

remove_root
mkdir -p "$rootfs" "$archives/partial"
tar -C "$rootfs" -xf "$tarball"
# The apt sources and name resolution of this system, as an installer would
# have set them up.
rm -f "$rootfs/etc/apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && cp "$f" "$rootfs$f"
done
cp -L /etc/resolv.conf "$rootfs/etc/resolv.conf"
[ -s "$rootfs/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' > "$rootfs/etc/hosts"
grep -q "$(hostname)" "$rootfs/etc/hosts" || printf '127.0.1.1\t%s\n' "$(hostname)" >> "$rootfs/etc/hosts"

mount -t proc proc "$rootfs/proc"
mount --rbind /sys "$rootfs/sys"
mount --rbind /dev "$rootfs/dev"
mount -t tmpfs -o mode=1777 tmpfs "$rootfs/tmp"
mount -t tmpfs -o mode=755 tmpfs "$rootfs/run"
mount --bind "$archives" "$rootfs/var/cache/apt/archives"
cleanup() {
  umount -R "$rootfs/var/cache/apt/archives" "$rootfs/run" "$rootfs/tmp" "$rootfs/dev" "$rootfs/sys" \
    "$rootfs/proc" 2>/dev/null || true
}
trap cleanup EXIT

git clone -q --no-hardlinks "$root" "$rootfs/root/xolkrt32"

# The steps a new user takes, with no locale and nothing else inherited.
cat > "$rootfs/root/steps.sh" <<'EOF'
set -euo pipefail
step() { echo; echo "==== $* ($(date +%T))"; "$@"; }
step apt-get update -q
step env DEBIAN_FRONTEND=noninteractive apt-get install -y -q make git
cd /root/xolkrt32
step make test
step make test-win32
step make test
echo "==== all steps passed ($(date +%T))"
EOF
echo "Running the README's steps in the fresh root (log: $log)"
status=0
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
  chroot "$rootfs" bash /root/steps.sh > "$log" 2>&1 || status=$?
grep -E '^==== |^[0-9]+ upgraded, [0-9]+ newly installed|^Need to get|^After this operation' "$log" || true
if [ $status -ne 0 ]; then
  echo "---- the run's last lines:"
  tail -n 60 "$log"
  echo "fresh-root check FAILED (exit $status)" >&2
  exit $status
fi
# A passed run leaves nothing but its cache and log.
cleanup
trap - EXIT
remove_root
echo "fresh-root check passed"
