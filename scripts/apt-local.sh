# Sourced by the set-up scripts: fetches Debian source packages with apt
# state of its own, kept under one folder of the build, so that nothing on
# the machine changes and a fresh and a used machine behave the same.
#
#   apt_local_init <state dir>       derive the source entries, fetch indexes
#   upstream_source <pkg> <dir> [tar members...]
#                                    unpack <pkg>'s upstream tarball, checked
#                                    against its .dsc, into <dir>; prints the
#                                    tree (members: only those paths)
#
# The source entries are the system's own configured entries with their type
# switched to deb-src; nothing names an archive here.

apt_local_opts=()

# deb822 stanzas (*.sources) and one-line entries (sources.list, *.list) whose
# type is deb, rewritten as deb-src; disabled stanzas stay out.
_apt_local_derive_sources() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (stanza != "" && is_deb && enabled) printf "%s\n", stanza
        stanza = ""; is_deb = 0; enabled = 1
      }
      BEGIN { enabled = 1 }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" {
        for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1
        stanza = stanza "Types: deb-src\n"; next
      }
      tolower($1) == "enabled:" && tolower($2) == "no" { enabled = 0 }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$f"
  done > "$1/sources.list.d/derived.sources"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f"
  done > "$1/sources.list.d/derived.list"
  if ! grep -q . "$1/sources.list.d/derived.sources" "$1/sources.list.d/derived.list"; then
    echo "No apt source entries of type deb are configured on this system" >&2
    return 1
  fi
}

apt_local_init() {
  local state=$1
  mkdir -p "$state/sources.list.d" "$state/lists/partial" "$state/cache/archives/partial"
  state=$(cd "$state" && pwd)
  _apt_local_derive_sources "$state" || return 1
  apt_local_opts=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$state/sources.list.d"
    -o "Dir::State::Lists=$state/lists"
    -o "Dir::Cache=$state/cache"
    -o "APT::Get::List-Cleanup=false"
  )
  # The folder lies under the build, where apt's unprivileged download user
  # may not reach; root downloads as itself instead of warning on each file.
  [ "$(id -u)" -eq 0 ] && apt_local_opts+=(-o "APT::Sandbox::User=root")
  local log="$state/update.log"
  if ! apt-get "${apt_local_opts[@]}" update > "$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "apt-get update of the source indexes failed (log: $log)" >&2
    return 1
  fi
}

# The sha256 that <dsc> lists for <file name>.
_dsc_sha256() {
  awk -v name="$2" '
    /^Checksums-Sha256:/ { in_list = 1; next }
    /^[^ ]/ { in_list = 0 }
    in_list && $3 == name { print $1 }
  ' "$1"
}

upstream_source() {
  local pkg=$1 dir=$2
  shift 2
  [ ${#apt_local_opts[@]} -gt 0 ] || { echo "apt_local_init was not called" >&2; return 1; }
  rm -rf "$dir"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # apt checks each file against the signed index; the tarball is checked
  # once more against the .dsc below, since that is what it is unpacked by.
  if ! (cd "$dir" && apt-get "${apt_local_opts[@]}" source --download-only "$pkg") > "$dir/fetch.log" 2>&1; then
    tail -n 20 "$dir/fetch.log" >&2
    echo "apt-get source $pkg failed" >&2
    return 1
  fi
  local dsc tarball name want got
  dsc=$(find "$dir" -maxdepth 1 -name "${pkg}_*.dsc" | head -n 1)
  [ -n "$dsc" ] || { echo "apt-get source $pkg brought no .dsc" >&2; return 1; }
  tarball=$(find "$dir" -maxdepth 1 -name "${pkg}_*.orig.tar.*" ! -name '*.asc' | head -n 1)
  [ -n "$tarball" ] || { echo "the source package of $pkg has no upstream tarball" >&2; return 1; }
  name=$(basename "$tarball")
  want=$(_dsc_sha256 "$dsc" "$name")
  got=$(sha256sum "$tarball" | cut -d' ' -f1)
  if [ -z "$want" ] || [ "$want" != "$got" ]; then
    echo "$name does not match the checksum in $(basename "$dsc") (want '${want}', got $got)" >&2
    return 1
  fi
  mkdir -p "$dir/tree"
  tar -C "$dir/tree" -xf "$tarball" "$@" || { echo "unpacking $name failed" >&2; return 1; }
  local tree
  tree=$(find "$dir/tree" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$tree" ] || { echo "$name holds no folder" >&2; return 1; }
  echo "Using $pkg from $name, checked against $(basename "$dsc"); Debian's patches are not applied." >&2
  echo "$tree"
}
