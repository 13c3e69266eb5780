#!/usr/bin/env bash
# Runs one Windows program under Wine in a fresh WINEPREFIX of its own and
# stops the wine server that served it; ctest uses it as the emulator of the
# cross build (CMAKE_CROSSCOMPILING_EMULATOR).
#
# A fresh prefix is a copy of a pristine one made once by wineboot in
# $ZRV_WINE_TEMPLATE (default: build-win32/wine-template), so that each run
# starts from the same empty registry without paying for a full wineboot.
#
#   scripts/wine-run.sh --prepare    only makes the pristine prefix
set -uo pipefail

template=${ZRV_WINE_TEMPLATE:-$(cd "$(dirname "$0")/.." && pwd)/build-win32/wine-template}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: the tests need neither, and their installers would prompt.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win32
# Wine makes non-ASCII file names only in a UTF-8 locale, and containers and
# fresh systems often set none.
export LC_ALL=C.UTF-8

make_template() {
  mkdir -p "$(dirname "$template")"
  exec 9>"$template.lock"
  flock 9
  if [ ! -f "$template/.ready" ]; then
    rm -rf "$template"
    WINEPREFIX="$template" wineboot -i >/dev/null 2>&1
    WINEPREFIX="$template" wineserver -w
    touch "$template/.ready"
  fi
  flock -u 9
  exec 9>&-
}

[ -f "$template/.ready" ] || make_template
[ "${1:-}" = "--prepare" ] && exit 0

# Beside the template, so that its hard links stay on one file system (a
# tmpfs /tmp is another).
prefix=$(mktemp -d "$(dirname "$template")/wine-run-XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# The system files are only read: links to them spare a copy per run; the
# registry and the user's files are copied.
for entry in "$template"/* "$template"/.[!.]*; do
  [ -e "$entry" ] || continue
  name=$(basename "$entry")
  case "$name" in
    .ready|.lock) ;;
    drive_c)
      mkdir -p "$prefix/drive_c" || exit 1
      for part in "$entry"/*; do
        if [ "$(basename "$part")" = windows ]; then link="-l"; else link=""; fi
        cp -a $link "$part" "$prefix/drive_c/" || { echo "wine-run: could not copy the prefix" >&2; exit 1; }
      done ;;
    *) cp -a "$entry" "$prefix/" || { echo "wine-run: could not copy the prefix" >&2; exit 1; } ;;
  esac
done

WINEPREFIX="$prefix" wine "$@"
exit $?
