#!/bin/bash
# Builds the four platform firmware modules as 32-bit PE32 images of the EFI boot-service driver
# subsystem (11), each linked at its fixed address in the firmware volume, into build/firmware/,
# and checks every image's headers. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

cc=i686-w64-mingw32-gcc
if ! command -v "$cc" >/dev/null; then
    echo "firmware.sh: $cc not found (scripts/setup.sh installs gcc-mingw-w64-i686)" >&2
    exit 1
fi
host_cc=${CC:-cc}

out=build/firmware
rm -rf "$out"
mkdir -p "$out/obj"

# Freestanding: no C library, no start files, no stack probes, no SSE/x87 state, nothing the
# compiler could turn into a library call.
cflags=(
    -std=c11 -Os -march=i686 -mgeneral-regs-only -ffreestanding -fno-builtin
    -fno-stack-protector -mno-stack-arg-probe -fno-asynchronous-unwind-tables
    -fno-tree-loop-distribute-patterns -fno-common -fno-ident
    -Wall -Wextra -Werror -Ifirmware/Include
)
# shellcheck disable=SC2054  # the commas separate the arguments that -Wl hands to the linker
ldflags=(
    -nostdlib -nostartfiles -Wl,-T,firmware/Tools/Peim.lds -Wl,--subsystem,11
    -Wl,--file-alignment,0x20 -Wl,--section-alignment,0x20 -Wl,--disable-dynamicbase
    -Wl,--disable-reloc-section -Wl,--no-insert-timestamp -Wl,--fatal-warnings -s
)

# module, image base
modules=(
    "SetupConfigPeim 0xFFF00000"
    "MeInterfacePeim 0xFFF10000"
    "FanControllerPeim 0xFFF20000"
    "StatusEventPeim 0xFFF30000"
)

"$host_cc" -std=c11 -O2 -Wall -Wextra -Werror -o "$out/obj/PeImageCheck" \
    firmware/Tools/PeImageCheck.c

status=0
for entry in "${modules[@]}"; do
    read -r module base <<<"$entry"
    obj="$out/obj/$module"
    mkdir -p "$obj"
    objects=()
    for src in "firmware/$module"/*.c firmware/HwAccess/Ia32/HwAccess.c; do
        o="$obj/$(basename "${src%.c}").o"
        "$cc" "${cflags[@]}" "-Ifirmware/$module" -c "$src" -o "$o"
        objects+=("$o")
    done
    "$cc" "${ldflags[@]}" "-Wl,--image-base,$base" "-Wl,--entry,_${module}Entry" \
        -o "$out/$module.efi" "${objects[@]}"
    "$out/obj/PeImageCheck" "$out/$module.efi" "$base" || status=1
done
exit $status
