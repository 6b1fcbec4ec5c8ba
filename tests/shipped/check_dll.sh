#!/bin/sh
# Checks a built Tolvane.dll without running it: the exports are exactly the plain names of Tolvane.def,
# the imports are Windows system DLLs and winfax.dll only (no mingw runtime DLL), and the resources carry
# the version and string 1.
#   check_dll.sh <arch> <Tolvane.dll> <Tolvane.def> <product version text>
set -eu
arch="$1" dll="$2" def="$3" version="$4"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$dll" ] || fail "$dll missing"

dump="$("$arch-w64-mingw32-objdump" -p "$dll")"

echo "$dump" | grep -q "Magic.*$( [ "$arch" = i686 ] && echo 010b || echo 020b )" || fail "not a $arch image"

# Exports: the name table, exactly the .def's names, undecorated.
exports="$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)"
expected="$(sed -n '/^EXPORTS/,$p' "$def" | sed -e '1d' -e 's/;.*//' -e 's/[=@].*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]].*//' | grep -v '^$' | sort)"
[ -n "$exports" ] || fail "no exports found"
[ "$exports" = "$expected" ] || fail "exports differ from $def: got
$exports
expected
$expected"
for name in FaxDevInitialize FaxDevVirtualDeviceCreation FaxDevStartJob FaxDevSend FaxDevReceive \
            FaxDevReportStatus FaxDevAbortOperation FaxDevEndJob FaxDevShutdown; do
  echo "$exports" | grep -qx "$name" || fail "export $name missing"
done
echo "$exports" | grep -q '@' && fail "decorated export name"

# Imports: system DLLs and winfax.dll only.
imports="$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
for dll_name in $imports; do
  case "$dll_name" in
    kernel32.dll|advapi32.dll|ws2_32.dll|msvcrt.dll|user32.dll|ole32.dll|oleaut32.dll|shell32.dll|shlwapi.dll|\
    crypt32.dll|version.dll|gdi32.dll|comctl32.dll|winfax.dll) ;;
    *) fail "imports $dll_name" ;;
  esac
done

# Resources.
resources="$(python3 "$here/pe_resources.py" "$dll")"
echo "$resources" | grep -qx "string 1 0409 HylaFAX rejected fax submission" || fail "string 1:
$resources"
echo "$resources" | grep -qx "version 0409 ProductName Tolvane Relay" || fail "product name:
$resources"
echo "$resources" | grep -qx "version 0409 ProductVersion $version" || fail "product version:
$resources"
echo "ok: $dll"
