#!/bin/bash
# Installs a build into a staging folder (DESTDIR), checks what lands there and what must not:
# the appliance image's components (Runtime, Development) hold nothing of the sandbox, the
# rehearsal's component holds it under libexec/vexo-sim/ and share/vexo-sim/ with no path of
# the build tree. Then installs it again under a prefix other than the configured one, builds a
# small C program against the core library installed there, through pkg-config and through the
# CMake package, shared and static, and runs it, and rehearses the sample package with the
# vexo-rehearse installed there, which must find its sandbox there (the installed files find
# their tree from where they are). It writes only below BUILD_DIR/install-test, so it runs on
# the host, as root.
#   tests/install/install.sh BUILD_DIR [FLAG...]
# FLAGs are compiler and linker flags that programs linking the build's libraries need (the
# sanitizers of a sanitized build).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
shift
flags=("$@")
stage=$build/install-test
rm -rf "$stage"
mkdir -p "$stage/root" "$stage/work"
export TMPDIR=$stage/work

fail() {
    echo "install.sh: $*" >&2
    exit 1
}

DESTDIR=$stage/root cmake --install "$build" > "$stage/install.log" ||
    fail "cmake --install failed: $(cat "$stage/install.log")"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
root=$stage/root$prefix

# What an appliance image needs.
pc=$(find "$root" -name vexocore.pc)
[ -n "$pc" ] || fail "no pkg-config file vexocore.pc"
libdir=$(dirname "$(dirname "$pc")")
for f in "$root/sbin/updater" "$root/bin/vexo_package_build" "$root/bin/vexo_cksum" \
    "$root/share/man/man8/updater.8" "$root/include/vexo/core/error.h" \
    "$libdir/libvexocore.a" "$libdir/libvexocore.so" "$libdir/cmake/vexocore/vexocoreConfig.cmake"; do
    [ -e "$f" ] || fail "${f#"$stage/root"} is not installed"
done
[ "$(find "$root/include/vexo/core" -name '*_internal.h' | wc -l)" -eq 0 ] ||
    fail "internal headers are installed"

# The appliance image's components: nothing of the sandbox, nothing over the system's tools.
for component in Runtime Development; do
    DESTDIR=$stage/image cmake --install "$build" --component "$component" \
        >>"$stage/install.log" || fail "cmake --install --component $component failed"
done
leaked=$(find "$stage/image" \( -name cksum -o -name sfdisk -o -name appliance-run \
    -o -name sandbox-sync \
    -o -name 'libvexosim*' -o -name '*.sh' -o -name 'vexo-sim' -o -name 'vexo-rehearse' \) -print)
[ -z "$leaked" ] || fail "in the appliance image but must not be: $leaked"
# The rehearsal's sandbox only where no PATH and no system tool is.
for f in "$root/bin/vexo-rehearse" "$root/libexec/vexo-sim/appliance-run" \
    "$root/libexec/vexo-sim/libvexosim.so" "$root/libexec/vexo-sim/sas-reset" \
    "$root/libexec/vexo-sim/sandbox-sync" \
    "$root/libexec/vexo-sim/tools/cksum" "$root/libexec/vexo-sim/tools/sfdisk" \
    "$root/libexec/vexo-sim/sandbox.paths" "$root/share/vexo-sim/profiles/default/profile.conf" \
    "$root/share/vexo-sim/standins/standin_answer.sh" "$root/share/vexo-sim/rehearse/unit.sh"; do
    [ -e "$f" ] || fail "${f#"$stage/root"} is not installed"
done
leaked=$(find "$stage/root" \( -name cksum -o -name sfdisk -o -name appliance-run \
    -o -name 'libvexosim*' -o -name '*.sh' \) ! -path '*/vexo-sim/*' -print)
[ -z "$leaked" ] || fail "installed outside libexec/vexo-sim and share/vexo-sim: $leaked"
# No path of the build or source tree in what the installed programs read or run with.
grep -q '=/' "$root/libexec/vexo-sim/sandbox.paths" &&
    fail "sandbox.paths names absolute paths: $(cat "$root/libexec/vexo-sim/sandbox.paths")"
# Names of source files are left aside: a sanitizer build keeps them for its reports, and no
# program opens them. (The strings are read whole before they are searched: a search that ended
# at its first match would cut the reader short, and under pipefail that counted as no match.)
for f in "$root/bin/vexo-rehearse" "$root/bin/vexo_package_build" "$root/libexec/vexo-sim/"* \
    "$root/libexec/vexo-sim/tools/"*; do
    if [ ! -f "$f" ] || ! readelf -h "$f" >/dev/null 2>&1; then
        continue
    fi
    strings_of=$(readelf -p .rodata -p .data -d "$f" 2>/dev/null)
    if grep -F -e "$build" -e "$src/" <<<"$strings_of" | grep -q -v -E '\.(c|cpp|h)$'; then
        fail "${f#"$stage/root"} holds a path of the build or source tree"
    fi
done

# The shared library: a soname, and only the C functions of the headers exported.
soname=$(readelf -d "$libdir/libvexocore.so" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[[ $soname == libvexocore.so.[0-9]* ]] || fail "libvexocore.so has no versioned soname ($soname)"
[ -e "$libdir/$soname" ] || fail "$soname is not installed"
cxx=$(nm -D --defined-only "$libdir/libvexocore.so" | awk '$3 ~ /^_Z/ { print $3 }' | head -n 3)
[ -z "$cxx" ] || fail "libvexocore.so exports C++ internals: $cxx"

# The man page documents every option of the updater, and groff reads it without a warning.
man=$root/share/man/man8/updater.8
options=$(sed -n 's/.*kOptions = "\([^"]*\)".*/\1/p' "$src/updater/updater.cpp" | tr -d :)
[ -n "$options" ] || fail "the updater's option string was not found"
for ((i = 0; i < ${#options}; i++)); do
    o=${options:i:1}
    grep -Eq "^\.BI? \\\\-$o( |$)" "$man" || fail "the man page does not document -$o"
done
warnings=$(groff -man -ww -z "$man" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"

# The pkg-config file of the staged image points into the image, without a sysroot.
pc_libdir=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=libdir vexocore)
[ "$(realpath "$pc_libdir")" = "$(realpath "$libdir")" ] ||
    fail "vexocore.pc of the staged image names the library folder $pc_libdir"

# The same build installed under another prefix: the programs below are built from there alone.
moved=$stage/moved/opt/vexo
[ "$moved" != "$prefix" ] || fail "the other prefix is the configured one"
cmake --install "$build" --prefix "$moved" > "$stage/install-moved.log" ||
    fail "cmake --install --prefix failed: $(cat "$stage/install-moved.log")"
pc=$(find "$moved" -name vexocore.pc)
[ -n "$pc" ] || fail "no vexocore.pc under the prefix $moved"
libdir=$(dirname "$(dirname "$pc")")
for v in prefix libdir includedir; do
    dir=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=$v vexocore)
    [[ $(realpath "$dir") == "$moved"* ]] || fail "vexocore.pc's $v $dir is not under $moved"
done

# A C program of the appliance, through pkg-config: shared, then static.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc=${CC:-cc}
read -ra cflags <<< "$(pkg-config --cflags vexocore)"
read -ra libs <<< "$(pkg-config --libs vexocore)"
"$cc" -std=c11 -Wall -Wextra -Werror "${flags[@]}" "${cflags[@]}" "$src/tests/install/use_core.c" \
    -o "$stage/work/use_core_shared" "${libs[@]}"
LD_LIBRARY_PATH=$libdir "$stage/work/use_core_shared" "$stage/work" ||
    fail "the program built against libvexocore.so failed"

read -ra libs <<< "$(pkg-config --static --libs vexocore)"
libs=("${libs[@]/#-lvexocore/-l:libvexocore.a}")
"$cc" -std=c11 -Wall -Wextra -Werror "${flags[@]}" "${cflags[@]}" "$src/tests/install/use_core.c" \
    -o "$stage/work/use_core_static" "${libs[@]}"
! readelf -d "$stage/work/use_core_static" | grep -q libvexocore ||
    fail "the static build still needs libvexocore.so"
"$stage/work/use_core_static" "$stage/work" || fail "the program built against libvexocore.a failed"

# The same program through the CMake package (which finds json-c through pkg-config itself).
unset PKG_CONFIG_PATH
mkdir -p "$stage/work/consumer"
cat > "$stage/work/consumer/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(use_core LANGUAGES C CXX)
find_package(vexocore 1 REQUIRED)
add_executable(use_core_shared "$src/tests/install/use_core.c")
target_link_libraries(use_core_shared PRIVATE vexocore::vexocore_shared)
add_executable(use_core_static "$src/tests/install/use_core.c")
target_link_libraries(use_core_static PRIVATE vexocore::vexocore)
EOF
if ! { cmake -S "$stage/work/consumer" -B "$stage/work/consumer/build" \
    -DCMAKE_PREFIX_PATH="$moved" -DCMAKE_C_FLAGS="${flags[*]}" \
    -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" && cmake --build "$stage/work/consumer/build"; } \
    > "$stage/consumer.log" 2>&1; then
    fail "the CMake package does not build: $(cat "$stage/consumer.log")"
fi
"$stage/work/consumer/build/use_core_shared" "$stage/work" ||
    fail "the CMake program built against vexocore::vexocore_shared failed"
"$stage/work/consumer/build/use_core_static" "$stage/work" ||
    fail "the CMake program built against vexocore::vexocore failed"
# The rehearsal installed under the other prefix finds its sandbox there and runs it.
sandbox=$("$moved/bin/vexo-rehearse" --sandbox) || fail "vexo-rehearse --sandbox failed"
while IFS='=' read -r part dir; do
    [[ $dir == "$moved"/* ]] || fail "the installed vexo-rehearse takes its $part from $dir"
done <<<"$sandbox"
"$src/sim/packages/make-package.sh" "$src/sim/packages/sample" "$stage/work/package" \
    "$build/tools" "$build/updater" >"$stage/package.log" 2>&1 ||
    fail "the sample package cannot be built: $(cat "$stage/package.log")"
TMPDIR=$stage/work "$moved/bin/vexo-rehearse" "$stage/work/package" --profile default --json \
    >"$stage/rehearse.json" 2>"$stage/rehearse.log" ||
    fail "the installed vexo-rehearse failed: $(tail -n 5 "$stage/rehearse.log")"
grep -Eq '"outcome": *"updated"' "$stage/rehearse.json" ||
    fail "the installed vexo-rehearse did not update the default unit"
echo "install.sh: installed into $stage/root and $moved, used from $moved"
