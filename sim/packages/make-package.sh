#!/bin/bash
# make-package.sh SAMPLE OUT TOOLS UPDATER [BUILDER OPTION]...
# Builds an update package in OUT from the sample folder SAMPLE (sim/packages/<name>): its
# files/ as they are, its root/ as the root archive "hda1.tgz" (an xz-compressed tar), its
# disk-compatibility/ (when present) as the drive database archive "DiskCompatibilityDB.tar", the
# updater program UPDATER, and the release record and manifest written by the package builder
# of TOOLS (a build's tools/ folder). A sample with expansion-unit firmware (files/
# vexo_sas_exp_fw) also gets the tool that reads the expanders' serial numbers, Debian's sg_vpd. Extra options go to the builder; the defaults describe
# release 7.2.0 build 42962 for the default appliance.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 SAMPLE OUT TOOLS UPDATER [BUILDER OPTION]..." >&2; exit 2; }
sample=$1 out=$2 tools=$3 updater=$4
shift 4
mkdir -p "$out"
cp -a "$sample/files/." "$out/"
if [ -d "$out/vexo_sas_exp_fw" ] && [ ! -e "$out/vexo_sas_exp_fw/sg_vpd" ]; then
    cp /usr/bin/sg_vpd "$out/vexo_sas_exp_fw/sg_vpd"
fi
tar -C "$sample/root" -cf - . | xz -T1 -c > "$out/hda1.tgz"
if [ -d "$sample/disk-compatibility" ]; then
    tar -C "$sample" -cf "$out/DiskCompatibilityDB.tar" disk-compatibility
fi
cp "$updater" "$out/updater"
"$tools/vexo_package_build" --unique vexo_x86_64_vs3600 --major 7 --minor 2 --build 42962 \
    --product-version 7.2.0 --build-phase GM "$@" "$out" >/dev/null
