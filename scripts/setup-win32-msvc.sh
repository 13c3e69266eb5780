#!/usr/bin/env bash
# Sets up what the 32-bit Windows build with the MSVC C++ ABI needs, from
# Debian packages only: clang and lld-link 16, the llvm tools, libc++'s
# headers, Wine (its run-time DLLs run the tests) and osslsigncode; and,
# built once into <deps dir>:
#   wine-dev/     Wine's C run-time and Windows headers and import libraries
#                 (libwine-dev:i386, unpacked here, not installed)
#   msvc-libs/    COFF import libraries for the DLLs the build links against,
#                 made from Wine's (which lld-link cannot use with /safeseh)
#   libcxx/       libc++ 14 built for the target in its vcruntime mode
#   msvc-crt/     the project's start-up code (msvc/crt), rebuilt whenever
#                 its sources change
#   openssl/      OpenSSL 3.0 libcrypto, built with clang for the target
#   googletest/   GoogleTest and GoogleMock, built for the target
#   benchmark/    Google Benchmark, built for the target
# Source packages come through scripts/apt-local.sh (hermetic apt state under
# the deps folder, upstream tarballs checked against their .dsc). Re-runs find
# everything in place and return at once.
#
#   scripts/setup-win32-msvc.sh <deps dir>      (default: build-win32/deps)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$root/build-win32/deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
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

# in_dir <dir> <command...>: the command in that folder (in a subshell, so
# the script's own folder stays), or not at all.
in_dir() {
  (cd "$1" && shift && "$@")
}

# ---- Debian packages ------------------------------------------------------
packages=(clang-14 lld-16 llvm-14 libc++-14-dev osslsigncode googletest cmake ninja-build make perl xz-utils)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
need_i386=0
installed wine || missing+=(wine)
installed wine32:i386 || { missing+=(wine32:i386); need_i386=1; }
[ -f "$deps/wine-dev/.ready" ] || need_i386=1
if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  missing+=(--update)
fi
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get -o DPkg::Lock::Timeout=900 update -q
  pkgs=()
  for p in "${missing[@]}"; do [ "$p" = --update ] || pkgs+=("$p"); done
  if [ ${#pkgs[@]} -gt 0 ]; then
    echo "Installing: ${pkgs[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
      --no-install-recommends "${pkgs[@]}"
  fi
fi

flags() {
  cmake -DZRV_WIN32_DEPS="$deps" -DZRV_MSVC_PRINT=1 -P "$root/cmake/msvc-target.cmake" 2>&1 |
    sed -n "s/^$1=//p"
}
cc_flags=$(flags C_FLAGS)
cxx_flags=$(flags CXX_FLAGS)
linker=$(flags LINKER)
[ -n "$cc_flags" ] && [ -n "$cxx_flags" ] || { echo "cmake/msvc-target.cmake gave no flags" >&2; exit 1; }
for tool in /usr/lib/llvm-14/bin/clang /usr/lib/llvm-14/bin/llvm-ar /usr/lib/llvm-14/bin/llvm-dlltool "$linker"; do
  [ -x "$tool" ] || { echo "$tool not found" >&2; exit 1; }
done
export PATH=/usr/lib/llvm-14/bin:$PATH

# compile_all <out dir> <log> <compiler and flags> -- <sources...>: compiles
# each source into <out dir>/<name>.obj, several at a time, through a
# generated makefile (so the first failure stops the step, loudly).
compile_all() {
  local out=$1 log=$2 compiler=$3
  shift 4
  local mk=$out/build.mk src obj
  mkdir -p "$out"
  {
    echo "all:"
    for src in "$@"; do
      obj=$out/$(echo "${src#"$root"/}" | tr '/' '_' | sed 's/\.[^.]*$//').obj
      echo "all: $obj"
      echo "$obj: $src"
      printf '\t%s -c $< -o $@\n' "$compiler"
    done
  } > "$mk"
  logged "$log" make -f "$mk" -j"$jobs"
}

# ---- Wine's headers and import libraries (unpacked) -------------------------
if [ ! -f "$deps/wine-dev/.ready" ]; then
  rm -rf "$deps/wine-dev"
  mkdir -p "$deps/wine-dev"
  log="$deps/wine-dev/unpack.log"
  logged "$log" in_dir "$deps/wine-dev" apt-get -o DPkg::Lock::Timeout=900 download libwine-dev:i386
  deb=$(find "$deps/wine-dev" -maxdepth 1 -name 'libwine-dev_*_i386.deb' | head -n 1)
  [ -n "$deb" ] || { echo "apt-get download libwine-dev:i386 brought no package" >&2; exit 1; }
  logged "$log" dpkg -x "$deb" "$deps/wine-dev/root"
  rm -f "$deb"
  touch "$deps/wine-dev/.ready"
fi

# ---- COFF import libraries ----------------------------------------------------
# From Wine's GNU import libraries: each __imp_ symbol is an export (DATA when
# there is no call thunk beside it); stdcall decorations are kept in the
# symbols and dropped from the imported names (-k), as the Windows SDK's
# libraries do.
import_dlls=(kernel32 advapi32 ws2_32 user32 bcrypt crypt32 iphlpapi shlwapi ucrtbase vcruntime140)
if [ ! -f "$deps/msvc-libs/.ready" ]; then
  rm -rf "$deps/msvc-libs"
  mkdir -p "$deps/msvc-libs"
  wine_libs=$deps/wine-dev/root/usr/lib/i386-linux-gnu/wine/i386-windows
  log="$deps/msvc-libs/build.log"
  for dll in "${import_dlls[@]}"; do
    [ -f "$wine_libs/lib$dll.a" ] || { echo "$wine_libs/lib$dll.a not found" >&2; exit 1; }
    if ! llvm-nm "$wine_libs/lib$dll.a" > "$deps/msvc-libs/$dll.nm" 2>> "$log"; then
      echo "Failed: llvm-nm $wine_libs/lib$dll.a (log: $log)" >&2
      exit 1
    fi
    {
      echo "LIBRARY $dll.dll"
      echo "EXPORTS"
      awk '
        $2 == "T" { thunk[$3] = 1 }
        $2 == "I" && $3 ~ /^__imp_/ { imported[substr($3, 7)] = 1 }
        END {
          for (s in imported) {
            if (s !~ /^_/) continue
            name = substr(s, 2)
            if (name ~ /^[@?]/) continue
            print "  " name (s in thunk ? "" : " DATA")
          }
        }' "$deps/msvc-libs/$dll.nm" | LC_ALL=C sort
    } > "$deps/msvc-libs/$dll.def"
    logged "$log" llvm-dlltool -m i386 -k -d "$deps/msvc-libs/$dll.def" -l "$deps/msvc-libs/$dll.lib" -D "$dll.dll"
    rm -f "$deps/msvc-libs/$dll.nm"
  done
  touch "$deps/msvc-libs/.ready"
fi

# ---- libc++ 14 in vcruntime mode ------------------------------------------
libcxx_sources=(algorithm any atomic bind charconv chrono condition_variable condition_variable_destructor
  exception functional future hash ios ios.instantiations iostream locale memory mutex mutex_destructor
  new optional random random_shuffle regex shared_mutex stdexcept string strstream system_error thread
  typeinfo utility valarray variant vector ryu/d2fixed ryu/d2s ryu/f2s
  support/win32/locale_win32 support/win32/support support/win32/thread_win32
  filesystem/directory_iterator filesystem/int128_builtins filesystem/operations)
if [ ! -f "$deps/libcxx/libcxx.lib" ]; then
  apt_local_init "$deps/apt" || exit 1
  tree=$(upstream_source llvm-toolchain-14 "$deps/llvm-src" --wildcards '*/libcxx/src/*') || exit 1
  src=$tree/libcxx/src
  rm -rf "$deps/libcxx-build"
  mkdir -p "$deps/libcxx-build"
  log="$deps/libcxx-build/build.log"
  echo "Building libc++ for i686-pc-windows-msvc (log: $log)"
  files=()
  for f in "${libcxx_sources[@]}"; do files+=("$src/$f.cpp"); done
  # operations.cpp meets one naming quirk of Wine's winbase.h.
  compile_all "$deps/libcxx-build" "$log" \
    "/usr/lib/llvm-14/bin/clang++ $cxx_flags -std=c++20 -O2 -D_LIBCPP_BUILDING_LIBRARY -I$src -I$src/include \$(if \$(findstring operations,\$<),-include $root/msvc/crt_headers/filesystem_fix.h)" \
    -- "${files[@]}"
  mkdir -p "$deps/libcxx"
  logged "$log" llvm-ar rcs "$deps/libcxx/libcxx.lib" "$deps/libcxx-build"/*.obj
  rm -rf "$deps/llvm-src" "$deps/libcxx-build"
fi

# ---- The project's start-up code ------------------------------------------
# Built here, not by the project, because every link of the target needs it,
# CMake's own compiler checks included. Rebuilt when anything in msvc/ is
# newer than the library.
crt_lib=$deps/msvc-crt/zrv_msvc_crt.lib
if [ ! -f "$crt_lib" ] || [ -n "$(find "$root/msvc" -newer "$crt_lib" -type f | head -n 1)" ]; then
  rm -rf "$deps/msvc-crt"
  mkdir -p "$deps/msvc-crt/obj"
  log="$deps/msvc-crt/build.log"
  # No stack cookie in the code that sets it.
  compile_all "$deps/msvc-crt/obj" "$log" \
    "/usr/lib/llvm-14/bin/clang++ $cxx_flags -DZRV_MSVC_CRT -fno-stack-protector -std=c++20 -O2 -Wall -Wextra" \
    -- "$root"/msvc/crt/*.cpp
  logged "$log" llvm-ar rcs "$crt_lib.new" "$deps/msvc-crt/obj"/*.obj
  mv "$crt_lib.new" "$crt_lib"
fi

# ---- OpenSSL 3.0 libcrypto -------------------------------------------------
# The mingw target's sources and assembler flavour, compiled by clang for the
# MSVC ABI. Two things of that flavour are mingw's and are changed in each
# generated .S file, which is then assembled again: its initializer (the
# processor-feature probe) goes to .ctors, which only mingw's start-up code
# runs, and so is moved to .CRT$XCU, where MSVC's start-up code (the
# module's) runs it; and the objects do not say they are SafeSEH-compatible
# (they register no handlers), so each gets the marker.
if [ ! -f "$deps/openssl/lib/libcrypto.a" ]; then
  apt_local_init "$deps/apt" || exit 1
  tree=$(upstream_source openssl "$deps/openssl-src") || exit 1
  log="$deps/openssl-build.log"
  : > "$log"
  echo "Building libcrypto for i686-pc-windows-msvc (log: $log)"
  logged "$log" in_dir "$tree" ./Configure mingw no-shared no-tests no-engine no-legacy \
    --prefix="$deps/openssl" --libdir=lib \
    CC="/usr/lib/llvm-14/bin/clang $cc_flags" AR=llvm-ar RANLIB=llvm-ranlib RC=llvm-rc
  logged "$log" make -C "$tree" -j"$jobs" build_libs
  while IFS= read -r -d '' asm; do
    sed -i -E 's/^[[:space:]]*\.section[[:space:]]+\.ctors[[:space:]]*$/.section .CRT$XCU,"dr"/' "$asm"
    printf '\n.def "@feat.00"; .scl 3; .type 0; .endef\n.set "@feat.00", 1\n' >> "$asm"
  done < <(find "$tree/crypto" -name '*.S' -print0)
  logged "$log" make -C "$tree" -j"$jobs" build_libs
  logged "$log" make -C "$tree" install_dev
  rm -rf "$deps/openssl-src"
fi

# ---- GoogleTest, GoogleMock and Google Benchmark -----------------------------
toolchain=$root/cmake/toolchain-clang-msvc-i686.cmake
if [ ! -f "$deps/googletest/lib/gtest.lib" ] && [ ! -f "$deps/googletest/lib/libgtest.a" ]; then
  rm -rf "$deps/googletest-build"
  log="$deps/googletest-build.log"
  : > "$log"
  logged "$log" cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZRV_WIN32_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/googletest" \
    -Dgtest_disable_pthreads=ON -Dgtest_force_shared_crt=ON
  logged "$log" cmake --build "$deps/googletest-build" -j"$jobs"
  logged "$log" cmake --install "$deps/googletest-build"
  rm -rf "$deps/googletest-build"
fi

# Debian ships Google Benchmark built but not as source, so the source
# package is fetched. Without git its version comes from its own project()
# line; with git it would read the tags of whatever repository the tree
# sits in (this one).
if [ ! -f "$deps/benchmark/lib/benchmark.lib" ] && [ ! -f "$deps/benchmark/lib/libbenchmark.a" ]; then
  apt_local_init "$deps/apt" || exit 1
  rm -rf "$deps/benchmark-build"
  tree=$(upstream_source benchmark "$deps/benchmark-src") || exit 1
  log="$deps/benchmark-build.log"
  : > "$log"
  logged "$log" cmake -S "$tree" -B "$deps/benchmark-build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_Git=ON \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZRV_WIN32_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/benchmark" \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF
  logged "$log" cmake --build "$deps/benchmark-build" -j"$jobs"
  logged "$log" cmake --install "$deps/benchmark-build"
  rm -rf "$deps/benchmark-src" "$deps/benchmark-build"
fi
