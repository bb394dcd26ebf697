#!/bin/bash
# lay_disk.sh SYS NAME [OPTION]...: lays the disk NAME into the sysfs folder SYS as the
# appliance's kernel shows it: "SYS/block/NAME" leading to its device folder below
# "SYS/devices", which carries the drive's attributes. SYS is "/sys" inside a run, or the sys/
# folder of a profile.
#
#   --vendor V --model M --rev R   SCSI attributes (SATA and SAS disks; padded as the kernel
#                                   pads them); a value "-" leaves the file out
#   --nvme                         an NVMe drive: "model" and "firmware_rev" (given with --model
#                                   and --rev), no vendor, below an NVMe controller
#   --type N                       the SCSI peripheral type (default 0, a disk)
#   --card VENDOR:DEVICE           the drive sits below a PCI bridge with these subsystem ids
#                                   (an M.2 adapter card), in hex
#   --expander PRODUCT             the drive hangs on a SAS expander whose "product_id" is
#                                   PRODUCT ("-": the file is left out); repeat for a chain,
#                                   nearest the host first
set -eu
[ $# -ge 2 ] || { echo "usage: $0 SYS NAME [OPTION]..." >&2; exit 2; }
sys=$1 name=$2
shift 2
vendor=- model=- rev=- type=0 nvme=0 card='' expanders=()
while [ $# -gt 0 ]; do
    case $1 in
    --vendor) vendor=$2; shift ;;
    --model) model=$2; shift ;;
    --rev) rev=$2; shift ;;
    --type) type=$2; shift ;;
    --nvme) nvme=1 ;;
    --card) card=$2; shift ;;
    --expander) expanders+=("$2"); shift ;;
    *) echo "$0: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
# Everything is gathered first and made with few programs: starting one is the slow part.
dirs=("$sys/block") attrs=() links=()
attr() { # attr DIR FILE VALUE [WIDTH]
    [ "$3" = - ] && return 0
    local text
    if [ -n "${4:-}" ]; then printf -v text '%-*s' "$4" "$3"; else text=$3; fi
    attrs+=("$1/$2" "$text")
}
link() { # link TARGET NAME
    links+=("$1" "$2")
}

# one PCI slot and one SCSI host per disk, numbered by the disks laid so far, below a PCI root of
# their own (the SAS simulation's hardware sits below pci0000:80)
shopt -s nullglob
laid=("$sys"/block/*)
n=$((${#laid[@]} + 1))
slot=$(printf '0000:40:%02x.0' "$n")
bus=$(printf '%02x' $((n + 0x40)))
path=pci0000:40/$slot

if [ -n "$card" ]; then
    path=$path/0000:$bus:00.0
    dirs+=("$sys/devices/$path")
    attr "$sys/devices/$path" subsystem_vendor "0x${card%%:*}"
    attr "$sys/devices/$path" subsystem_device "0x${card##*:}"
fi

if [ "$nvme" = 1 ]; then
    ctrl=${name%n[0-9]*}
    [ "$ctrl" != "$name" ] || ctrl=$name-ctrl
    dev=$path/0000:$bus:01.0/nvme/$ctrl
    dirs+=("$sys/devices/$dev/$name")
    attr "$sys/devices/$dev" model "$model"
    attr "$sys/devices/$dev" firmware_rev "$rev"
    link "../../$ctrl" "$sys/devices/$dev/$name/device"
    link "../devices/$dev/$name" "$sys/block/$name"
else
    dev=$path/host$n
    if [ ${#expanders[@]} -gt 0 ]; then
        dev=$dev/port-$n:0
        i=0
        for product in "${expanders[@]}"; do
            exp=expander-$n:$i
            dev=$dev/$exp
            dirs+=("$sys/devices/$dev/sas_expander/$exp" "$sys/class/sas_expander")
            attr "$sys/devices/$dev/sas_expander/$exp" product_id "$product"
            link "../../devices/$dev/sas_expander/$exp" "$sys/class/sas_expander/$exp"
            dev=$dev/port-$n:$i:0
            i=$((i + 1))
        done
        dev=$dev/end_device-$n:$((i - 1)):0
    fi
    dev=$dev/target$n:0:0/$n:0:0:0
    dirs+=("$sys/devices/$dev/block/$name")
    attr "$sys/devices/$dev" vendor "$vendor" 8
    attr "$sys/devices/$dev" model "$model" 16
    attr "$sys/devices/$dev" rev "$rev"
    attr "$sys/devices/$dev" type "$type"
    link "../../../$n:0:0:0" "$sys/devices/$dev/block/$name/device"
    link "../devices/$dev/block/$name" "$sys/block/$name"
fi

mkdir -p "${dirs[@]}"
for ((i = 0; i < ${#attrs[@]}; i += 2)); do
    printf '%s\n' "${attrs[i + 1]}" >"${attrs[i]}"
done
for ((i = 0; i < ${#links[@]}; i += 2)); do
    ln -sfn "${links[i]}" "${links[i + 1]}"
done
