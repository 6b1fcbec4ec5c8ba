#!/usr/bin/env bash
# Benchmark of Tolvane.dll against HylaFAX's own client, in one run against one private HylaFAX server.
#
#   bench/run.sh [--port PORT] [--faxes N] [--rounds R] [--work DIR] [--build]
#
#   --port PORT   the private server's port (default 34559; PORT-1 must be free too: sendfax's data port)
#   --faxes N     faxes per series for the per-fax times (default 30)
#   --rounds R    rounds for the preparation timing (default 7)
#   --work DIR    scratch folder, wiped first (default /tmp/tolvane-bench-PORT)
#   --build       run scripts/build.sh first (otherwise build/i686/test-bin must already hold the programs)
#
# Measures, side by side:
#   1. median time per fax, 1 and 100 pages: Tolvane.dll in faxhost (N faxes one after the other in ONE host
#      process; the host's own round time, FaxDevStartJob to FaxDevEndJob, so Wine's start-up is not counted)
#      against `sendfax -n` (wall time of each process, so sendfax pays its process start on every fax);
#   2. faxes per second with 1, 4 and 16 jobs at once (host: jobs / summed round times; sendfax: as many
#      processes at once, wall time);
#   3. preparing a 500-page fax: StripTiffTag (tiffprep --time, timed inside the program) against rewriting it
#      with tiffcp (wall time of the process), a fresh copy of the file for every round;
#   4. the host's peak memory (GetProcessMemoryInfo PeakWorkingSetSize, printed by faxhost --timing; under
#      Wine that is the process's VmHWM, cross-checked by sampling /proc/PID/status) with 1 and 16 jobs, for
#      1 and 100 pages, and the memory per extra job.
# Needs root (the HylaFAX server), hylafax-server, hylafax-client (sendfax), libtiff-tools, ghostscript, Wine.
# Talks to 127.0.0.1 only; every loop is bounded and every program runs under a time limit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
port=34559
faxes=30
rounds=7
work=
build=0
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift 2 ;;
    --faxes) faxes=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $port =~ ^[0-9]+$ && $faxes =~ ^[0-9]+$ && $rounds =~ ^[0-9]+$ ]] || { echo "run.sh: numbers only" >&2; exit 2; }
((faxes >= 1 && faxes <= 1000 && rounds >= 1 && rounds <= 100)) || { echo "run.sh: counts out of range" >&2; exit 2; }
work=${work:-/tmp/tolvane-bench-$port}

number=5551234
bin="$root/build/i686/test-bin"
[ "$build" = 1 ] && "$root/scripts/build.sh"
for f in faxhost.exe tiffprep.exe Tolvane.dll winfax.dll; do
  [ -f "$bin/$f" ] || { echo "run.sh: $bin/$f missing; run with --build" >&2; exit 1; }
done
for t in sendfax tiffcp; do
  command -v "$t" >/dev/null || { echo "run.sh: $t missing (scripts/install-deps.sh)" >&2; exit 1; }
done

log() { printf '%s\n' "$*" >&2; }

# Median of the numbers on stdin (the mean of the middle two for an even count).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
sum() { awk '{ s += $1 } END { print s + 0 }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
now_ns() { date +%s%N; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

spool="$work/spool"
cleanup() {
  tolvane_wine_stop 2>/dev/null || true
  "$root/scripts/hylafax-server.sh" stop "$spool" >/dev/null 2>&1 || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work/out"
log "== fax files"
"$root/scripts/make-fax-tiffs.sh" --large "$work/tiffs" >/dev/null
tif1="$work/tiffs/fine-a4-1.tif"
tif100="$work/tiffs/fine-a4-100.tif"
tif500="$work/tiffs/fine-a4-500.tif"

log "== HylaFAX server on 127.0.0.1:$port"
"$root/scripts/hylafax-server.sh" start "$spool" "$port" >&2

. "$root/scripts/wine-env.sh"
tolvane_wine_start "$work/run" >/dev/null
export WINEDEBUG=-all

# The provider's configuration, as the applet stores it.
timeout 60 "$WINELOADER" "$bin/faxhost.exe" --reset-key --server 127.0.0.1 --port "$port" --user tolvane \
  --notify-email tolvane@localhost --notify-mode 0 --debug off --configure-only

# Runs faxhost --timing with the given options on FILE, output to OUT; samples the process's VmHWM meanwhile
# and appends "vmhwm: KB" to OUT. Fails when a job did not end FS_COMPLETED.
host_run() {
  local out=$1 file=$2 pid hwm=0 v rc=0 i
  shift 2
  timeout 600 "$WINELOADER" "$bin/faxhost.exe" --timing --to "$number" "$@" "$(winpath "$file")" >"$out" 2>&1 &
  pid=$!
  # wine64 runs the program in the process it was started as (timeout's child); sample it until it ends.
  local child=
  for i in $(seq 1 200); do
    child=$(pgrep -P "$pid" | head -n1 || true)
    [ -n "$child" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  if [ -n "$child" ]; then
    for i in $(seq 1 120000); do
      v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$child/status" 2>/dev/null) || break
      [ -n "$v" ] || break
      hwm=$v
      sleep 0.005
    done
  fi
  wait "$pid" || rc=$?
  echo "vmhwm: $hwm" >>"$out"
  if [ "$rc" != 0 ]; then
    log "faxhost failed ($rc); see $out"
    tail -n 20 "$out" >&2
    return 1
  fi
}
# The Windows programs end their lines in CR LF.
round_ms() { tr -d '\r' <"$1" | sed -n 's/^round [0-9]*: [0-9]* jobs \([0-9.]*\) ms$/\1/p'; }
peak_bytes() { tr -d '\r' <"$1" | sed -n 's/^memory: peak-working-set \([0-9]*\) bytes$/\1/p'; }
vmhwm_kb() { tr -d '\r' <"$1" | sed -n 's/^vmhwm: \([0-9]*\)$/\1/p'; }

# One sendfax per fax; prints its wall time in ms.
sendfax_once() {
  local t0 t1
  t0=$(now_ns)
  FAXUSER=tolvane timeout 60 sendfax -n -h "127.0.0.1:$port" -d "$number" "$1" >>"$work/out/sendfax.log" 2>&1 ||
    { log "sendfax failed; see $work/out/sendfax.log"; return 1; }
  t1=$(now_ns)
  calc '%.3f\n' "($t1 - $t0) / 1e6"
}

declare -A R

log "== 1. time per fax ($faxes faxes per series)"
# One unmeasured fax each way first, so that neither side pays for a cold first connection in its series.
host_run "$work/out/warm.txt" "$tif1"
sendfax_once "$tif1" >/dev/null
for pages in 1 100; do
  file=$tif1; [ "$pages" = 100 ] && file=$tif100
  t0=$(now_ns)
  host_run "$work/out/perfax-host-$pages.txt" "$file" --repeat "$faxes"
  t1=$(now_ns)
  R[host_$pages]=$(round_ms "$work/out/perfax-host-$pages.txt" | median)
  R[hostwall_$pages]=$(calc '%.3f' "($t1 - $t0) / 1e6 / $faxes")
  for i in $(seq 1 "$faxes"); do sendfax_once "$file"; done >"$work/out/perfax-sendfax-$pages.txt"
  R[sendfax_$pages]=$(median <"$work/out/perfax-sendfax-$pages.txt")
  log "   $pages page(s): host ${R[host_$pages]} ms, sendfax ${R[sendfax_$pages]} ms"
done

log "== 2. faxes per second, jobs at once"
for jobs in 1 4 16; do
  reps=$(( (64 + jobs - 1) / jobs ))
  host_run "$work/out/rate-host-$jobs.txt" "$tif1" --jobs "$jobs" --repeat "$reps"
  total_ms=$(round_ms "$work/out/rate-host-$jobs.txt" | sum)
  R[rate_host_$jobs]=$(calc '%.1f' "$jobs * $reps * 1000 / $total_ms")
  t0=$(now_ns)
  for r in $(seq 1 "$reps"); do
    pids=()
    for j in $(seq 1 "$jobs"); do
      FAXUSER=tolvane timeout 60 sendfax -n -h "127.0.0.1:$port" -d "$number" "$tif1" >>"$work/out/sendfax.log" 2>&1 &
      pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || { log "sendfax failed; see $work/out/sendfax.log"; exit 1; }; done
  done
  t1=$(now_ns)
  R[rate_sendfax_$jobs]=$(calc '%.1f' "$jobs * $reps * 1e9 / ($t1 - $t0)")
  log "   $jobs at once ($((jobs * reps)) faxes): host ${R[rate_host_$jobs]}/s, sendfax ${R[rate_sendfax_$jobs]}/s"
done

log "== 3. preparing the 500-page fax ($rounds rounds, fresh copies)"
mkdir -p "$work/prep"
args=()
for r in $(seq 1 "$rounds"); do
  cp "$tif500" "$work/prep/strip$r.tif"
  args+=("$(winpath "$work/prep/strip$r.tif")")
done
timeout 600 "$WINELOADER" "$bin/tiffprep.exe" --time "${args[@]}" >"$work/out/tiffprep.txt"
tr -d '\r' <"$work/out/tiffprep.txt" | sed -n 's/.* us=\([0-9]*\)$/\1/p' | awk '{ printf "%.3f\n", $1 / 1000 }' >"$work/out/tiffprep-ms.txt"
[ "$(wc -l <"$work/out/tiffprep-ms.txt")" = "$rounds" ] || { log "tiffprep failed; see $work/out/tiffprep.txt"; exit 1; }
R[prep]=$(median <"$work/out/tiffprep-ms.txt")
for r in $(seq 1 "$rounds"); do
  cp "$tif500" "$work/prep/in$r.tif"
  rm -f "$work/prep/out$r.tif"
  t0=$(now_ns)
  timeout 600 tiffcp "$work/prep/in$r.tif" "$work/prep/out$r.tif"
  t1=$(now_ns)
  calc '%.3f\n' "($t1 - $t0) / 1e6"
done >"$work/out/tiffcp-ms.txt"
R[tiffcp]=$(median <"$work/out/tiffcp-ms.txt")
log "   StripTiffTag ${R[prep]} ms, tiffcp ${R[tiffcp]} ms"

log "== 4. peak memory of the host"
for pages in 1 100; do
  file=$tif1; [ "$pages" = 100 ] && file=$tif100
  for jobs in 1 16; do
    host_run "$work/out/mem-$pages-$jobs.txt" "$file" --jobs "$jobs"
    R[mem_${pages}_$jobs]=$(peak_bytes "$work/out/mem-$pages-$jobs.txt")
    R[hwm_${pages}_$jobs]=$(vmhwm_kb "$work/out/mem-$pages-$jobs.txt")
  done
  R[perjob_$pages]=$(calc '%.0f' "(${R[mem_${pages}_16]} - ${R[mem_${pages}_1]}) / 15 / 1024")
  log "   $pages page(s): 1 job ${R[mem_${pages}_1]} B, 16 jobs ${R[mem_${pages}_16]} B"
done

mib() { calc '%.1f' "$1 / 1048576"; }
ratio() { calc '%.2f' "$1 / $2"; }
{
  echo
  echo "Tolvane.dll benchmark -- $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), kernel $(uname -r), $("$WINELOADER" --version 2>/dev/null)"
  echo "HylaFAX server 127.0.0.1:$port (spool $spool); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "1. Median time per fax, $faxes faxes per series, ms (ratio = host / sendfax; aim <= 1)"
  printf '   %-6s %-18s %-22s %-7s %s\n' pages "host (in process)" "sendfax (per process)" ratio "host wall incl. Wine start / fax"
  for pages in 1 100; do
    printf '   %-6s %-18s %-22s %-7s %s\n' "$pages" "${R[host_$pages]}" "${R[sendfax_$pages]}" \
      "$(ratio "${R[host_$pages]}" "${R[sendfax_$pages]}")" "${R[hostwall_$pages]}"
  done
  echo
  echo "2. Faxes per second, 1-page fax (ratio = host / sendfax)"
  printf '   %-9s %-9s %-9s %s\n' "at once" host sendfax ratio
  for jobs in 1 4 16; do
    printf '   %-9s %-9s %-9s %s\n' "$jobs" "${R[rate_host_$jobs]}" "${R[rate_sendfax_$jobs]}" \
      "$(ratio "${R[rate_host_$jobs]}" "${R[rate_sendfax_$jobs]}")"
  done
  echo
  echo "3. Preparing fine-a4-500.tif ($(stat -c %s "$tif500") bytes), median of $rounds rounds, ms (aim: ratio >= 50)"
  printf '   StripTiffTag %s   tiffcp %s   ratio tiffcp / StripTiffTag %s\n' "${R[prep]}" "${R[tiffcp]}" \
    "$(ratio "${R[tiffcp]}" "${R[prep]}")"
  echo
  echo "4. Host peak memory, MiB: PeakWorkingSetSize [VmHWM sampled from /proc]"
  printf '   %-6s %-16s %-16s %s\n' pages "1 job" "16 jobs" "per extra job"
  for pages in 1 100; do
    printf '   %-6s %-16s %-16s %s KiB\n' "$pages" \
      "$(mib "${R[mem_${pages}_1]}") [$(calc '%.1f' "${R[hwm_${pages}_1]} / 1024")]" \
      "$(mib "${R[mem_${pages}_16]}") [$(calc '%.1f' "${R[hwm_${pages}_16]} / 1024")]" "${R[perjob_$pages]}"
  done
  echo "   memory per job, 100 pages / 1 page: $(calc '%.2f' "(${R[mem_100_16]} - ${R[mem_100_1]}) / (${R[mem_1_16]} - ${R[mem_1_1]})") (aim: about 1)"
  echo
  echo "Raw outputs: $work/out"
} | tee "$work/out/report.txt"
