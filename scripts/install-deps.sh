#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running quenfel
# needs. Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh must run as root (it calls apt-get)" >&2
    exit 1
fi

packages=(
    # toolchain
    g++ cmake ninja-build ccache pkg-config
    # libraries
    libboost1.81-dev libboost-url1.81-dev libboost-filesystem1.81-dev
    libcli11-dev libtomlplusplus-dev libyaml-dev libfmt-dev nlohmann-json3-dev
    libexpected-dev libgtest-dev libgmock-dev
    # programs driven at run time
    git git-lfs podman runc uidmap slirp4netns busybox-static
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
