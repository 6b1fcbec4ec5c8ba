#!/usr/bin/env bash
# The end-to-end tests' private HylaFAX server and sample faxes.
#   e2e_server.sh start DIR PORT ROOT   server on PORT (0: a free one) with its spool linked from DIR/spool;
#                                       the port in DIR/port; faxes in DIR/tiffs
#   e2e_server.sh stop  DIR - ROOT      stops the server, removes its spool
#   e2e_server.sh check DIR - ROOT      every DIR/prepared/*.tif against its original with libtiff's tools,
#                                       and the server's stored copies (DIR/stored) decoded
set -euo pipefail
action=$1 dir=$2 port=$3 root=$4
server=$root/scripts/hylafax-server.sh
case $action in
start)
    mkdir -p "$dir"
    rm -f "$dir/port"
    "$server" start "$dir/spool" "$port"
    cp "$dir/spool/port" "$dir/port"
    # Passwords that hfaxd misreads when they are sent bare, and a long one with blanks.
    "$server" adduser "$dir/spool" qabc '"abc'
    "$server" adduser "$dir/spool" qpw '"pw"'
    "$server" adduser "$dir/spool" qopen '"Qz7wX9'
    "$server" adduser "$dir/spool" longblank 'Lq8-Zerbanq Secret/Xw9k Pv2mN#'
    rm -rf "$dir/prepared" "$dir/stored"; mkdir -p "$dir/prepared" "$dir/stored"
    [[ -f $dir/tiffs/fine-a4-500.tif ]] || "$root/scripts/make-fax-tiffs.sh" --large "$dir/tiffs" >/dev/null
    # The same faxes coded 2-D (MR), with and without fill bits.
    for f in "$dir"/tiffs/{fine,normal}-*-[13].tif; do
        name=$(basename "$f")
        [[ -f $dir/tiffs/2d-$name ]] || tiffcp -c g3:2d "$f" "$dir/tiffs/2d-$name"
        [[ -f $dir/tiffs/2dfill-$name ]] || tiffcp -c g3:2d:fill "$f" "$dir/tiffs/2dfill-$name"
    done
    ;;
stop)
    rm -f "$dir/port"
    "$server" stop "$dir/spool"
    ;;
check)
    shopt -s nullglob
    files=("$dir"/prepared/*.tif)
    (( ${#files[@]} == 36 )) || { echo "expected 36 prepared files, found ${#files[@]}"; exit 1; }
    tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
    for prepared in "${files[@]}"; do
        name=$(basename "$prepared") original=$dir/tiffs/$name
        a=$(tiffinfo "$original" 2>/dev/null | grep -c 'TIFF Directory') b=$(tiffinfo "$prepared" 2>/dev/null | grep -c 'TIFF Directory')
        # The chain of directories is whole: as many pages as the original.
        [[ $a == "$b" ]] || { echo "$name: $b directories, original $a"; exit 1; }
        source=${name#2d-} source=${source#2dfill-}
        if [[ $source == "$name" ]]; then
            # A 1-D fax: no T4Options (292) entry left in any directory.
            if tiffdump "$prepared" | grep -q '(292)'; then echo "$name: tag 292 left"; exit 1; fi
        else
            # A 2-D fax: every directory keeps its T4Options entry, still declaring 2-D coding.
            twod=$(tiffdump "$prepared" | sed -n 's/.*(292) [A-Z]* ([0-9]*) 1<\([0-9]*\)>.*/\1/p' | awk '$1 % 2 == 1' | wc -l)
            [[ $twod == "$b" ]] || { echo "$name: $twod directories declare 2-D coding, $b pages"; exit 1; }
        fi
        # libtiff decodes the same pixels as from the original.
        tiffcp -c none "$original" "$tmp/a.tif" && tiffcp -c none "$prepared" "$tmp/b.tif"
        tiffcmp "$tmp/a.tif" "$tmp/b.tif" >/dev/null || { echo "$name: pixels differ"; exit 1; }
        # What the server stored decodes without a fault, to the pixels of the 1-D fax it stored.
        stored=$dir/stored/$name
        [[ -f $stored ]] || { echo "$name: no stored copy"; exit 1; }
        tiffinfo -D "$stored" >"$tmp/info.txt" 2>"$tmp/info.err" || true
        if [[ -s $tmp/info.err ]]; then
            echo "$name: the stored copy does not decode: $(grep -c 'Bad code word' "$tmp/info.err") bad code words"
            head -3 "$tmp/info.err"; exit 1
        fi
        tiffcp -c none "$stored" "$tmp/a.tif" && tiffcp -c none "$dir/stored/$source" "$tmp/b.tif"
        tiffcmp "$tmp/a.tif" "$tmp/b.tif" >/dev/null || { echo "$name: stored pixels differ from $source"; exit 1; }
        echo "$name: ok ($b pages)"
    done
    ;;
esac
