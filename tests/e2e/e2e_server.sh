#!/usr/bin/env bash
# The end-to-end tests' private HylaFAX server and sample faxes.
#   e2e_server.sh start DIR PORT ROOT   server on PORT (0: a free one) with its spool linked from DIR/spool;
#                                       the port in DIR/port; faxes in DIR/tiffs
#   e2e_server.sh stop  DIR - ROOT      stops the server, removes its spool
#   e2e_server.sh check DIR - ROOT      every DIR/prepared/*.tif against its original with libtiff's tools
set -euo pipefail
action=$1 dir=$2 port=$3 root=$4
case $action in
start)
    mkdir -p "$dir"
    rm -f "$dir/port"
    "$root/scripts/hylafax-server.sh" start "$dir/spool" "$port"
    cp "$dir/spool/port" "$dir/port"
    rm -rf "$dir/prepared"; mkdir -p "$dir/prepared"
    [[ -f $dir/tiffs/normal-b4-3.tif ]] || "$root/scripts/make-fax-tiffs.sh" "$dir/tiffs" >/dev/null
    ;;
stop)
    rm -f "$dir/port"
    "$root/scripts/hylafax-server.sh" stop "$dir/spool"
    ;;
check)
    shopt -s nullglob
    files=("$dir"/prepared/*.tif)
    (( ${#files[@]} == 12 )) || { echo "expected 12 prepared files, found ${#files[@]}"; exit 1; }
    tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
    for prepared in "${files[@]}"; do
        name=$(basename "$prepared") original=$dir/tiffs/$name
        # No T4Options (292) entry left in any directory.
        if tiffdump "$prepared" | grep -q '^292 \|(292)'; then echo "$name: tag 292 left"; exit 1; fi
        # The chain of directories is whole: as many pages as the original.
        a=$(tiffinfo "$original" 2>/dev/null | grep -c 'TIFF Directory') b=$(tiffinfo "$prepared" 2>/dev/null | grep -c 'TIFF Directory')
        [[ $a == "$b" ]] || { echo "$name: $b directories, original $a"; exit 1; }
        # libtiff decodes the same pixels.
        tiffcp -c none "$original" "$tmp/a.tif" && tiffcp -c none "$prepared" "$tmp/b.tif"
        tiffcmp "$tmp/a.tif" "$tmp/b.tif" >/dev/null || { echo "$name: pixels differ"; exit 1; }
        echo "$name: ok ($b pages)"
    done
    ;;
esac
