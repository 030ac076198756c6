#!/usr/bin/env bash
# The main job: on a fresh Debian 12 machine, installs what is missing, builds the nanoapp and
# orvelt-sim (the native preset, in build/) and runs a session against the freshly built
# nanoapp in the simulated runtime, the accelerometer example unless another is named.
# Usage: bash scripts/main.sh [session file]
set -euo pipefail
cd "$(dirname "$0")/.."
# What configuring the native preset needs (the socket link's FlatBuffers included).
bash scripts/install-deps.sh cmake ninja-build g++ binutils libgtest-dev googletest libcli11-dev \
  nlohmann-json3-dev libflatbuffers-dev flatbuffers-compiler
cmake --preset native >/dev/null
cmake --build --preset native --target orvelt orvelt-sim
exec build/orvelt-sim "${1:-examples/accel.session}"
