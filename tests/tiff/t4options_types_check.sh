#!/usr/bin/env bash
# 2-D fax pages whose T4Options (292) entry is stored as each integer type. For the types libtiff takes a
# value from, libtiff must decode each file to the 1-D pixels before the preparation (or the file would
# prove nothing) and still after it (tiffprep under Wine), with one T4Options entry left on every page and
# the file's length unchanged. IFD and IFD8, which libtiff 4.5 ignores for this tag ("Incompatible type"),
# keep their entry too: the prepared file is the original, byte for byte.
#   t4options_types_check.sh WINE TIFFPREP_EXE WORK_DIR
set -euo pipefail
wine="$1" tiffprep="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail=0
bad() { echo "FAIL: $*"; fail=1; }

cat >pages.ps <<'PS'
%!PS
/Helvetica findfont 30 scalefont setfont
1 1 2 { /n exch def 72 700 moveto (Tolvane 2-D page ) show n 3 string cvs show
  newpath 72 100 moveto 540 n 90 mul 100 add lineto 2 setlinewidth stroke
  100 200 n 20 mul 50 rectfill showpage } for
PS
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg3 -r204x196 -sPAPERSIZE=a4 -sOutputFile=1d.tif pages.ps
tiffcp -c none 1d.tif raw-1d.tif
tiffcp -c g3:2d 1d.tif 2d.tif
tiffcp -c g3:2d:fill 1d.tif 2dfill.tif

# Rewrites the type of every T4Options entry in place; an 8-byte type gets its value appended to the file
# (at an even offset) and the entry points at it, as a classic TIFF keeps a value that does not fit.
retype() { # SOURCE DEST TYPE
  python3 - "$@" <<'PY'
import struct, sys
source, dest, new_type = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray(open(source, 'rb').read())
assert data[:4] == b'II*\0'
offset = struct.unpack_from('<I', data, 4)[0]
while offset:
    count = struct.unpack_from('<H', data, offset)[0]
    for i in range(count):
        entry = offset + 2 + 12 * i
        tag, old_type, n, value = struct.unpack_from('<HHII', data, entry)
        if tag != 292:
            continue
        assert old_type == 4 and n == 1, (old_type, n)
        if new_type in (16, 17, 18):
            if len(data) % 2:
                data.append(0)
            value_at = len(data)
            data += struct.pack('<Q', value)
            struct.pack_into('<HHII', data, entry, tag, new_type, 1, value_at)
        else:
            struct.pack_into('<HH', data, entry, tag, new_type)
    offset = struct.unpack_from('<I', data, offset + 2 + 12 * count)[0]
open(dest, 'wb').write(data)
PY
}

declare -A type_of=([byte]=1 [sbyte]=6 [short]=3 [sshort]=8 [long]=4 [slong]=9 [ifd]=13 [long8]=16 [slong8]=17 [ifd8]=18)
declare -A libtiff_ignores=([ifd]=1 [ifd8]=1)
files=()
declare -A ignored
for coding in 2d 2dfill; do
  for name in "${!type_of[@]}"; do
    f="$coding-$name.tif"
    retype "$coding.tif" "$f" "${type_of[$name]}"
    files+=("$f")
    [ -z "${libtiff_ignores[$name]:-}" ] || ignored[$f]=1
  done
done

decodes() { # FILE ERRFILE: libtiff decodes FILE to the pixels Ghostscript drew
  tiffcp -c none "$1" raw.tif 2>"$2" && tiffcmp raw-1d.tif raw.tif >/dev/null 2>&1
}
for f in "${files[@]}"; do
  cp "$f" "orig-$f"
  # Before: libtiff takes the 2-D mark from this type and decodes the pages right (or, for the types it
  # ignores, does not; the check below then asks for the file unchanged).
  if [ -z "${ignored[$f]:-}" ]; then
    decodes "$f" before.err || bad "$f: libtiff does not decode the unprepared file: $(head -2 before.err)"
  else
    ! decodes "$f" before.err || bad "$f: libtiff decodes this type after all; move it to the others"
  fi
done

winpaths=()
for f in "${files[@]}"; do winpaths+=("Z:$(pwd | tr / '\\')\\$f"); done
"$wine" "$tiffprep" "${winpaths[@]}" | tr -d '\r' >prepared.txt || bad "tiffprep failed: $(cat prepared.txt)"

for f in "${files[@]}"; do
  if [ -n "${ignored[$f]:-}" ]; then
    cmp -s "$f" "orig-$f" || bad "$f: changed, though its only T4Options entries declare 2-D coding"
  else
    if ! tiffinfo -D "$f" >info.txt 2>info.err || [ -s info.err ]; then
      bad "$f: tiffinfo: $(head -3 info.err)"
    fi
    decodes "$f" after.err || bad "$f: prepared file no longer decodes to the same pixels: $(head -2 after.err)"
  fi
  pages=$(tiffinfo "$f" 2>/dev/null | grep -c '^TIFF Directory at offset' || true)
  kept=$(tiffdump "$f" | grep -c '^Group3Options (292)' || true)
  [ "$pages" -eq 2 ] && [ "$kept" -eq "$pages" ] || bad "$f: $kept T4Options entries left on $pages pages"
  [ "$(stat -c %s "$f")" -eq "$(stat -c %s "orig-$f")" ] || bad "$f: file length changed"
  echo "ok $f: $(grep -F "\\$f: " prepared.txt | sed 's/^.*: //')"
done
exit $fail
