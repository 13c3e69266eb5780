#!/usr/bin/env bash
# The main job: zrvtool drives the module as a caller would — start-up
# records, self tests, a digest, an AES round trip, a sector image round trip
# and the pre-boot images.
set -euo pipefail
bin="${1:-build/bin}"
tool="$bin/zrvtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step() { printf '\n== %s\n' "$*"; }

step "the factory tree answering by name"
"$bin/zrvdemo" "$bin/../lib/xolkrt32.so"

step "zrvtool status"
"$tool" status

step "zrvtool selftest"
"$tool" selftest

step "zrvtool digest --algorithm SHA256 README.md"
"$tool" digest --algorithm SHA256 README.md

step "AES-256-CBC round trip of README.md"
head -c 32 /dev/urandom > "$work/key"
"$tool" encrypt --key "$work/key" --iv 000102030405060708090a0b0c0d0e0f --in README.md --out "$work/readme.zrve"
"$tool" decrypt --key "$work/key" --in "$work/readme.zrve" --out "$work/readme.txt"
cmp README.md "$work/readme.txt" && echo "decrypted text equals README.md ($(stat -c %s "$work/readme.zrve") bytes stored)"

step "sector round trip of a 1 MiB disk image (AES-256-CBC, 512-byte units)"
head -c 1048576 /dev/urandom > "$work/disk.img"
"$tool" sector list
"$tool" sector encrypt --key "$work/key" --in "$work/disk.img" --out "$work/disk.enc" --algorithm AES-256-CBC
"$tool" sector decrypt --key "$work/key" --in "$work/disk.enc" --out "$work/disk.dec" --algorithm AES-256-CBC
cmp "$work/disk.img" "$work/disk.dec" && echo "decrypted image equals the original"

step "pre-boot images"
"$tool" images --dir "$work/images"
ls -l "$work/images"
