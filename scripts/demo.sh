#!/usr/bin/env bash
# Sends one fax through Tolvane.dll to a private HylaFAX server on loopback and says what happened.
#
#   scripts/demo.sh            (as root: the server's daemons switch to the uucp user)
#
# Steps: check the tools, build the three programs the demo needs (the provider, the winfax.dll stand-in that
# Wine lacks, the fax host), start a private HylaFAX server, render a one-page fax with Ghostscript, start
# Wine, send the page through the provider as the Windows Fax service would, and read the server's job back.
# The server has no modem: its one modem name is marked down on purpose, so the job stays queued and nothing
# is dialled. The server is stopped and its spool removed at the end whatever happens; the daemons' output
# stays in build/i686/run/demo/spool.logs.
# TOLVANE_DEMO_PORT picks the server's port (default 24659; PORT-1 must be free too).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# --- What the demo runs, in one place.
# The fax goes through the shipped, stripped 32-bit Tolvane.dll, run by 32-bit Wine.
build_dir="$root/build/i686"
build_configure=(-DTOLVANE_ARCH=i686)
build_targets=(Tolvane winfax_standin faxhost)
host_dir="$build_dir/test-bin"       # faxhost.exe with the winfax.dll stand-in beside it
provider_dll="$build_dir/bin/Tolvane.dll"
loader=/usr/lib/wine/wine
port=${TOLVANE_DEMO_PORT:-24659}
run_dir="$build_dir/run/demo"        # Wine prefix, the rendered page, the provider's working copy
spool="$run_dir/spool"               # a link to the server's spool, which hylafax-server.sh keeps in /tmp

user=plain password=hunter2 number="T(030) 1234-5" modem=ttyFAKE0

started=$SECONDS
winpath() { printf 'Z:%s' "${1//\//\\}"; }
step_no=0
step() { step_no=$((step_no + 1)); printf '\n[%d/8] %s\n' "$step_no" "$*"; }
# Runs a command that may take a while with its output in LOG, printing the elapsed time every 15 s; on
# failure shows the end of the log.
long() {
  local log=$1 t0=$SECONDS ticker rc=0
  shift
  (while sleep 15; do echo "      ... still working ($((SECONDS - t0)) s)"; done) &
  ticker=$!
  "$@" >"$log" 2>&1 || rc=$?
  kill "$ticker" 2>/dev/null; wait "$ticker" 2>/dev/null || true
  if ((rc != 0)); then
    echo "      failed (exit $rc); the last lines of $log:" >&2
    tail -n 25 "$log" >&2
    return "$rc"
  fi
  echo "      done in $((SECONDS - t0)) s"
}

cleanup() {
  "$root/scripts/hylafax-server.sh" stop "$spool" >/dev/null 2>&1 || true
  if declare -F tolvane_wine_stop >/dev/null; then tolvane_wine_stop; fi
}
trap cleanup EXIT

mkdir -p "$run_dir"
step "Checking the tools (cross compilers, Wine, HylaFAX, Ghostscript, libtiff tools)"
long "$run_dir/install-deps.log" "$root/scripts/install-deps.sh"

step "Building only what the demo needs: ${build_targets[*]}"
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  echo "      configuring $build_dir"
  long "$run_dir/configure.log" cmake -S "$root" -B "$build_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-toolchain.cmake" "${build_configure[@]}"
fi
echo "      building (cmake --build ... --target ${build_targets[*]})"
long "$run_dir/build.log" cmake --build "$build_dir" -j "$(nproc)" --target "${build_targets[@]}"

step "Starting a private HylaFAX server on 127.0.0.1:$port (spool $spool)"
"$root/scripts/hylafax-server.sh" start "$spool" "$port" | sed 's/^/      /'

step "Rendering a one-page sample fax with Ghostscript"
rm -rf "$run_dir/tiffs" "$run_dir/work"
mkdir -p "$run_dir/work"
"$root/scripts/make-fax-tiffs.sh" "$run_dir/tiffs" >/dev/null
page="$run_dir/tiffs/fine-a4-1.tif" paper=A4
pages=$(tiffinfo "$page" 2>/dev/null | grep -c '^TIFF Directory')
read -r xres yres < <(tiffinfo "$page" 2>/dev/null | sed -n 's/.*Resolution: \([0-9.]*\), \([0-9.]*\).*/\1 \2/p' | head -n1)
read -r width length < <(tiffinfo "$page" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 \2/p' | head -n1)
echo "      $page: $pages page(s), $width x $length pixels at $xres x $yres dpi"

step "Starting Wine (a private prefix in $run_dir)"
# shellcheck source=wine-env.sh
. "$root/scripts/wine-env.sh"
if [[ ! -f $TOLVANE_WINE_TEMPLATE/.ready ]]; then
  echo "      first run on this machine: preparing the Wine prefix template in $TOLVANE_WINE_TEMPLATE"
  echo "      (wineboot; this takes a few minutes once and is reused afterwards)"
fi
long "$run_dir/wine-start.log" tolvane_wine_start "$run_dir"

step "Sending it through $provider_dll"
echo "      (faxhost plays the Windows Fax service: it writes the provider's settings as the Control Panel"
echo "      applet stores them, then calls FaxDevStartJob, FaxDevSend and FaxDevEndJob)"
set +e
WINEDEBUG=-all timeout 120 "$loader" "$host_dir/faxhost.exe" --provider "$provider_dll" \
  --reset-key --server 127.0.0.1 --port "$port" --user "$user" --password "$password" \
  --notify-email fax@example.invalid --notify-mode 1 --modem "$modem" --billcode DEMO \
  --to "$number" --to-name "Bea Recipient" --from-name "Ann Sender" --from-number "+49 30 1" \
  --work-dir "$(winpath "$run_dir/work")" "$(winpath "$page")" 2>&1 | tr -d '\r' | sed 's/^/      /'
rc=${PIPESTATUS[0]}
set -e

step "Asking the server for its queue (faxstat)"
# The server knows the Unix user running this script under no name; ask as its password-less user.
FAXUSER=tolvane timeout 30 faxstat -h "localhost:$port" -s </dev/null 2>&1 | sed 's/^/      /' || true

step "Reading the job back from the server's spool"
job=$(find "$spool/sendq" "$spool/doneq" -maxdepth 1 -name 'q[0-9]*' -printf '%f\n' 2>/dev/null | sort -V | tail -n1)
echo
if ((rc != 0)) || [[ -z $job ]]; then
  echo "== The fax did not reach the server's queue (faxhost exit code $rc; see its lines above)."
  exit 1
fi
jobfile=$(find "$spool/sendq" "$spool/doneq" -maxdepth 1 -name "$job" | head -n1)
field() { sed -n "s/^$1://p" "$jobfile" | head -n1; }
doc=$(field tiff | sed 's/^[0-9]*:://')
state=$(field state)
case "$state" in
  1) state_text="suspended" ;; 2) state_text="pending" ;; 3) state_text="sleeping" ;; 4) state_text="blocked" ;;
  5) state_text="ready, waiting for a modem" ;; 6) state_text="active" ;; 7) state_text="done" ;;
  8) state_text="failed" ;; *) state_text="state $state" ;;
esac
same=$(cmp -s "$run_dir/work/job1.tif" "$spool/$doc" && echo "byte for byte the file the provider prepared" ||
  echo "NOT the file the provider prepared")
resolution=fine; [[ ${yres%.*} -lt 150 ]] && resolution=normal

echo "== Summary (after $((SECONDS - started)) s)"
echo "   Sent:    $pages page(s), $resolution resolution (${xres%.*} x ${yres%.*} dpi), page size $paper"
echo "            (the server records $(field pagewidth) x $(field pagelength) mm: a fax line is 215 mm wide),"
echo "            to \"$number\" (the server dials $(field number)), recipient \"$(field receiver)\", sender \"$(field sender)\"."
echo "   Server:  HylaFAX on 127.0.0.1:$port, logged in as \"$user\" (password); the job belongs to \"$(field owner)\"."
echo "   Job:     number $(field jobid), $state_text (job state $state)."
echo "            It waits because the server's only modem, $modem, is marked down on purpose (nothing is"
echo "            ever dialled); on a real server a modem would now take it and send it."
echo "   Stored:  the document $spool/$doc,"
echo "            $same ($run_dir/work/job1.tif);"
echo "            the job file $jobfile."
echo "   The server is stopped and its spool removed now; the daemons' output stays in $spool.logs."
