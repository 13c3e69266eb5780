#!/usr/bin/env bash
# Removes what `make install` installs with the same PREFIX and DESTDIR: the
# install rules are run into a scratch folder to learn the files, and exactly
# those paths are removed under DESTDIR+PREFIX, then the project's own
# folders that this leaves empty. Nothing is read from an install manifest,
# which other installs (make deb's staging) overwrite.
#   scripts/uninstall.sh <build dir> <prefix> [destdir]
set -euo pipefail

build=$1
prefix=$2
destdir=${3:-}
stage=$(mktemp -d "${TMPDIR:-/tmp}/zrv-uninstall-XXXXXX")
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" > /dev/null
target="${destdir}"
removed=0
while IFS= read -r -d '' staged; do
  path="$target${staged#"$stage"}"
  if [ -e "$path" ] || [ -L "$path" ]; then
    rm -f -- "$path"
    echo "Removed: $path"
    removed=$((removed + 1))
  fi
done < <(find "$stage" \( -type f -o -type l \) -print0)
# Deepest first; only folders named for the project, never shared ones such
# as bin/ or include/.
while IFS= read -r -d '' staged; do
  path="$target${staged#"$stage"}"
  case "$(basename "$path")" in
    xolkrt32 | zrv) [ -d "$path" ] && rmdir --ignore-fail-on-non-empty -- "$path" ;;
  esac
done < <(find "$stage" -mindepth 1 -type d -print0 | sort -rz)
echo "Uninstalled $removed files from ${destdir}${prefix}"
