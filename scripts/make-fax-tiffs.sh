#!/usr/bin/env bash
# Renders sample fax TIFFs (G3, one IFD per page) with Ghostscript:
#   OUTDIR/{fine,normal}-{letter,a4,b4}-{1,3}.tif
# and with --large also fine-a4-100.tif and fine-a4-500.tif for benchmarks.
# Output is byte for byte the same on every run.
#
#   make-fax-tiffs.sh [--large] OUTDIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
large=0
if [[ ${1-} == --large ]]; then large=1; shift; fi
[[ $# -eq 1 ]] || { echo "usage: $0 [--large] OUTDIR" >&2; exit 2; }
outdir=$1
mkdir -p "$outdir"

declare -A resolution=([fine]=204x196 [normal]=204x98)
# Fax line widths at 204 dpi; tiffg3 pads or crops each page to them.
declare -A width=([letter]=1728 [a4]=1728 [b4]=2048)

render() {
    local res=$1 paper=$2 pages=$3 name=$1-$2-$3 out
    out=$outdir/$name.tif
    gs -q -dNOPAUSE -dBATCH -dSAFER -dFIXEDMEDIA -sDEVICE=tiffg3 \
        -r"${resolution[$res]}" -sPAPERSIZE="$paper" \
        -sLABEL="$name" -dPAGES="$pages" -o "$out" "$here/fax-sample.ps"
    # Ghostscript stamps the time into every page's DateTime tag.
    perl -0777 -pi -e 's/\d{4}:\d\d:\d\d \d\d:\d\d:\d\d\0/2000:01:01 00:00:00\0/g' "$out"
    local got
    got=$(tiffinfo "$out" | awk '/Image Width:/ { print $3 }' | sort -u)
    [[ $got == "${width[$paper]}" ]] ||
        { echo "$out: ImageWidth $got, expected ${width[$paper]}" >&2; exit 1; }
    echo "$out"
}

for res in fine normal; do
    for paper in letter a4 b4; do
        for pages in 1 3; do render "$res" "$paper" "$pages"; done
    done
done
if ((large)); then
    render fine a4 100
    render fine a4 500
fi
