#!/usr/bin/env bash
# Stress run of the provider's job lifetime against a private HylaFAX server: thousands of faxes in batches,
# with cancels, FaxDevEndJob and FaxDevShutdown landing at random moments of the sends (faxhost --race).
#
#   bench/race.sh [--port PORT] [--jobs N] [--batch B] [--seed S] [--work DIR] [--build]
#
#   --port PORT   the private server's port (default 25680; PORT-1 must be free too)
#   --jobs N      faxes in all (default 2000)
#   --batch B     faxes at once (default 16)
#   --seed S      seed of the random plans (default: faxhost picks one and prints it)
#   --work DIR    scratch folder, wiped first (default /tmp/tolvane-race-PORT)
#   --build       run scripts/build.sh first
# Prints every broken rule and faxhost's totals, the server's time-outs among them (at the connect and at the
# greeting, for each batch that had any and in all); exit code 1 when a rule broke or more than 1 job in 10
# ended with the server's time-out. Needs root (the server).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
port=25680 jobs=2000 batch=16 seed= work= build=0
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --batch) batch=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "race.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $port =~ ^[0-9]+$ && $jobs =~ ^[0-9]+$ && $batch =~ ^[0-9]+$ ]] || { echo "race.sh: numbers only" >&2; exit 2; }
((port >= 2 && port <= 65535)) || { echo "race.sh: --port must be 2..65535" >&2; exit 2; }
work=${work:-/tmp/tolvane-race-$port}
bin="$root/build/${TOLVANE_ARCH:-i686}/test-bin"
[ "$build" = 1 ] && "$root/scripts/build.sh"
for f in faxhost.exe Tolvane.dll winfax.dll; do
  [ -f "$bin/$f" ] || { echo "race.sh: $bin/$f missing; run with --build" >&2; exit 1; }
done

# A server an interrupted run left behind is stopped through its link before the folder goes.
"$root/scripts/hylafax-server.sh" stop "$work/spool" >/dev/null 2>&1 || true
rm -rf "$work"; mkdir -p "$work"
# shellcheck source=../scripts/wine-env.sh
. "$root/scripts/wine-env.sh"
tolvane_wine_start "$work/wine"
cleanup() { "$root/scripts/hylafax-server.sh" stop "$work/spool" >/dev/null 2>&1 || true; tolvane_wine_stop; }
trap cleanup EXIT
"$root/scripts/hylafax-server.sh" start "$work/spool" "$port" >/dev/null
"$root/scripts/make-fax-tiffs.sh" "$work/tiffs" >/dev/null

win() { printf 'Z:%s' "$1" | tr / '\\'; }
args=(--reset-key --server 127.0.0.1 --port "$port" --user tolvane --notify-email fax@example.invalid --debug off
      --race "$jobs" --batch "$batch" --spool "$(win "$work/spool")" --check-port "$port")
[ -n "$seed" ] && args+=(--seed "$seed")
WINEDEBUG=-all timeout $((600 + jobs)) "$WINELOADER" "$bin/faxhost.exe" "${args[@]}" "$(win "$work/tiffs/normal-a4-1.tif")"
