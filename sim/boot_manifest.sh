#!/bin/sh
# boot_manifest.sh CKSUM DIR: writes DIR/checksum.vexo for the boot files of a profile's boot
# partition folder, as an installed release leaves it: one entry line for every regular file
# below DIR (sorted, the manifest itself and a README left out) and no summary line.
#
# CKSUM is the platform's checksum tool as the project builds it (build/<dir>/tools/cksum).
# Fields 1 to 3 are its "-o 3" line; the sample is taken at the middle of the file, so field 4
# is size/2 + size and field 5 the sum of the four bytes there. Files must hold at least 8
# bytes, so that the four-byte window never has to move.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 CKSUM DIR" >&2; exit 2; }
cksum=$(realpath "$1")
cd "$2"
out=checksum.vexo.new
: > "$out"
find . -type f ! -name checksum.vexo ! -name "$out" ! -name README | sed 's|^\./||' | LC_ALL=C sort |
while read -r name; do
    size=$(stat -c %s "$name")
    [ "$size" -ge 8 ] || { echo "$name: fewer than 8 bytes" >&2; exit 1; }
    offset=$((size / 2))
    sample=0
    for b in $(od -An -tu1 -j "$offset" -N 4 "$name"); do
        sample=$((sample + b))
    done
    line=$("$cksum" -o 3 "$name")
    printf '%s %d %d\n' "$line" $((offset + size)) "$sample" >> "$out"
done
mv "$out" checksum.vexo
