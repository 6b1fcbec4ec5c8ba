#!/usr/bin/env bash
# Preparing a TIFF whose directories are chained against their order in the file: StripTiffTag (tiffprep
# --time, under Wine) on a chain of N directories that runs backwards through the file, each directory
# placed before the one that links to it, against the same N directories chained front to back. A walk
# that costs the same per directory whatever the order gives a ratio near 1.
#
#   bench/ifd_chain.sh [--ifds N] [--blocks B] [--work DIR] [--build] [--tiffprep EXE]
#
#   --ifds N        directories per file (default 120000)
#   --blocks B      alternating blocks (default 6): odd blocks time ascending first, even ones descending
#   --work DIR      scratch folder, wiped first (default /tmp/tolvane-ifd-chain)
#   --build         build tiffprep first (otherwise it must be built already)
#   --tiffprep EXE  time this tiffprep.exe instead of the build's (e.g. a copy kept from an older build)
#   TOLVANE_ARCH=x86_64 in the environment measures the x86_64 build under wine64 instead of the shipped one
#
# Every directory holds ImageWidth, ImageLength and a 1-D T4Options entry, so each run edits every one of
# them; each run gets a fresh copy of its file. Times are StripTiffTag's own (process start not counted).
# Needs Wine and python3; no server, no network.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
ifds=120000
blocks=6
work=/tmp/tolvane-ifd-chain
build=0
tiffprep=
while [ $# -gt 0 ]; do
  case "$1" in
    --ifds) ifds=$2; shift 2 ;;
    --blocks) blocks=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=1; shift ;;
    --tiffprep) tiffprep=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "ifd_chain.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $ifds =~ ^[0-9]+$ && $blocks =~ ^[0-9]+$ ]] || { echo "ifd_chain.sh: numbers only" >&2; exit 2; }
# A classic TIFF's offsets end at 4 GiB; 42 bytes a directory.
((ifds >= 1 && ifds <= 10000000 && blocks >= 2 && blocks <= 100)) ||
  { echo "ifd_chain.sh: --ifds 1..10000000, --blocks 2..100" >&2; exit 2; }

arch="${TOLVANE_ARCH:-i686}"
build_dir="$root/build/$arch"
if [ "$build" = 1 ]; then cmake --build "$build_dir" --target tiffprep >&2; fi
tiffprep=${tiffprep:-$build_dir/test-bin/tiffprep.exe}
[ -f "$tiffprep" ] || { echo "ifd_chain.sh: $tiffprep missing; run with --build" >&2; exit 1; }
command -v python3 >/dev/null || { echo "ifd_chain.sh: python3 missing" >&2; exit 1; }

log() { printf '%s\n' "$*" >&2; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minmedmax() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

rm -rf "$work"
mkdir -p "$work"
. "$root/scripts/wine-env.sh"
trap 'tolvane_wine_stop 2>/dev/null || true' EXIT
tolvane_wine_start "$work/run" >/dev/null
export WINEDEBUG=-all

log "== $ifds directories, ascending and descending chains"
python3 - "$ifds" "$work/ascending.tif" "$work/descending.tif" <<'PY'
import struct, sys
n, ascending, descending = int(sys.argv[1]), sys.argv[2], sys.argv[3]
size = 2 + 3 * 12 + 4
def ifd(i, next_offset):
    return (struct.pack('<H', 3) + struct.pack('<HHII', 256, 3, 1, 1728) +
            struct.pack('<HHII', 257, 4, 1, 1000 + i % 2000) + struct.pack('<HHII', 292, 4, 1, 4) +
            struct.pack('<I', next_offset))
for path, order in ((ascending, range(n)), (descending, range(n - 1, -1, -1))):
    order = list(order)  # order[k]: the slot in the file of the k-th directory of the chain
    slots = [b''] * n
    for k, slot in enumerate(order):
        nxt = 8 + order[k + 1] * size if k + 1 < n else 0
        slots[slot] = ifd(k, nxt)
    with open(path, 'wb') as f:
        f.write(b'II' + struct.pack('<HI', 42, 8 + order[0] * size) + b''.join(slots))
PY

run() { # FILE -> microseconds
  cp "$work/$1.tif" "$work/copy.tif"
  local line
  line=$(timeout 600 "$WINELOADER" "$tiffprep" --time "$(winpath "$work/copy.tif")" | tr -d '\r')
  case "$line" in
    *"failed"*) log "tiffprep failed on $1: $line"; exit 1 ;;
  esac
  sed -n 's/.* us=\([0-9]*\)$/\1/p' <<<"$line"
}

: >"$work/ascending.us"
: >"$work/descending.us"
: >"$work/ratio"
for ((b = 1; b <= blocks; b++)); do
  if ((b % 2)); then a=$(run ascending); d=$(run descending); else d=$(run descending); a=$(run ascending); fi
  echo "$a" >>"$work/ascending.us"
  echo "$d" >>"$work/descending.us"
  awk -v a="$a" -v d="$d" 'BEGIN { printf "%.4f\n", d / a }' >>"$work/ratio"
  log "   block $b: ascending ${a} us, descending ${d} us"
done

echo "StripTiffTag on $ifds directories ($(stat -c %s "$work/ascending.tif") bytes), $arch, $blocks blocks"
echo "   ascending chain, median ms   $(median <"$work/ascending.us" | awk '{ printf "%.1f", $1 / 1000 }')"
echo "   descending chain, median ms  $(median <"$work/descending.us" | awk '{ printf "%.1f", $1 / 1000 }')"
echo "   ratio descending / ascending (min / median / max)  $(minmedmax <"$work/ratio")"
