#!/usr/bin/env bash
# A Ghostscript fax page whose directory holds ImageWidth or ImageLength twice: the good entry and one that
# libtiff takes no number from, in either order. libtiff reads the first entry of a tag and ignores the
# later ones, so what tiffinfo makes of each file decides what the provider's look before the connection
# (tiffprep --look under Wine) must say: a page where libtiff reads one, none where it reads none. The files
# libtiff reads are then prepared (tiffprep): the report gives libtiff's width and length, and libtiff still
# decodes the prepared file to the pixels Ghostscript drew.
#   duplicate_dimensions_check.sh WINE TIFFPREP_EXE WORK_DIR
set -euo pipefail
wine="$1" tiffprep="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail=0 file_ok=1
bad() { echo "FAIL: $*"; fail=1; file_ok=0; }

cat >page.ps <<'PS'
%!PS
/Helvetica findfont 30 scalefont setfont
72 700 moveto (Tolvane duplicate entries) show
newpath 72 100 moveto 540 190 lineto 2 setlinewidth stroke
100 200 20 50 rectfill showpage
PS
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg3 -r204x196 -sPAPERSIZE=a4 -sOutputFile=page.tif page.ps
tiffcp -c none page.tif raw-page.tif

# Writes SOURCE's one directory anew at the end of DEST (the header points there; the old one stays as
# unused bytes) with a second entry of TAG next to the first: KIND is the unusable one's form, ORDER tells
# which of the two comes first. Every other entry keeps its place in tag order.
duplicate() { # SOURCE DEST TAG KIND ORDER
  python3 - "$@" <<'PY'
import struct, sys
source, dest, tag, kind, order = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
data = bytearray(open(source, 'rb').read())
assert data[:4] == b'II*\0'
ifd = struct.unpack_from('<I', data, 4)[0]
assert 8 <= ifd and ifd + 2 <= len(data)
count = struct.unpack_from('<H', data, ifd)[0]
assert ifd + 2 + 12 * count + 4 <= len(data)
assert struct.unpack_from('<I', data, ifd + 2 + 12 * count)[0] == 0, 'one page expected'
entries = [struct.unpack_from('<HHII', data, ifd + 2 + 12 * i) for i in range(count)]
assert [e[0] for e in entries] == sorted({e[0] for e in entries})
good = next(e for e in entries if e[0] == tag)
assert good[1] == 3 and good[2] == 1, good
value = good[3] & 0xFFFF
def align():
    if len(data) % 2:
        data.append(0)
if kind == 'ascii':        # one character, the terminating NUL: an integer of no type libtiff takes
    unusable = (tag, 2, 1, 0)
elif kind == 'rational':   # the right number, as a fraction
    align()
    unusable = (tag, 5, 1, len(data))
    data += struct.pack('<II', value, 1)
elif kind == 'slong-1':
    unusable = (tag, 9, 1, 0xFFFFFFFF)
elif kind == 'short-count0':
    unusable = (tag, 3, 0, value)
elif kind == 'short-count2':
    unusable = (tag, 3, 2, value | value << 16)
else:
    sys.exit('unknown kind ' + kind)
rewritten = []
for e in entries:
    rewritten += ([e, unusable] if order == 'good-first' else [unusable, e]) if e[0] == tag else [e]
align()
at = len(data)
data += struct.pack('<H', len(rewritten))
for e in rewritten:
    data += struct.pack('<HHII', *e)
data += struct.pack('<I', 0)
struct.pack_into('<I', data, 4, at)
open(dest, 'wb').write(data)
PY
}

files=()
for tag in 256 257; do
  for kind in ascii rational slong-1 short-count0 short-count2; do
    for order in good-first unusable-first; do
      f="$tag-$kind-$order.tif"
      duplicate page.tif "$f" "$tag" "$kind" "$order"
      files+=("$f")
    done
  done
done

# libtiff's answer: a page when tiffinfo reads the directory and decodes its data, none when it reads no
# directory. Its only complaint about a file it reads is the twin entry breaking the ascending tag order.
declare -A libtiff_page
for f in "${files[@]}"; do
  if tiffinfo -D "$f" >"$f.info" 2>"$f.err"; then
    grep -q '^TIFF Directory at offset' "$f.info" || bad "$f: tiffinfo read no directory and said nothing"
    grep -v 'tags are not sorted in ascending order' "$f.err" >other.err || true
    [ ! -s other.err ] || bad "$f: tiffinfo: $(head -3 other.err)"
    libtiff_page[$f]=some
  else
    ! grep -q '^TIFF Directory at offset' "$f.info" || bad "$f: tiffinfo failed after reading a directory"
    libtiff_page[$f]=none
  fi
  cp "$f" "orig-$f"
done

winpaths=()
for f in "${files[@]}"; do winpaths+=("Z:$(pwd | tr / '\\')\\$f"); done
"$wine" "$tiffprep" --look "${winpaths[@]}" | tr -d '\r' >looked.txt || bad "tiffprep --look failed: $(cat looked.txt)"

read_by_libtiff=()
for f in "${files[@]}"; do
  file_ok=1
  cmp -s "$f" "orig-$f" || bad "$f: changed by the look"
  got=$(grep -F "\\$f: " looked.txt | sed 's/^.*: //')
  [ "$got" = "pages=${libtiff_page[$f]}" ] || bad "$f: the look says '$got', libtiff reads pages=${libtiff_page[$f]}"
  [ "${libtiff_page[$f]}" = none ] || read_by_libtiff+=("$f")
  [ "$file_ok" = 0 ] || echo "ok $f: libtiff pages=${libtiff_page[$f]}, the look $got"
done
[ "${#read_by_libtiff[@]}" -gt 0 ] || bad "libtiff reads none of the files; the preparation is not checked"

winpaths=()
for f in "${read_by_libtiff[@]}"; do winpaths+=("Z:$(pwd | tr / '\\')\\$f"); done
"$wine" "$tiffprep" "${winpaths[@]}" | tr -d '\r' >prepared.txt || bad "tiffprep failed: $(cat prepared.txt)"
for f in "${read_by_libtiff[@]}"; do
  file_ok=1
  want=$(awk '/Resolution:/ { fine = int($3) == 196 } /Image Width:/ { length_ = $6; width = $3 }
    END { printf "fine=%d length=%d width=%d", fine, length_, width }' "$f.info")
  got=$(grep -F "\\$f: " prepared.txt | sed 's/^.*: //')
  [ "$got" = "$want" ] || bad "$f: prepared, reported '$got', libtiff sees '$want'"
  if tiffcp -c none "$f" raw.tif 2>decode.err; then
    tiffcmp raw-page.tif raw.tif >cmp.txt 2>&1 || bad "$f: prepared file decodes to other pixels: $(head -3 cmp.txt)"
  else
    bad "$f: libtiff no longer decodes the prepared file: $(head -3 decode.err)"
  fi
  [ "$(stat -c %s "$f")" -eq "$(stat -c %s "orig-$f")" ] || bad "$f: file length changed"
  [ "$file_ok" = 0 ] || echo "ok $f prepared: $got"
done
exit $fail
