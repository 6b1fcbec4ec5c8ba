#!/usr/bin/env bash
# Installs what is missing, builds, prepares 32-bit Wine and a display, and runs every test with a time-out:
# the test programs are 32-bit and load the very binaries that ship.
#   scripts/test.sh [ctest args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
arch="${TOLVANE_ARCH:-i686}"
# shellcheck source=wine-env.sh
. "$root/scripts/wine-env.sh"
tolvane_wine_start "$root/build/$arch/run"
trap tolvane_wine_stop EXIT
cd "$root/build/$arch"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
