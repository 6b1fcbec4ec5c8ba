#!/usr/bin/env bash
# Sends one fax through Tolvane.dll to a private HylaFAX server on loopback and shows what the server holds:
# installs what is missing, builds, starts the server (mail captured to files in its spool), renders a page
# with Ghostscript, sends it with the fax host (which loads the shipped 32-bit Tolvane.dll) under 32-bit Wine, prints the statuses, faxstat and the job file,
# and stops the server again whatever happens.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port=${TOLVANE_DEMO_PORT:-24659}
demo="$root/build/i686/run/demo"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
# shellcheck source=wine-env.sh
. "$root/scripts/wine-env.sh"

cleanup() {
    "$root/scripts/hylafax-server.sh" stop "$demo/spool" >/dev/null 2>&1 || true
    tolvane_wine_stop
}
trap cleanup EXIT

mkdir -p "$demo"
echo "== Starting a private HylaFAX server on 127.0.0.1:$port"
"$root/scripts/hylafax-server.sh" start "$demo/spool" "$port"
echo "== Rendering a sample page with Ghostscript"
rm -rf "$demo/tiffs" "$demo/work"; mkdir -p "$demo/work"
"$root/scripts/make-fax-tiffs.sh" "$demo/tiffs" >/dev/null
tiffinfo "$demo/tiffs/fine-a4-1.tif" 2>/dev/null | grep -E 'Image Width|Resolution' | head -2

tolvane_wine_start "$root/build/i686/run" >/dev/null 2>&1
echo "== Sending it through Tolvane.dll"
set +e
WINEDEBUG=-all "$WINELOADER" "$root/build/i686/test-bin/faxhost.exe" \
    --reset-key --server 127.0.0.1 --port "$port" --user plain --password hunter2 \
    --notify-email fax@example.invalid --notify-mode 1 --modem ttyFAKE0 --billcode DEMO \
    --to "T(030) 1234-5" --to-name "Bea Recipient" --from-name "Ann Sender" --from-number "+49 30 1" \
    --work-dir "Z:$demo/work" "Z:$demo/tiffs/fine-a4-1.tif"
rc=$?
set -e

echo "== faxstat"
# The server knows the Unix user running this script under no name; ask as the password-less demo user.
FAXUSER=tolvane faxstat -h "localhost:$port" -s </dev/null || true
echo "== The job file"
job=$(ls "$demo/spool/sendq" | grep '^q[0-9]' | sort -V | tail -1 || true)
if [[ -n $job ]]; then
    cat "$demo/spool/sendq/$job"
    doc=$(sed -n 's/^tiff:0:://p' "$demo/spool/sendq/$job")
    echo "== The stored document is the prepared file: $(cmp -s "$demo/work/job1.tif" "$demo/spool/$doc" && echo yes || echo NO)"
fi
exit $rc
