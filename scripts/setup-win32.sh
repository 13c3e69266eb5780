#!/usr/bin/env bash
# Sets up what the 32-bit Windows build needs and is missing: the mingw-w64
# cross compiler (posix thread model), Wine with its 32-bit part, osslsigncode,
# and, cross-built once into <deps dir>, OpenSSL 3.0 libcrypto, GoogleTest and
# Google Benchmark. OpenSSL and Google Benchmark are built from the upstream
# tarballs of Debian's source packages, checked against their .dsc files;
# Debian's patches are not applied (its OpenSSL patches target Debian's own
# shared builds, and one of them breaks the i386 assembly for mingw).
# Re-runs find everything in place and return at once.
#
#   scripts/setup-win32.sh <deps dir>      (default: build-win32/deps)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$root/build-win32/deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
host=i686-w64-mingw32
# shellcheck source=scripts/apt-local.sh
source "$root/scripts/apt-local.sh"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    echo "Needs root: $*" >&2
    exit 1
  fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

apt_install() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$@"
}

# logged <log> <command...>: runs the command with its output in the log; on
# failure shows the log's end and stops the set-up. (bash ignores `set -e`
# inside a subshell or function whose status is tested, so every step is
# checked here instead.)
logged() {
  local log=$1
  shift
  if ! "$@" >> "$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Failed: $* (log: $log)" >&2
    exit 1
  fi
}

# in_dir <dir> <command...>: the command in that folder, or not at all.
in_dir() {
  (cd "$1" && shift && "$@")
}

# ---- Debian packages ------------------------------------------------------
packages=(g++-mingw-w64-i686 mingw-w64-i686-dev osslsigncode googletest cmake ninja-build make xz-utils)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
need_wine32=0
installed wine || missing+=(wine)
installed wine32:i386 || need_wine32=1
if [ ${#missing[@]} -gt 0 ] || [ $need_wine32 -eq 1 ]; then
  if [ $need_wine32 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get -o DPkg::Lock::Timeout=900 update -q
  [ $need_wine32 -eq 1 ] && missing+=(wine32:i386)
  echo "Installing: ${missing[*]}"
  apt_install "${missing[@]}"
fi

# std::mutex and std::thread need the posix thread model of mingw-w64.
command -v $host-g++-posix >/dev/null || { echo "$host-g++-posix not found" >&2; exit 1; }

# Source packages: their indexes are fetched into the deps folder when a
# source is still needed.
if [ ! -f "$deps/openssl/lib/libcrypto.a" ] || [ ! -f "$deps/benchmark/lib/libbenchmark.a" ]; then
  apt_local_init "$deps/apt" || exit 1
fi
source_tree() {
  upstream_source "$1" "$deps/$1-src"
}

# ---- OpenSSL 3.0 libcrypto for i686-w64-mingw32 ---------------------------
if [ ! -f "$deps/openssl/lib/libcrypto.a" ]; then
  tree=$(source_tree openssl) || exit 1
  log="$deps/openssl-build.log"
  : > "$log"
  echo "Building libcrypto for $host (log: $log)"
  logged "$log" in_dir "$tree" ./Configure mingw --cross-compile-prefix=$host- no-shared no-tests \
    no-engine no-legacy --prefix="$deps/openssl" --libdir=lib
  logged "$log" make -C "$tree" -j"$jobs" build_libs
  logged "$log" make -C "$tree" install_dev
  rm -rf "$deps/openssl-src"
fi

# ---- GoogleTest for i686-w64-mingw32 ---------------------------------------
if [ ! -f "$deps/googletest/lib/libgtest.a" ]; then
  rm -rf "$deps/googletest-build"
  log="$deps/googletest-build.log"
  : > "$log"
  logged "$log" cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/googletest" \
    -Dgtest_disable_pthreads=OFF
  logged "$log" cmake --build "$deps/googletest-build"
  logged "$log" cmake --install "$deps/googletest-build"
  rm -rf "$deps/googletest-build"
fi

# ---- Google Benchmark for i686-w64-mingw32 ---------------------------------
# Debian ships it built but not as source, so the source package is fetched.
# Without git its version comes from its own project() line; with git it
# would read the tags of whatever repository the tree sits in (this one).
if [ ! -f "$deps/benchmark/lib/libbenchmark.a" ]; then
  rm -rf "$deps/benchmark-build"
  tree=$(source_tree benchmark) || exit 1
  log="$deps/benchmark-build.log"
  : > "$log"
  logged "$log" cmake -S "$tree" -B "$deps/benchmark-build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_Git=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/benchmark" \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF
  logged "$log" cmake --build "$deps/benchmark-build"
  logged "$log" cmake --install "$deps/benchmark-build"
  rm -rf "$deps/benchmark-src" "$deps/benchmark-build"
fi
