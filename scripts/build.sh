#!/usr/bin/env bash
# Builds the shipped 32-bit binaries into build/i686 and the test build (x86_64, with tests) into build/x64.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
for arch in i686 x86_64; do
  dir="$root/build/$arch"
  testing=OFF; [ "$arch" = x86_64 ] && testing=ON
  cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-toolchain.cmake" \
        -DTOLVANE_ARCH="$arch" -DBUILD_TESTING="$testing" -DTOLVANE_SHIPPED_DIR="$root/build/i686/bin" \
        "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
done
