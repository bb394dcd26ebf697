#!/bin/bash
# Installs every Debian package the build, the tests and the demo need. Quiet and quick when
# everything is present already; run as root.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config git clang clang-format shellcheck groff-base
    libclang-rt-14-dev                                # libFuzzer and sanitizers for clang
    libicu-dev libjson-c-dev libsodium-dev libsgutils2-dev sg3-utils
    minisign                                          # the reference tool for signed packages
    libgtest-dev libgmock-dev libbenchmark-dev
    gcc-mingw-w64-i686 binutils-mingw-w64-i686        # the platform firmware modules
    e2fsprogs dosfstools fdisk util-linux xz-utils tar rsync coreutils procps kmod
    iproute2                                          # the simulated pair's network link
    jq chromium                                       # the rehearsal's tests: JSON, its page
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
