#!/usr/bin/env bash
# Installs what is missing, builds, prepares Wine and a display, and runs every test with a time-out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
# shellcheck source=wine-env.sh
. "$root/scripts/wine-env.sh"
tolvane_wine_start "$root/build/x86_64/run"
trap tolvane_wine_stop EXIT
cd "$root/build/x86_64"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
