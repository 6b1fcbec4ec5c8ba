#!/usr/bin/env bash
# Builds everything for 32-bit Windows into build/i686: bin/ holds only the shipped binaries (stripped, their
# debug information in bin/.debug/), test-bin/ the test programs, tools and stand-ins beside copies of them.
#   scripts/build.sh [cmake settings...] [-- build-tool targets...]
# e.g. scripts/build.sh -DProductVersionText=1.2.3, or scripts/build.sh -- --target Tolvane faxhost
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
arch="${TOLVANE_ARCH:-i686}"
dir="$root/build/$arch"
settings=() build_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; build_args=("$@"); break; fi
  settings+=("$1"); shift
done
cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-toolchain.cmake" -DTOLVANE_ARCH="$arch" \
      "${settings[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${build_args[@]}"
