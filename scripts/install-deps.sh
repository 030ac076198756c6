#!/usr/bin/env bash
# Installs the Debian packages that the builds need, where they are missing.
# Usage: scripts/install-deps.sh <package>...   (no arguments: everything the tests need)
set -euo pipefail
packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  packages=(cmake ninja-build g++ clang lld libclang-rt-14-dev binutils googletest libgtest-dev
    libbenchmark-dev libcli11-dev nlohmann-json3-dev libedit-dev valgrind clang-format file
    g++-12-multilib g++-arm-linux-gnueabihf qemu-user
    python3-dev pybind11-dev python3-numpy python3-pandas python3-matplotlib python3-pytest
    libflatbuffers-dev flatbuffers-compiler g++-aarch64-linux-gnu
    libssl-dev python3-distributed python3-tqdm chromium chromium-driver python3-selenium
    libzstd-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
