#!/usr/bin/env bash
# Sets up what the 32-bit Windows build needs and is missing: the mingw-w64
# cross compiler (posix thread model), Wine with its 32-bit part, osslsigncode,
# and, cross-built once into <deps dir>, OpenSSL 3.0 libcrypto, GoogleTest and
# Google Benchmark.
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
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

# ---- Debian packages ------------------------------------------------------
packages=(g++-mingw-w64-i686 mingw-w64-i686-dev osslsigncode dpkg-dev googletest cmake ninja-build make)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
need_wine32=0
installed wine || missing+=(wine)
installed wine32:i386 || need_wine32=1
if [ ${#missing[@]} -gt 0 ] || [ $need_wine32 -eq 1 ]; then
  if [ $need_wine32 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update
  [ $need_wine32 -eq 1 ] && missing+=(wine32:i386)
  echo "Installing: ${missing[*]}"
  apt_install "${missing[@]}"
fi

# std::mutex and std::thread need the posix thread model of mingw-w64.
command -v $host-g++-posix >/dev/null || { echo "$host-g++-posix not found" >&2; exit 1; }

# Source packages come from the same archive as the binaries.
ensure_deb_src() {
  local src_list=/etc/apt/sources.list.d/xolkrt32-deb-src.sources
  if ! apt-get source --print-uris "$1" >/dev/null 2>&1; then
    as_root tee "$src_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    as_root apt-get update
  fi
}

# source_tree <package>: fetches Debian's source package into
# $deps/<package>-src and prints the unpacked tree. A mirror may lack part of
# the package (e.g. Debian's patch set); without dpkg-source only the tarballs
# arrive, and the upstream one is unpacked instead.
source_tree() {
  local pkg=$1 dir="$deps/$1-src" tree tarball
  ensure_deb_src "$pkg"
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && apt-get source "$pkg") >&2 || echo "apt-get source $pkg did not complete" >&2
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n1)
  if [ -z "$tree" ]; then
    tarball=$(find "$dir" -maxdepth 1 -name "${pkg}_*.orig.tar.*" ! -name '*.asc' | head -n1)
    [ -n "$tarball" ] || { echo "apt-get source $pkg brought no source" >&2; exit 1; }
    echo "Only the upstream tarball of $pkg arrived; building it without Debian's patches." >&2
    tar -C "$dir" -xf "$tarball"
    tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n1)
  fi
  echo "$tree"
}

# ---- OpenSSL 3.0 libcrypto for i686-w64-mingw32 ---------------------------
if [ ! -f "$deps/openssl/lib/libcrypto.a" ]; then
  tree=$(source_tree openssl)
  (
    cd "$tree"
    ./Configure mingw --cross-compile-prefix=$host- no-shared no-tests no-engine no-legacy \
      --prefix="$deps/openssl" --libdir=lib
    make -j"$jobs" build_libs
    make install_dev
  ) > "$deps/openssl-build.log" 2>&1 || { tail -n 40 "$deps/openssl-build.log" >&2; exit 1; }
  rm -rf "$deps/openssl-src"
fi

# ---- GoogleTest for i686-w64-mingw32 ---------------------------------------
if [ ! -f "$deps/googletest/lib/libgtest.a" ]; then
  rm -rf "$deps/googletest-build"
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/googletest" \
    -Dgtest_disable_pthreads=OFF > "$deps/googletest-build.log" 2>&1
  cmake --build "$deps/googletest-build" >> "$deps/googletest-build.log" 2>&1
  cmake --install "$deps/googletest-build" >> "$deps/googletest-build.log" 2>&1
  rm -rf "$deps/googletest-build"
fi

# ---- Google Benchmark for i686-w64-mingw32 ---------------------------------
# Debian ships it built but not as source, so the source package is fetched.
if [ ! -f "$deps/benchmark/lib/libbenchmark.a" ]; then
  rm -rf "$deps/benchmark-build"
  tree=$(source_tree benchmark)
  # Debian's patches take the version from GIT_VERSION instead of git tags.
  version=$(basename "$tree" | sed 's/^benchmark-//')
  {
    cmake -S "$tree" -B "$deps/benchmark-build" -G Ninja -DGIT_VERSION="$version" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/benchmark" \
      -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF &&
      cmake --build "$deps/benchmark-build" && cmake --install "$deps/benchmark-build"
  } > "$deps/benchmark-build.log" 2>&1 || { tail -n 40 "$deps/benchmark-build.log" >&2; exit 1; }
  rm -rf "$deps/benchmark-src" "$deps/benchmark-build"
fi
