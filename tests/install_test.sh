#!/usr/bin/env bash
# Installs the build into a staging DESTDIR and builds the Debian package,
# unpacks it, and for each of the two trees builds the README's caller
# example against the installed headers (through pkg-config and through
# find_package) and starts the installed module from there. Also builds the
# example exactly as the README shows it, in the source tree's layout.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZRV_REGISTRY_ROOT="$work/registry"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The README's example and its build lines, as written there.
awk '/^<!-- caller.cpp -->$/ {grab=1; next} grab && /^```cpp$/ {on=1; next} on && /^```$/ {exit} on {print}' \
  "$source/README.md" > "$work/caller.cpp"
awk '/^<!-- caller build -->$/ {grab=1; next} grab && /^```sh$/ {on=1; next} on && /^```$/ {exit} on {print}' \
  "$source/README.md" > "$work/readme-build.sh"
[ -s "$work/caller.cpp" ] || fail "no caller example in README.md"
grep -q '^g++ -std=c++17 .*-Iinclude' "$work/readme-build.sh" || fail "README's compile line: $(cat "$work/readme-build.sh")"

check_caller_output() {  # output file
  grep -q '^the buffer holds 3 bytes$' "$1" || fail "caller: $(cat "$1")"
  grep -q '(code 0xCC' "$1" || fail "caller shows no coded exception: $(cat "$1")"
}

echo "== the README's commands in the source tree's layout"
mkdir "$work/tree"
ln -s "$source/include" "$work/tree/include"
ln -s "$build" "$work/tree/build"
cp "$work/caller.cpp" "$work/tree/"
(cd "$work/tree" && bash -e "$work/readme-build.sh") > "$work/tree.out" 2>&1 || fail "README build: $(cat "$work/tree.out")"
check_caller_output "$work/tree.out"
grep -q 'warning' "$work/tree.out" && fail "warnings: $(cat "$work/tree.out")"
# Run from another folder: the path is resolved, nothing crashes.
(cd / && "$work/tree/caller" "$build/lib/xolkrt32.so") > "$work/elsewhere.out" || fail "caller from /"
check_caller_output "$work/elsewhere.out"
set +e
"$work/tree/caller" "$work/no-such.so" > /dev/null 2> "$work/missing.err"
code=$?
set -e
[ $code -eq 1 ] || fail "a missing module gave exit $code"

echo "== cmake --install --strip into a staging DESTDIR"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr --strip > "$work/install.log"
echo "== cpack -G DEB"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb") > "$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/deb/*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libssl3' || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -x "$deb" "$work/unpacked"

for root in "$work/stage" "$work/unpacked"; do
  echo "== $root"
  module="$root/usr/lib/x86_64-linux-gnu/xolkrt32/xolkrt32.so"
  [ -f "$module" ] || module=$(find "$root" -name xolkrt32.so | head -1)
  cmp "$build/lib/xolkrt32.so" "$module" || fail "the installed module differs from the sealed one"
  for header in zrv.h buffer.h crypto.h; do [ -f "$root/usr/include/zrv/$header" ] || fail "no include/zrv/$header"; done
  [ -f "$root/usr/share/doc/xolkrt32/LICENSE" ] || fail "no LICENSE"

  # pkg-config, with g++ and (where present) clang++.
  pc=$(dirname "$(find "$root" -name xolkrt32.pc | head -1)")
  export PKG_CONFIG_PATH="$pc"
  [ "$(pkg-config --variable=module xolkrt32 | xargs realpath)" = "$(realpath "$module")" ] ||
    fail "pkg-config module: $(pkg-config --variable=module xolkrt32)"
  for cxx in g++ clang++; do
    command -v $cxx > /dev/null || continue
    $cxx -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags xolkrt32) -o "$work/caller-$cxx" "$work/caller.cpp" \
      $(pkg-config --libs xolkrt32) || fail "$cxx with pkg-config"
    "$work/caller-$cxx" "$(pkg-config --variable=module xolkrt32)" > "$work/pc.out" || fail "caller ($cxx): $(cat "$work/pc.out")"
    check_caller_output "$work/pc.out"
  done
  unset PKG_CONFIG_PATH

  # find_package.
  mkdir -p "$work/cm-$$/src"
  cp "$work/caller.cpp" "$work/cm-$$/src/"
  cat > "$work/cm-$$/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(caller CXX)
find_package(xolkrt32 1.0 CONFIG REQUIRED)
add_executable(caller caller.cpp)
target_link_libraries(caller PRIVATE xolkrt32::headers)
file(WRITE ${CMAKE_BINARY_DIR}/module-path "${xolkrt32_MODULE}")
CMAKE
  cmake -S "$work/cm-$$/src" -B "$work/cm-$$/build" -DCMAKE_PREFIX_PATH="$root/usr" > "$work/cm.log" 2>&1 ||
    fail "find_package: $(cat "$work/cm.log")"
  cmake --build "$work/cm-$$/build" > "$work/cm.log" 2>&1 || fail "build with find_package: $(cat "$work/cm.log")"
  [ "$(realpath "$(cat "$work/cm-$$/build/module-path")")" = "$(realpath "$module")" ] ||
    fail "xolkrt32_MODULE: $(cat "$work/cm-$$/build/module-path")"
  "$work/cm-$$/build/caller" "$(cat "$work/cm-$$/build/module-path")" > "$work/cm.out" || fail "caller (find_package)"
  check_caller_output "$work/cm.out"
  rm -rf "$work/cm-$$"

  # The installed zrvtool finds the installed module, which passes its
  # start-up (sealed, not stripped), and reports the package's version.
  "$root/usr/bin/zrvtool" status > "$work/status.out" || fail "installed zrvtool status: $(cat "$work/status.out")"
  grep -q "^module: *$(realpath "$module")$" "$work/status.out" || fail "zrvtool loaded another module: $(cat "$work/status.out")"
  grep -q '^start-up: *passed' "$work/status.out" || fail "$(cat "$work/status.out")"
  [ "$("$root/usr/bin/zrvtool" --version)" = "zrvtool (xolkrt32) $version" ] ||
    fail "zrvtool --version: $("$root/usr/bin/zrvtool" --version), package: $version"
done

# make uninstall: with the package built in between (its staging rewrites
# CMake's install manifest), it removes exactly the installed files and the
# project's own folders, and leaves a neighbour's files where they are.
echo "== uninstall from the staging DESTDIR"
touch "$work/stage/usr/bin/neighbour" "$work/stage/usr/include/neighbour.h"
bash "$source/scripts/uninstall.sh" "$build" /usr "$work/stage" > "$work/uninstall.log" ||
  fail "uninstall: $(cat "$work/uninstall.log")"
left=$(cd "$work/stage" && find . \( -type f -o -type l \) | sort | tr '\n' ' ')
[ "$left" = "./usr/bin/neighbour ./usr/include/neighbour.h " ] || fail "left after uninstall: $left"
left=$(cd "$work/stage" && find . -type d \( -name xolkrt32 -o -name zrv \))
[ -z "$left" ] || fail "folders left after uninstall: $left"
echo "installed, packaged (version $version), called from both and uninstalled"
