#!/usr/bin/env bash
# Renders fax TIFFs with Ghostscript, prepares them with the provider's code (tiffprep under Wine) and checks
# the result with libtiff's own tools: no tag 292 left in any IFD, every page still reachable and readable,
# the same pixels as before, the same file length, and the tallest page reported as libtiff sees it. 2-D
# copies (tiffcp -c g3:2d, with and without fill bits) keep their tag 292 and decode to the 1-D pixels.
#   ghostscript_check.sh WINE TIFFPREP_EXE WORK_DIR
set -euo pipefail
wine="$1" tiffprep="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail=0
bad() { echo "FAIL: $*"; fail=1; }

# Pages with text and lines, so that the coded data is not trivial; the pages differ from one another.
page_ps() { # count
  cat <<PS
%!PS
/Helvetica findfont 30 scalefont setfont
1 1 $1 { /n exch def
  72 700 moveto (Tolvane fax page ) show n 3 string cvs show
  newpath 72 100 moveto 540 n 90 mul 100 add lineto 2 setlinewidth stroke
  100 200 n 20 mul 50 rectfill showpage } for
PS
}
page_ps 1 >one.ps
page_ps 4 >many.ps
# Letter, then two Legal pages: the first Legal page is the tallest.
cat >mixed.ps <<'PS'
%!PS
/Helvetica findfont 30 scalefont setfont
[[612 792] [612 1008] [612 1008]] { << /PageSize 3 -1 roll >> setpagedevice
  72 500 moveto (mixed sizes) show showpage } forall
PS

files=()
declare -A res_of pages_of
for res in fine normal; do
  r=204x196; [ "$res" = normal ] && r=204x98
  for paper in letter a4 b4; do
    for doc in one many; do
      f="$res-$paper-$doc.tif"
      gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg3 -r$r -sPAPERSIZE=$paper -sOutputFile="$f" $doc.ps
      files+=("$f"); res_of[$f]=$res
    done
  done
  f="$res-mixed.tif"
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg3 -r$r -sOutputFile="$f" mixed.ps
  files+=("$f"); res_of[$f]=$res
done

declare -A source_of
for f in "${files[@]}"; do
  source_of[$f]=$f
  pages_of[$f]=$(tiffinfo "$f" 2>/dev/null | grep -c '^TIFF Directory at offset')
  [ "$(tiffdump "$f" | grep -c '^Group3Options (292)')" -eq "${pages_of[$f]}" ] ||
    bad "$f: Ghostscript did not write tag 292 on every page; the check would prove nothing"
done
for f in "${files[@]}"; do
  for mode in 2d 2d:fill; do
    g="${mode/:/}-$f"
    tiffcp -c "g3:$mode" "$f" "$g"
    files+=("$g"); res_of[$g]=${res_of[$f]}; pages_of[$g]=${pages_of[$f]}; source_of[$g]=$f
  done
done
for f in "${files[@]}"; do cp "$f" "orig-$f"; done

winpaths=()
for f in "${files[@]}"; do winpaths+=("Z:$(pwd | tr / '\\')\\$f"); done
"$wine" "$tiffprep" "${winpaths[@]}" | tr -d '\r' >prepared.txt || bad "tiffprep failed: $(cat prepared.txt)"

for f in "${files[@]}"; do
  n=${pages_of[$f]}
  # libtiff reads the edited file without a complaint, page by page, data included.
  if ! tiffinfo -D "$f" >info.txt 2>info.err || [ -s info.err ]; then
    bad "$f: tiffinfo: $(cat info.err)"
  fi
  [ "$(grep -c '^TIFF Directory at offset' info.txt)" -eq "$n" ] || bad "$f: $n pages expected"
  left=$(tiffdump "$f" | grep -c '(292)' || true)
  if [ "${source_of[$f]}" = "$f" ]; then
    [ "$left" -eq 0 ] || bad "$f: $left entries with tag 292 left"
  else
    # One per page, each still declaring 2-D coding.
    twod=$(tiffdump "$f" | grep '(292)' | sed 's/.*<\([0-9]*\)>.*/\1/' | awk '$1 % 2 == 1' | wc -l)
    [ "$left" -eq "$n" ] && [ "$twod" -eq "$n" ] || bad "$f: $left entries with tag 292 ($twod 2-D), $n pages"
  fi
  [ "$(stat -c %s "$f")" -eq "$(stat -c %s "orig-$f")" ] || bad "$f: file length changed"
  # The pixels of the 1-D page that Ghostscript drew.
  tiffcp -c none "orig-${source_of[$f]}" raw-orig.tif && tiffcp -c none "$f" raw-prep.tif
  tiffcmp raw-orig.tif raw-prep.tif >cmp.txt 2>&1 || bad "$f: pixels differ: $(head -3 cmp.txt)"

  # The report: the first of the tallest pages, as libtiff reads the original.
  want=$(tiffinfo "orig-$f" 2>/dev/null | awk -v fine="$([ "${res_of[$f]}" = fine ] && echo 1 || echo 0)" '
    /Image Width:/ { if ($6 > best) { best = $6; width = $3 } }
    END { printf "fine=%s length=%d width=%d", fine, best, width }')
  got=$(grep -F "\\$f: " prepared.txt | sed 's/^.*: //')
  [ "$got" = "$want" ] || bad "$f: reported '$got', libtiff sees '$want'"
  echo "ok $f ($n pages): $got"
done
exit $fail
