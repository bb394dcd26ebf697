#!/bin/bash
# The core library sits at the bottom: its sources include nothing of the folders above it, and
# its static library needs no symbol that another library of the product defines (no link cycle
# between the libraries). Reads the source tree and BUILD_DIR only, so it runs on the host.
#   tests/layering.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")

fail() {
    echo "layering.sh: $*" >&2
    exit 1
}

upward=$(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src"/core/*.h "$src"/core/*.cpp |
    grep -v '#[[:space:]]*include[[:space:]]*"core/' || true)
[ -z "$upward" ] || fail "core includes headers from above it: $upward"

core=$build/libvexocore.a
[ -f "$core" ] || fail "no $core"
others=()
for lib in "$build"/libvexo*.a; do
    [ "$lib" = "$core" ] || others+=("$lib")
done
[ ${#others[@]} -gt 0 ] || fail "no other library of the product in $build"
needed=$(nm --undefined-only --format=posix "$core" 2>/dev/null | awk '$2 == "U" { print $1 }' |
    sort -u)
defined=$(nm --defined-only --extern-only --format=posix "${others[@]}" 2>/dev/null |
    awk 'NF >= 2 && $2 ~ /^[TDBRVW]$/ { print $1 }' | sort -u)
cycle=$(comm -12 <(echo "$needed") <(echo "$defined"))
[ -z "$cycle" ] || fail "libvexocore.a needs symbols of the libraries above it: $cycle"
echo "layering.sh: core includes and links nothing above it"
