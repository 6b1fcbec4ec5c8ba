#!/usr/bin/env bash
# Benchmark of Tolvane.dll against HylaFAX's own client, side by side, against one private HylaFAX server.
#
#   bench/run.sh [--port PORT] [--blocks B] [--faxes K] [--rounds N] [--pages "P..."] [--jobs "J..."]
#                [--baseline DIR] [--work DIR] [--build] [--shared-net]
#
#   --port PORT      the private server's port (default 34559; PORT-1 must be free too: sendfax's data port)
#   --blocks B       alternating blocks per comparison (default 8)
#   --faxes K        faxes per side in each block (default 5)
#   --rounds N       measured rounds per side and block in the jobs-at-once comparison (default 3)
#   --pages "P..."   the page counts of the time-per-fax comparison (default "1 10 100 500")
#   --jobs "J..."    the jobs at once of the rate comparison (default "1 4 16 32")
#   --baseline DIR   another build's test-bin folder (faxhost.exe and the Tolvane.dll beside it): its
#                    provider runs as a third side of the time-per-fax comparison and of the cancel timing
#   --work DIR       scratch folder, wiped first (default /tmp/tolvane-bench-PORT)
#   --build          build what the benchmark runs first (otherwise it must be built already)
#   --shared-net     run in the machine's own network namespace instead of a private one (see below)
#   TOLVANE_ARCH=x86_64 in the environment measures the x86_64 build under wine64 instead of the shipped one
#
# The benchmark runs in a network namespace of its own (unshare --net, loopback only), so that the kernel's
# TCP counters it reads are its own and no other program's loopback traffic shares its connections' path.
#
# Every comparison runs in blocks whose sides take turns at going first (with three sides, every order in
# turn), so that a change in the machine's load lands on all sides. Each block gives one ratio per pair of
# sides; the report shows the min, median and max of those ratios and the median of each side's own times.
# Both sides are timed from inside a process: the host by faxhost's own clock, sendfax by bench/exec_time.c,
# which spawns it and waits for it (no shell, subshell or time-limit program counted).
#   0. what timing sendfax from the shell as `o=$(timeout 60 sendfax ...)` would add: that wrapper around
#      /bin/true against /bin/true timed by exec_time;
#   1. time per fax for each page count: one fax in a long-running host (faxhost sends K+1 faxes one after
#      the other in one process and times each from FaxDevStartJob to FaxDevEndJob; the first, which pays the
#      process's first connection, is dropped), and the baseline build's host the same way, against one
#      `sendfax -n` process per fax; and the whole command, Wine's start included: one faxhost process per
#      fax against one sendfax process;
#   2. faxes per second with J at once: a faxhost round of J jobs (a host running J jobs) against J sendfax
#      processes started together, wall time until the last ends, completed faxes counted; N rounds each side
#      and block (the host runs each in a process of its own that runs 2 and drops its first). hfaxd listens
#      with a backlog of 5: when more connections arrive at once, the kernel drops a SYN and the client sends
#      it again a second later, which makes that round a second longer. Up to 16 at once a host process or a
#      sendfax round during which the kernel counted a SYN retransmission (TcpExt TCPSynRetrans) is set apart
#      and run again (up to 3 times); above 16 nearly every round meets one, so rounds count as they come, and
#      host jobs whose connection the server did not take within the provider's 5-second connect wait fail
#      (10060) and are counted;
#   3. preparing a 500-page fax in place: StripTiffTag (tiffprep --time, under Wine) against the like libtiff
#      operations, natively (bench/libtiff_pass.c): reading every directory, and removing tag 292 from every
#      directory and rewriting it (tiffset -u on each directory, in one process); each timed inside its
#      program, each on a fresh copy of the file;
#   4. the host's peak memory with 1 and 16 jobs, 1 and 100 pages: GetProcessMemoryInfo's PeakWorkingSetSize
#      as the host reports it at its end, and, as a cross-check, the kernel's high-water mark of the
#      process's resident set (getrusage of the finished child: nothing samples, nothing can be missed);
#   5. a cancel in the middle of the upload of the largest fax: faxhost --abort-after D, D halfway through the
#      upload as section 1 measured it; the round's time less D bounds how long the send took to end.
# Times in the shell are taken with bash's $EPOCHREALTIME (no process is started to read the clock).
# Needs root (the HylaFAX server), hylafax-server, hylafax-client (sendfax), libtiff, a C compiler, Wine.
# Talks to 127.0.0.1 only; every program runs under a time limit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
port=34559
blocks=8
faxes=5
rounds=3
page_counts="1 10 100 500"
job_counts="1 4 16 32"
baseline=
work=
build=0
shared_net=0
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift 2 ;;
    --blocks) blocks=$2; shift 2 ;;
    --faxes) faxes=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --pages) page_counts=$2; shift 2 ;;
    --jobs) job_counts=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=1; shift ;;
    --shared-net) shared_net=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $port =~ ^[0-9]+$ && $blocks =~ ^[0-9]+$ && $faxes =~ ^[0-9]+$ && $rounds =~ ^[0-9]+$ ]] ||
  { echo "run.sh: numbers only" >&2; exit 2; }
((blocks >= 2 && blocks <= 100 && faxes >= 1 && faxes <= 100 && rounds >= 1 && rounds <= 20)) ||
  { echo "run.sh: counts out of range" >&2; exit 2; }
((port >= 2 && port <= 65535)) || { echo "run.sh: --port must be 2..65535 (the provider is configured with it once)" >&2; exit 2; }
for p in $page_counts; do
  case "$p" in 1|10|100|500) ;; *) echo "run.sh: --pages takes 1, 10, 100 and 500" >&2; exit 2 ;; esac
done
for j in $job_counts; do
  [[ $j =~ ^[0-9]+$ ]] && ((j >= 1 && j <= 64)) || { echo "run.sh: --jobs takes numbers 1..64" >&2; exit 2; }
done
[ -n "$page_counts" ] && [ -n "$job_counts" ] || { echo "run.sh: --pages and --jobs need one number at least" >&2; exit 2; }
if [ -n "$baseline" ]; then
  baseline=$(cd "$baseline" && pwd) || { echo "run.sh: --baseline $baseline is no folder" >&2; exit 2; }
fi
work=${work:-/tmp/tolvane-bench-$port}

# Into a network namespace of its own, with loopback only, unless asked not to (or already there).
if [ "$shared_net" = 0 ] && [ -z "${TOLVANE_BENCH_NETNS:-}" ]; then
  command -v unshare >/dev/null && command -v ip >/dev/null ||
    { echo "run.sh: unshare and ip are needed for the private network namespace (or give --shared-net)" >&2; exit 1; }
  exec env TOLVANE_BENCH_NETNS=1 unshare --net -- "$0" "${args[@]}"
fi
if [ -n "${TOLVANE_BENCH_NETNS:-}" ]; then
  ip link set lo up
  net="a network namespace of its own (loopback only)"
else
  net="the machine's network namespace (its TCP counters include other programs' connections)"
fi
t_start=$EPOCHREALTIME
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

# What runs the Windows side (one place to change for another build).
# The shipped 32-bit build by default; TOLVANE_ARCH=x86_64 measures the same sources natively under wine64,
# where this machine must emulate every i386 instruction (see docs/benchmarks.md).
arch="${TOLVANE_ARCH:-i686}"
build_dir="$root/build/$arch"
bin="$build_dir/test-bin"
if [ "$arch" = x86_64 ]; then loader=/usr/lib/wine/wine64; else loader=/usr/lib/wine/wine; fi
libtiff=/usr/lib/x86_64-linux-gnu/libtiff.so.6
number=5551234

if [ "$build" = 1 ]; then
  cmake --build "$build_dir" --target Tolvane winfax_standin faxhost tiffprep >&2
fi
for f in faxhost.exe tiffprep.exe Tolvane.dll winfax.dll; do
  [ -f "$bin/$f" ] || { echo "run.sh: $bin/$f missing; run with --build" >&2; exit 1; }
done
if [ -n "$baseline" ]; then
  for f in faxhost.exe Tolvane.dll winfax.dll; do
    [ -f "$baseline/$f" ] || { echo "run.sh: $baseline/$f missing" >&2; exit 1; }
  done
fi
for t in sendfax tiffinfo tiffcp cc python3; do
  command -v "$t" >/dev/null || { echo "run.sh: $t missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -f "$libtiff" ] || { echo "run.sh: $libtiff missing" >&2; exit 1; }

log() { printf '%s\n' "$*" >&2; }
# Statistics of the numbers on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minmedmax() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit } m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
# Milliseconds between two $EPOCHREALTIME readings.
ms_between() { calc '%.3f\n' "($2 - $1) * 1000"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

spool="$work/spool"
cleanup() {
  if declare -F tolvane_wine_stop >/dev/null; then tolvane_wine_stop 2>/dev/null || true; fi
  "$root/scripts/hylafax-server.sh" stop "$spool" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A server an interrupted run left behind is stopped through its link before the folder goes.
"$root/scripts/hylafax-server.sh" stop "$spool" >/dev/null 2>&1 || true
rm -rf "$work"
mkdir -p "$work/out" "$work/prep"
out="$work/out"
log "== fax files, the libtiff program and the timer"
"$root/scripts/make-fax-tiffs.sh" --large "$work/tiffs" >/dev/null
declare -A tif=([1]="$work/tiffs/fine-a4-1.tif" [10]="$work/tiffs/fine-a4-10.tif" [100]="$work/tiffs/fine-a4-100.tif"
                [500]="$work/tiffs/fine-a4-500.tif")
# The first ten pages of the 100-page fax, as they are.
tiffcp "${tif[100]},0,1,2,3,4,5,6,7,8,9" "${tif[10]}"
[ "$(tiffinfo "${tif[10]}" 2>/dev/null | grep -c 'TIFF Directory')" = 10 ] || { log "the 10-page fax has not 10 pages"; exit 1; }
cc -O2 -o "$work/libtiff_pass" "$root/bench/libtiff_pass.c" "$libtiff"
cc -O2 -o "$work/exec_time" "$root/bench/exec_time.c"
et="$work/exec_time"
largest=$(printf '%s\n' $page_counts | sort -n | tail -n 1)

log "== HylaFAX server on 127.0.0.1:$port"
"$root/scripts/hylafax-server.sh" start "$spool" "$port" >&2

. "$root/scripts/wine-env.sh"
tolvane_wine_start "$work/run" >/dev/null
export WINEDEBUG=-all

# The provider's configuration, as the applet stores it.
timeout 60 "$loader" "$bin/faxhost.exe" --reset-key --server 127.0.0.1 --port "$port" --user tolvane \
  --notify-email tolvane@localhost --notify-mode 0 --debug off --configure-only

# Under many sessions at once hfaxd rejects a few submissions: sendfax then reports 504 "Cannot submit job N;
# null or missing DIALSTRING parameter", the provider a failure in the final block of its submission
# (StringId 1). Such rejections are counted; so are, where the caller allows them (ALLOW=connect), jobs whose
# connection hfaxd's listen backlog kept waiting past the provider's connect wait (error 10060). Any other
# failure ends the benchmark.
# Accepts faxhost's exit code RC with its output O when every job completed or failed only so.
host_ok() {
  local rc=$1 o=$2 allow=${3:-} failed rejected timedout=0
  [ "$rc" = 0 ] && return 0
  failed=$(tr -d '\r' <"$o" | grep -cE '^job [0-9]+: (FS_FATAL_ERROR|FS_USER_ABORT|status|no final)' || true)
  rejected=$(tr -d '\r' <"$o" | grep -cE '^job [0-9]+: FS_FATAL_ERROR .*, string 1 \(' || true)
  if [ "$allow" = connect ]; then
    timedout=$(tr -d '\r' <"$o" | grep -E '^job [0-9]+: FS_FATAL_ERROR .*error 10060 ' | grep -cv ', string 1 (' || true)
  fi
  if [ "$rc" = 1 ] && [ "$failed" -gt 0 ] && [ "$failed" = $((rejected + timedout)) ]; then
    echo "$rejected" >>"$out/rejected-host.txt"
    return 0
  fi
  cp "$o" "$out/failed-$(basename "$o")"
  log "faxhost failed ($rc); see $out/failed-$(basename "$o")"
  tail -n 20 "$o" >&2
  return 1
}
# faxhost --timing of the build in folder DIR with the given options; output to OUT. HOST_ALLOW is passed on
# to host_ok.
host() {
  local dir=$1 o=$2 rc=0
  shift 2
  timeout 600 "$loader" "$dir/faxhost.exe" --timing --to "$number" "$@" >"$o" 2>&1 || rc=$?
  host_ok "$rc" "$o" "${HOST_ALLOW:-}"
}
# The Windows programs end their lines in CR LF.
round_ms() { tr -d '\r' <"$1" | sed -n 's/^round [0-9]*: [0-9]* jobs \([0-9.]*\) ms$/\1/p'; }
peak_bytes() { tr -d '\r' <"$1" | sed -n 's/^memory: peak-working-set \([0-9]*\) bytes$/\1/p'; }
# Jobs numbered above FIRST that ended in a failure.
failed_jobs_above() {
  tr -d '\r' <"$1" | awk -v first="$2" '/^job [0-9]+: FS_FATAL_ERROR/ { n = $2; sub(":", "", n); if (n + 0 > first) c++ } END { print c + 0 }'
}
# exec_time's report: the wall time, and each child's exit code.
et_wall() { sed -n 's/^wall_ms=//p' "$1"; }
et_codes() { sed -n 's/^child \([0-9]*\) rc=\([0-9]*\) .*/\1 \2/p' "$1"; }

# J sendfax processes at once (J = 1 for one fax), timed by exec_time; sets SF_MS (wall time) and SF_FAILED
# (faxes the server rejected). A process that failed otherwise ends the benchmark, but for hfaxd's data port
# clash: hfaxd binds PORT-1 for every active-mode data connection, and sessions that arrive together can
# find it taken by another. The round that met it is spoilt, not the client: the caller runs it again.
SF_MS=0 SF_FAILED=0 SF_CLASH=0
sendfax_run() {
  local jobs=$1 file=$2 k code
  SF_FAILED=0 SF_CLASH=0
  FAXUSER=tolvane "$et" --count "$jobs" --limit 120 --out "$out/sf" -- \
    sendfax -n -h "127.0.0.1:$port" -d "$number" "$file" >"$out/sf.times" || true
  SF_MS=$(et_wall "$out/sf.times")
  while read -r k code; do
    [ "$code" = 0 ] && continue
    cat "$out/sf.$k" >>"$out/sendfax-failures.log"
    if grep -q "504 Cannot submit job" "$out/sf.$k"; then
      echo 1 >>"$out/rejected-sendfax.txt"; SF_FAILED=$((SF_FAILED + 1))
    elif grep -q "425 Cannot create data socket" "$out/sf.$k"; then
      SF_CLASH=$((SF_CLASH + 1)); SF_FAILED=$((SF_FAILED + 1))
    else
      log "sendfax failed ($code): $(cat "$out/sf.$k")"; return 1
    fi
  done < <(et_codes "$out/sf.times")
}
# A fresh server for each comparison, so that no comparison runs against a queue the earlier ones filled.
fresh_server() {
  "$root/scripts/hylafax-server.sh" stop "$spool" >/dev/null 2>&1 || true
  "$root/scripts/hylafax-server.sh" start "$spool" "$port" >/dev/null
}

declare -A R
: >"$out/rejected-host.txt"; : >"$out/rejected-sendfax.txt"

# --- 0. What the shell's wrapper adds to a timed process.
# The load average (1, 5, 15 minutes) and the clock at the start of each section, for the report.
declare -A L
mark() { L[$1]="$(date -u +%H:%M:%S) load $(cut -d' ' -f1-3 /proc/loadavg)"; }
mark 0
log "== 0. the shell's wrapper around a timed process"
: >"$out/wrapper-shell.txt"; : >"$out/wrapper-inside.txt"
for i in $(seq 1 20); do
  t0=$EPOCHREALTIME
  o=$(FAXUSER=tolvane timeout 60 /bin/true 2>&1)
  t1=$EPOCHREALTIME
  ms_between "$t0" "$t1" >>"$out/wrapper-shell.txt"
  "$et" -- /bin/true >"$out/true.times"
  et_wall "$out/true.times" >>"$out/wrapper-inside.txt"
done
R[wrap_shell]=$(median <"$out/wrapper-shell.txt")
R[wrap_inside]=$(median <"$out/wrapper-inside.txt")
log "   o=\$(timeout 60 /bin/true): ${R[wrap_shell]} ms; /bin/true timed by exec_time: ${R[wrap_inside]} ms"

# --- 1. Time per fax.
# Sides "host" and "base": one process each, K+1 faxes, the first dropped; the host side also runs one whole
# faxhost command per fax (2 of them). Side "sendfax": K processes, one after the other. Each side's times
# go to block-SIDE.txt.
sides="host sendfax"
[ -n "$baseline" ] && sides="host base sendfax"
perfax_side() {
  local side=$1 pages=$2 b=$3 file=${tif[$2]} i dir
  case "$side" in
    host|base)
      dir=$bin; [ "$side" = base ] && dir=$baseline
      host "$dir" "$out/perfax-$side-$pages-b$b.txt" --repeat $((faxes + 1)) "$(winpath "$file")"
      round_ms "$out/perfax-$side-$pages-b$b.txt" | tail -n +2 >"$out/block-$side.txt"
      [ "$side" = host ] || return 0
      : >"$out/block-whole.txt"
      for i in 1 2; do
        "$et" --limit 120 --out "$out/whole" -- "$loader" "$bin/faxhost.exe" --to "$number" "$(winpath "$file")" \
          >"$out/whole.times" || true
        cp "$out/whole.1" "$out/whole-$pages-b$b-$i.txt"
        host_ok "$(et_codes "$out/whole.times" | awk '{ print $2 }')" "$out/whole-$pages-b$b-$i.txt"
        et_wall "$out/whole.times" >>"$out/block-whole.txt"
      done ;;
    sendfax)
      : >"$out/block-sendfax.txt"
      for i in $(seq 1 "$faxes"); do
        sendfax_run 1 "$file"
        ((SF_CLASH == 0)) || { log "sendfax met a data port clash with nothing else running"; exit 1; }
        echo "$SF_MS" >>"$out/block-sendfax.txt"
      done ;;
  esac
}
# Every order of the sides in turn, so that each goes first, second and last alike.
if [ -n "$baseline" ]; then
  orders=("host base sendfax" "sendfax base host" "base sendfax host" "host sendfax base" "sendfax host base" "base host sendfax")
else
  orders=("host sendfax" "sendfax host")
fi
mark 1
log "== 1. time per fax: pages $page_counts; $blocks blocks, $faxes faxes per side and block"
# One unmeasured fax each way first, so that neither side meets a cold server.
host "$bin" "$out/warm.txt" "$(winpath "${tif[1]}")"
sendfax_run 1 "${tif[1]}"
for pages in $page_counts; do
  fresh_server
  for k in host base whole sendfax ratio ratio-base ratio-host-base ratio-whole; do : >"$out/perfax-$pages-$k.txt"; done
  for b in $(seq 1 "$blocks"); do
    for side in ${orders[$(((b - 1) % ${#orders[@]}))]}; do perfax_side "$side" "$pages" "$b"; done
    cat "$out/block-host.txt" >>"$out/perfax-$pages-host.txt"
    cat "$out/block-whole.txt" >>"$out/perfax-$pages-whole.txt"
    cat "$out/block-sendfax.txt" >>"$out/perfax-$pages-sendfax.txt"
    s=$(median <"$out/block-sendfax.txt")
    h=$(median <"$out/block-host.txt")
    calc '%.4f\n' "$h / $s" >>"$out/perfax-$pages-ratio.txt"
    calc '%.4f\n' "$(median <"$out/block-whole.txt") / $s" >>"$out/perfax-$pages-ratio-whole.txt"
    if [ -n "$baseline" ]; then
      cat "$out/block-base.txt" >>"$out/perfax-$pages-base.txt"
      calc '%.4f\n' "$(median <"$out/block-base.txt") / $s" >>"$out/perfax-$pages-ratio-base.txt"
      calc '%.4f\n' "$h / $(median <"$out/block-base.txt")" >>"$out/perfax-$pages-ratio-host-base.txt"
    fi
  done
  for k in host whole sendfax; do R[perfax_${pages}_$k]=$(median <"$out/perfax-$pages-$k.txt"); done
  [ -z "$baseline" ] || R[perfax_${pages}_base]=$(median <"$out/perfax-$pages-base.txt")
  for k in ratio ratio-base ratio-host-base ratio-whole; do R[perfax_${pages}_$k]=$(minmedmax <"$out/perfax-$pages-$k.txt"); done
  log "   $pages page(s): host ${R[perfax_${pages}_host]} ms, base ${R[perfax_${pages}_base]:--} ms," \
      "sendfax ${R[perfax_${pages}_sendfax]} ms; host/sendfax ${R[perfax_${pages}_ratio]}"
done

# --- 2. Faxes per second, J at once. Host: N processes, each 2 rounds of J jobs, the first dropped. sendfax:
# N rounds of J processes started together. Up to 16 at once, a host process or a sendfax round during which
# the kernel counted a SYN retransmission is set apart (listed in rate-J-syn.txt) and run again, up to 3 times.
# SYN retransmissions the kernel has counted in this network namespace.
syn_retrans() {
  awk '/^TcpExt:/ { if (!seen) { for (i = 2; i <= NF; i++) name[i] = $i; seen = 1 }
                    else for (i = 2; i <= NF; i++) if (name[i] == "TCPSynRetrans") print $i }' /proc/net/netstat
}
tries=4
cblocks=$(( blocks < 6 ? blocks : 6 ))
mark 2
log "== 2. faxes per second, jobs at once: $job_counts; $cblocks blocks, $rounds rounds per side and block"
for jobs in $job_counts; do
  fresh_server
  set_apart=1; ((jobs <= 16)) || set_apart=0
  for k in host sendfax ratio syn left clash syn-host-seen syn-sendfax-seen failed-host failed-sendfax; do
    : >"$out/rate-$jobs-$k.txt"
  done
  for b in $(seq 1 "$cblocks"); do
    if ((b % 2)); then order="host sendfax"; else order="sendfax host"; fi
    for side in $order; do
      if [ "$side" = host ]; then
        # One measured round per host process, so that a retransmission is pinned to its round.
        : >"$out/block-rate.txt"
        for r in $(seq 1 "$rounds"); do
          for try in $(seq 1 "$tries"); do
            o="$out/rate-$jobs-b$b-r$r.txt"
            s0=$(syn_retrans)
            HOST_ALLOW=connect host "$bin" "$o" --jobs "$jobs" --repeat 2 "$(winpath "${tif[1]}")"
            s1=$(syn_retrans)
            t=$(round_ms "$o" | tail -n +2)
            failed=$(failed_jobs_above "$o" "$jobs")
            ((s1 == s0)) || echo "$((s1 - s0))" >>"$out/rate-$jobs-syn-host-seen.txt"
            ((s1 == s0 || set_apart == 0)) && break
            echo "block $b host round $r, try $try: $((s1 - s0)) SYN retransmitted; rounds ms: $(round_ms "$o" | paste -sd' ')" >>"$out/rate-$jobs-syn.txt"
            ((try < tries)) || echo "block $b host round $r" >>"$out/rate-$jobs-left.txt"
          done
          ((failed < jobs)) || { log "every job of $o failed"; exit 1; }
          echo "$failed" >>"$out/rate-$jobs-failed-host.txt"
          calc '%.4f\n' "$t / ($jobs - $failed)" >>"$out/block-rate.txt"
        done
        hr=$(median <"$out/block-rate.txt")
      else
        : >"$out/block-rate.txt"
        clean=0 attempts=0
        while ((clean < rounds && attempts < rounds + tries - 1)); do
          attempts=$((attempts + 1))
          s0=$(syn_retrans)
          sendfax_run "$jobs" "${tif[1]}"
          s1=$(syn_retrans)
          t=$SF_MS
          ((s1 == s0)) || echo "$((s1 - s0))" >>"$out/rate-$jobs-syn-sendfax-seen.txt"
          if ((SF_CLASH > 0)); then
            echo "block $b sendfax round $attempts: $SF_CLASH data port clash(es) (425); $t ms" >>"$out/rate-$jobs-clash.txt"
          elif ((SF_FAILED == jobs)); then
            log "every sendfax of a round of $jobs failed; see $out/sendfax-failures.log"; exit 1
          elif ((s1 == s0 || set_apart == 0)); then
            echo "$SF_FAILED" >>"$out/rate-$jobs-failed-sendfax.txt"
            calc '%.4f\n' "$t / ($jobs - $SF_FAILED)" >>"$out/block-rate.txt"; clean=$((clean + 1))
          else
            echo "block $b sendfax round $attempts: $((s1 - s0)) SYN retransmitted; $t ms" >>"$out/rate-$jobs-syn.txt"
            calc '%.4f\n' "$t / ($jobs - $SF_FAILED)" >>"$out/block-rate-hit.txt"
          fi
        done
        # Out of tries: the rounds that were hit fill the count, and the report says so.
        ((clean > 0)) || [ -s "$out/block-rate-hit.txt" ] ||
          { log "no sendfax round of $jobs without a data port clash; see $out/rate-$jobs-clash.txt"; exit 1; }
        if ((clean < rounds)) && [ -s "$out/block-rate-hit.txt" ]; then
          head -n $((rounds - clean)) "$out/block-rate-hit.txt" >>"$out/block-rate.txt"
          echo "block $b sendfax: $((rounds - clean)) round(s)" >>"$out/rate-$jobs-left.txt"
        fi
        rm -f "$out/block-rate-hit.txt"
        sr=$(median <"$out/block-rate.txt")
      fi
    done
    # The block's median time per completed fax, as faxes per second.
    calc '%.2f\n' "1000 / $hr" >>"$out/rate-$jobs-host.txt"
    calc '%.2f\n' "1000 / $sr" >>"$out/rate-$jobs-sendfax.txt"
    calc '%.4f\n' "$sr / $hr" >>"$out/rate-$jobs-ratio.txt"
  done
  R[rate_${jobs}_host]=$(median <"$out/rate-$jobs-host.txt")
  R[rate_${jobs}_sendfax]=$(median <"$out/rate-$jobs-sendfax.txt")
  R[rate_${jobs}_ratio]=$(minmedmax <"$out/rate-$jobs-ratio.txt")
  R[rate_${jobs}_syn_host]=$(grep -c ' host round ' "$out/rate-$jobs-syn.txt" || true)
  R[rate_${jobs}_syn_sendfax]=$(grep -c ' sendfax round ' "$out/rate-$jobs-syn.txt" || true)
  R[rate_${jobs}_seen_host]=$(wc -l <"$out/rate-$jobs-syn-host-seen.txt")
  R[rate_${jobs}_seen_sendfax]=$(wc -l <"$out/rate-$jobs-syn-sendfax-seen.txt")
  R[rate_${jobs}_failed_host]=$(awk '{ s += $1 } END { print s + 0 }' "$out/rate-$jobs-failed-host.txt")
  R[rate_${jobs}_failed_sendfax]=$(awk '{ s += $1 } END { print s + 0 }' "$out/rate-$jobs-failed-sendfax.txt")
  R[rate_${jobs}_measured_host]=$(($(wc -l <"$out/rate-$jobs-failed-host.txt") * jobs))
  R[rate_${jobs}_measured_sendfax]=$(($(wc -l <"$out/rate-$jobs-failed-sendfax.txt") * jobs))
  R[rate_${jobs}_set_apart]=$set_apart
  R[rate_${jobs}_clash]=$(wc -l <"$out/rate-$jobs-clash.txt")
  log "   $jobs at once: host ${R[rate_${jobs}_host]}/s, sendfax ${R[rate_${jobs}_sendfax]}/s, ratios ${R[rate_${jobs}_ratio]}"
done

# --- 3. Preparing the 500-page fax: the three operations in an order that rotates from block to block.
mark 3
log "== 3. preparing the 500-page fax: $blocks blocks"
prep_one() {
  local what=$1 b=$2 copy="$work/prep/$1-$2.tif"
  cp "${tif[500]}" "$copy"
  case "$what" in
    strip)
      timeout 120 "$loader" "$bin/tiffprep.exe" --time "$(winpath "$copy")" | tr -d '\r' |
        sed -n 's/.* us=\([0-9]*\)$/\1/p' ;;
    walk|edit)
      timeout 120 "$work/libtiff_pass" "$what" "$copy" | sed -n 's/.* us=\([0-9]*\)$/\1/p' ;;
  esac
  rm -f "$copy"
}
: >"$out/prep-strip.txt"; : >"$out/prep-walk.txt"; : >"$out/prep-edit.txt"
: >"$out/prep-ratio-walk.txt"; : >"$out/prep-ratio-edit.txt"
for b in $(seq 1 "$blocks"); do
  case $((b % 3)) in 1) order="strip walk edit" ;; 2) order="walk edit strip" ;; *) order="edit strip walk" ;; esac
  ((b % 2)) || order=$(echo "$order" | awk '{ print $3, $2, $1 }')
  declare -A P=()
  for what in $order; do
    P[$what]=$(prep_one "$what" "$b")
    [ -n "${P[$what]}" ] || { log "preparation '$what' failed"; exit 1; }
    calc '%.3f\n' "${P[$what]} / 1000" >>"$out/prep-$what.txt"
  done
  calc '%.4f\n' "${P[walk]} / ${P[strip]}" >>"$out/prep-ratio-walk.txt"
  calc '%.4f\n' "${P[edit]} / ${P[strip]}" >>"$out/prep-ratio-edit.txt"
done
for k in strip walk edit; do R[prep_$k]=$(median <"$out/prep-$k.txt"); done
R[prep_ratio_walk]=$(minmedmax <"$out/prep-ratio-walk.txt")
R[prep_ratio_edit]=$(minmedmax <"$out/prep-ratio-edit.txt")
log "   StripTiffTag ${R[prep_strip]} ms, libtiff walk ${R[prep_walk]} ms, libtiff edit ${R[prep_edit]} ms"

# --- 4. Peak memory of the host. The cross-check is the kernel's own count for the finished process tree.
mark 4
log "== 4. peak memory of the host"
fresh_server
maxrss_kb() {
  python3 - "$@" <<'EOF'
import resource, subprocess, sys
with open(sys.argv[1], "w") as out:
    rc = subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.STDOUT, timeout=600).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(rc)
EOF
}
for pages in 1 100; do
  for jobs in 1 16; do
    o="$out/mem-$pages-$jobs.txt"
    rc=0
    R[rss_${pages}_$jobs]=$(maxrss_kb "$o" "$loader" "$bin/faxhost.exe" --timing --to "$number" --jobs "$jobs" \
      "$(winpath "${tif[$pages]}")") || rc=$?
    host_ok "$rc" "$o"
    R[mem_${pages}_$jobs]=$(peak_bytes "$o")
  done
  R[perjob_$pages]=$(calc '%.0f' "(${R[mem_${pages}_16]} - ${R[mem_${pages}_1]}) / 15 / 1024")
  log "   $pages page(s): 1 job ${R[mem_${pages}_1]} B, 16 jobs ${R[mem_${pages}_16]} B"
done

# --- 5. A cancel in the middle of the upload of the largest fax. The upload runs from about the 1-page time
# (login, submission) to the fax's own time (section 1); the cancel is set for halfway. Each process sends the
# fax twice, both cancelled, and the second, on a warm process like section 1's, counts. faxhost starts the
# cancel's wait with the send, so the round's time less the delay bounds how long the send took to end after
# the cancel. The provider's debug log (C:\Tolvane.log, the last job's) tells where the cancel landed: after
# STOT's reply and before the 226 that follows the upload, after that 226, or before STOT; each counted apart.
cancel_sides="host"
[ -n "$baseline" ] && cancel_sides="host base"
mark 5
log "== 5. a cancel in the middle of the upload of the $largest-page fax"
fresh_server
timeout 60 "$loader" "$bin/faxhost.exe" --debug on --configure-only
debug_log="$WINEPREFIX/drive_c/Tolvane.log"
for side in $cancel_sides; do
  first=${R[perfax_1_$side]:-0}
  R[cancel_${side}_delay]=$(calc '%.0f' "$first + (${R[perfax_${largest}_$side]} - $first) / 2")
  for k in before upload after elsewhere; do : >"$out/cancel-$side-$k.txt"; done
  dir=$bin; [ "$side" = base ] && dir=$baseline
  for i in $(seq 1 "$faxes"); do
    o="$out/cancel-$side-$i.txt"
    rc=0
    rm -f "$debug_log"
    timeout 120 "$loader" "$dir/faxhost.exe" --timing --to "$number" --repeat 2 \
      --abort-after "${R[cancel_${side}_delay]}" "$(winpath "${tif[$largest]}")" >"$o" 2>&1 || rc=$?
    tr -d '\r' <"$debug_log" >"$out/cancel-$side-$i.log" 2>/dev/null || true
    # Where the send stood when it ended: within the upload (STOT answered, no 226 yet), after it, or before.
    where=before
    if grep -q '^SendFTPCommand reply: 226' "$out/cancel-$side-$i.log"; then where=after
    elif grep -q '^STOT: target name' "$out/cancel-$side-$i.log"; then where=upload; fi
    if tr -d '\r' <"$o" | grep -qE '^job 2: FS_USER_ABORT .*error 995 '; then
      calc '%.3f\n' "$(round_ms "$o" | tail -n 1) - ${R[cancel_${side}_delay]}" >>"$out/cancel-$side-$where.txt"
    else
      echo "$i: faxhost $rc, $where, round $(round_ms "$o" | tail -n 1) ms" >>"$out/cancel-$side-elsewhere.txt"
    fi
  done
  for k in before upload after; do
    R[cancel_${side}_$k]="$(wc -l <"$out/cancel-$side-$k.txt") ended $(minmedmax <"$out/cancel-$side-$k.txt") ms after the cancel"
  done
  log "   $side: cancel after ${R[cancel_${side}_delay]} ms; within the upload: ${R[cancel_${side}_upload]}"
done
timeout 60 "$loader" "$bin/faxhost.exe" --debug off --configure-only

mark end
mib() { calc '%.1f' "$1 / 1048576"; }
{
  echo
  echo "Tolvane.dll benchmark -- $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), kernel $(uname -r), $("$loader" --version 2>/dev/null), $arch"
  echo "HylaFAX server 127.0.0.1:$port (spool $spool), in $net"
  echo "load average at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg); took $(calc '%.0f' "$EPOCHREALTIME - $t_start") s"
  echo "$blocks blocks per comparison (sides alternating first), ratios as min / median / max over the blocks"
  [ -n "$baseline" ] && echo "baseline: $baseline"
  echo "sections started (UTC, load average 1/5/15 min): 0 ${L[0]}; 1 ${L[1]}; 2 ${L[2]};"
  echo "   3 ${L[3]}; 4 ${L[4]}; 5 ${L[5]}; end ${L[end]}"
  echo
  echo "0. sendfax and the whole command are timed inside exec_time, which spawns and waits for them. For comparison,"
  echo "   a shell wrapper o=\$(timeout 60 CMD) around /bin/true took ${R[wrap_shell]} ms; /bin/true timed by exec_time ${R[wrap_inside]} ms"
  echo
  echo "1. Time per fax, ms (medians of all faxes; $faxes per side and block). host: one fax in a long-running faxhost"
  echo "   process, from FaxDevStartJob to FaxDevEndJob; whole: one faxhost command per fax, Wine's start included;"
  if [ -n "$baseline" ]; then
    echo "   sendfax: one sendfax process per fax; base: the baseline build in a long-running faxhost, as host"
  else
    echo "   sendfax: one sendfax process per fax"
  fi
  printf '   %-6s %-10s %-10s %-10s %-10s\n' pages host base sendfax whole
  for pages in $page_counts; do
    printf '   %-6s %-10s %-10s %-10s %-10s\n' "$pages" "${R[perfax_${pages}_host]}" "${R[perfax_${pages}_base]:--}" \
      "${R[perfax_${pages}_sendfax]}" "${R[perfax_${pages}_whole]}"
  done
  echo "   ratios of the block medians:"
  printf '   %-6s %-22s %-22s %-22s %s\n' pages host/sendfax base/sendfax host/base whole/sendfax
  for pages in $page_counts; do
    printf '   %-6s %-22s %-22s %-22s %s\n' "$pages" "${R[perfax_${pages}_ratio]}" "${R[perfax_${pages}_ratio-base]}" \
      "${R[perfax_${pages}_ratio-host-base]}" "${R[perfax_${pages}_ratio-whole]}"
  done
  echo
  echo "2. Faxes per second, 1-page fax, J at once (host: one round of J jobs in one process; sendfax: J processes;"
  echo "   $rounds rounds per side and block, completed faxes per second, medians)"
  printf '   %-8s %-8s %-8s %-22s %-26s %-26s %s\n' "at once" host sendfax "ratio host/sendfax" "SYN retransmitted: host," \
    "failed: host, sendfax" "set apart: host, sendfax"
  printf '   %-8s %-8s %-8s %-22s %-26s %-26s %s\n' "" "" "" "" "sendfax (rounds)" "(of the measured faxes)" "(rounds)"
  for jobs in $job_counts; do
    if [ "${R[rate_${jobs}_set_apart]}" = 1 ]; then apart="${R[rate_${jobs}_syn_host]}, ${R[rate_${jobs}_syn_sendfax]}"; else apart="none (counted in)"; fi
    printf '   %-8s %-8s %-8s %-22s %-26s %-26s %s\n' "$jobs" "${R[rate_${jobs}_host]}" "${R[rate_${jobs}_sendfax]}" \
      "${R[rate_${jobs}_ratio]}" "${R[rate_${jobs}_seen_host]}, ${R[rate_${jobs}_seen_sendfax]}" \
      "${R[rate_${jobs}_failed_host]}/${R[rate_${jobs}_measured_host]}, ${R[rate_${jobs}_failed_sendfax]}/${R[rate_${jobs}_measured_sendfax]}" "$apart"
  done
  for jobs in $job_counts; do
    if [ "${R[rate_${jobs}_clash]}" != 0 ]; then
      echo "   $jobs at once: ${R[rate_${jobs}_clash]} sendfax round(s) run again after hfaxd's data port clash (425, rate-$jobs-clash.txt)"
    fi
    if [ -s "$out/rate-$jobs-left.txt" ]; then
      echo "   $jobs at once, still with a SYN retransmission after $tries tries (counted in): $(paste -sd';' "$out/rate-$jobs-left.txt")"
    fi
  done
  echo
  echo "3. Preparing fine-a4-500.tif in place ($(stat -c %s "${tif[500]}") bytes), ms, timed inside each program"
  echo "   StripTiffTag (under Wine) ${R[prep_strip]}   libtiff walk ${R[prep_walk]}   libtiff edit (unset 292, rewrite) ${R[prep_edit]}"
  echo "   ratio libtiff walk / StripTiffTag ${R[prep_ratio_walk]}   ratio libtiff edit / StripTiffTag ${R[prep_ratio_edit]}"
  echo
  echo "4. Host peak memory, MiB: PeakWorkingSetSize [kernel's maxrss of the finished process]"
  printf '   %-6s %-16s %-16s %s\n' pages "1 job" "16 jobs" "per extra job"
  for pages in 1 100; do
    printf '   %-6s %-16s %-16s %s KiB\n' "$pages" \
      "$(mib "${R[mem_${pages}_1]}") [$(calc '%.1f' "${R[rss_${pages}_1]} / 1024")]" \
      "$(mib "${R[mem_${pages}_16]}") [$(calc '%.1f' "${R[rss_${pages}_16]} / 1024")]" "${R[perjob_$pages]}"
  done
  echo "   memory per job, 100 pages / 1 page: $(calc '%.2f' "(${R[mem_100_16]} - ${R[mem_100_1]}) / (${R[mem_1_16]} - ${R[mem_1_1]})")"
  echo
  echo "5. A cancel set for the middle of the upload of the $largest-page fax ($faxes faxes per side), by where the send"
  echo "   stood when it ended (its debug log): count, and the round's time less the cancel's delay, ms, min / median / max"
  for side in $cancel_sides; do
    echo "   $side: cancel after ${R[cancel_${side}_delay]} ms. Ended within the upload: ${R[cancel_${side}_upload]};"
    echo "      after the upload's 226: ${R[cancel_${side}_after]}; before STOT: ${R[cancel_${side}_before]};"
    echo "      not cancelled: $(wc -l <"$out/cancel-$side-elsewhere.txt")"
  done
  echo
  echo "Submissions the server rejected under concurrent sessions (host: final block, StringId 1; sendfax: 504;"
  echo "counted, not retried):"
  echo "   host $(awk '{ s += $1 } END { print s + 0 }' "$out/rejected-host.txt"), sendfax $(wc -l <"$out/rejected-sendfax.txt")"
  echo
  echo "Raw outputs: $out"
} | tee "$out/report.txt"
