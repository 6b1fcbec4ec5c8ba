#!/usr/bin/env bash
# Benchmark of Tolvane.dll against HylaFAX's own client, side by side, against one private HylaFAX server.
#
#   bench/run.sh [--port PORT] [--blocks B] [--faxes K] [--rounds N] [--work DIR] [--build] [--shared-net]
#
#   --port PORT   the private server's port (default 34559; PORT-1 must be free too: sendfax's data port)
#   --blocks B    alternating blocks per comparison (default 8)
#   --faxes K     faxes per side in each block (default 5)
#   --rounds N    measured rounds per side and block in the faxes-per-second comparison (default 3)
#   --work DIR    scratch folder, wiped first (default /tmp/tolvane-bench-PORT)
#   --build       build what the benchmark runs first (otherwise it must be built already)
#   --shared-net  run in the machine's own network namespace instead of a private one (see below)
#   TOLVANE_ARCH=x86_64 in the environment measures the x86_64 build under wine64 instead of the shipped one
#
# The benchmark runs in a network namespace of its own (unshare --net, loopback only), so that the kernel's
# TCP counters it reads are its own and no other program's loopback traffic shares its connections' path.
#
# Every comparison runs in blocks: block 1 runs side A then side B, block 2 side B then side A, and so on,
# so that a change in the machine's load lands on both sides. Each block gives one ratio (Tolvane / other);
# the report shows the min, median and max of those ratios and the median of each side's own times.
#   1. time per fax, 1 and 100 pages: one fax in a long-running host (faxhost sends K+1 faxes one after the
#      other in one process and times each from FaxDevStartJob to FaxDevEndJob; the first, which pays the
#      process's first connection, is dropped) against one `sendfax -n` process per fax (its wall time);
#      and the whole command, Wine's start included: one faxhost process per fax against one sendfax process;
#   2. faxes per second with 4 and 16 at once: a faxhost round of J jobs (a host running J jobs) against J
#      sendfax processes started together, wall time until the last ends; N rounds each side and block (the
#      host runs each in a process of its own that runs 2 and drops its first). hfaxd listens with a backlog
#      of 5: when more connections arrive at once, the kernel drops a SYN and the client sends it again a
#      second later, which makes that round a second longer. A host process or a sendfax round during which
#      the kernel counted a SYN retransmission (TcpExt TCPSynRetrans) is set apart and run again (up to 3
#      times); the report counts them;
#   3. preparing a 500-page fax in place: StripTiffTag (tiffprep --time, under Wine) against the like libtiff
#      operations, natively (bench/libtiff_pass.c): reading every directory, and removing tag 292 from every
#      directory and rewriting it (tiffset -u on each directory, in one process); each timed inside its
#      program, each on a fresh copy of the file;
#   4. the host's peak memory with 1 and 16 jobs, 1 and 100 pages: GetProcessMemoryInfo's PeakWorkingSetSize
#      as the host reports it at its end, and, as a cross-check, the kernel's high-water mark of the
#      process's resident set (getrusage of the finished child: nothing samples, nothing can be missed).
# Times are taken with bash's $EPOCHREALTIME (no process is started to read the clock).
# Needs root (the HylaFAX server), hylafax-server, hylafax-client (sendfax), libtiff, a C compiler, Wine.
# Talks to 127.0.0.1 only; every program runs under a time limit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
port=34559
blocks=8
faxes=5
rounds=3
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
for t in sendfax tiffinfo cc python3; do
  command -v "$t" >/dev/null || { echo "run.sh: $t missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -f "$libtiff" ] || { echo "run.sh: $libtiff missing" >&2; exit 1; }

log() { printf '%s\n' "$*" >&2; }
# Statistics of the numbers on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minmedmax() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'; }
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
log "== fax files and the libtiff program"
"$root/scripts/make-fax-tiffs.sh" --large "$work/tiffs" >/dev/null
tif1="$work/tiffs/fine-a4-1.tif"
tif100="$work/tiffs/fine-a4-100.tif"
tif500="$work/tiffs/fine-a4-500.tif"
cc -O2 -o "$work/libtiff_pass" "$root/bench/libtiff_pass.c" "$libtiff"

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
# (StringId 1). Such rejections are counted; any other failure ends the benchmark.
# Accepts faxhost's exit code RC with its output O when every job completed or was only rejected so.
host_ok() {
  local rc=$1 o=$2 failed rejected
  [ "$rc" = 0 ] && return 0
  failed=$(tr -d '\r' <"$o" | grep -cE '^job [0-9]+: (FS_FATAL_ERROR|FS_USER_ABORT|status|no final)' || true)
  rejected=$(tr -d '\r' <"$o" | grep -cE '^job [0-9]+: FS_FATAL_ERROR .*, string 1 \(' || true)
  if [ "$rc" = 1 ] && [ "$failed" -gt 0 ] && [ "$failed" = "$rejected" ]; then
    echo "$rejected" >>"$out/rejected-host.txt"
    return 0
  fi
  cp "$o" "$out/failed-$(basename "$o")"
  log "faxhost failed ($rc); see $out/failed-$(basename "$o")"
  tail -n 20 "$o" >&2
  return 1
}
# faxhost --timing with the given options; output to OUT.
host() {
  local o=$1 rc=0
  shift
  timeout 600 "$loader" "$bin/faxhost.exe" --timing --to "$number" "$@" >"$o" 2>&1 || rc=$?
  host_ok "$rc" "$o"
}
# The Windows programs end their lines in CR LF.
round_ms() { tr -d '\r' <"$1" | sed -n 's/^round [0-9]*: [0-9]* jobs \([0-9.]*\) ms$/\1/p'; }
peak_bytes() { tr -d '\r' <"$1" | sed -n 's/^memory: peak-working-set \([0-9]*\) bytes$/\1/p'; }
sendfax1() {
  local o
  o=$(FAXUSER=tolvane timeout 60 sendfax -n -h "127.0.0.1:$port" -d "$number" "$1" 2>&1) && return 0
  printf '%s\n' "$o" >>"$out/sendfax-failures.log"
  case "$o" in
    *"504 Cannot submit job"*) echo 1 >>"$out/rejected-sendfax.txt" ;;
    # hfaxd binds PORT-1 for every active-mode data connection; sessions that arrive together can find it
    # taken by another. The round that met it is spoilt, not the client: the rate test runs it again.
    *"425 Cannot create data socket"*) echo 1 >>"$out/sendfax-data-port-clash.txt" ;;
    *) log "sendfax failed: $o"; return 1 ;;
  esac
}
# A fresh server for each comparison, so that no comparison runs against a queue the earlier ones filled.
fresh_server() {
  "$root/scripts/hylafax-server.sh" stop "$spool" >/dev/null 2>&1 || true
  "$root/scripts/hylafax-server.sh" start "$spool" "$port" >/dev/null
}

declare -A R

# --- 1. Time per fax.
# Side "host": one process, K+1 faxes, the first dropped; then one whole faxhost command per fax (2 of them).
# Side "sendfax": K processes. Appends the block's times to the per-side files and its ratios to the ratio
# files.
perfax_side() {
  local side=$1 pages=$2 file=$3 b=$4 i t0 t1 rc
  if [ "$side" = host ]; then
    host "$out/perfax-$pages-b$b.txt" --repeat $((faxes + 1)) "$(winpath "$file")"
    round_ms "$out/perfax-$pages-b$b.txt" | tail -n +2 >"$out/block-host.txt"
    : >"$out/block-whole.txt"
    for i in 1 2; do
      t0=$EPOCHREALTIME
      rc=0
      timeout 120 "$loader" "$bin/faxhost.exe" --to "$number" "$(winpath "$file")" >"$out/whole-$pages-b$b-$i.txt" 2>&1 || rc=$?
      t1=$EPOCHREALTIME
      host_ok "$rc" "$out/whole-$pages-b$b-$i.txt"
      ms_between "$t0" "$t1" >>"$out/block-whole.txt"
    done
  else
    : >"$out/block-sendfax.txt"
    for i in $(seq 1 "$faxes"); do
      t0=$EPOCHREALTIME
      sendfax1 "$file"
      t1=$EPOCHREALTIME
      ms_between "$t0" "$t1" >>"$out/block-sendfax.txt"
    done
  fi
}
log "== 1. time per fax: $blocks blocks, $faxes faxes per side and block"
: >"$out/rejected-host.txt"; : >"$out/rejected-sendfax.txt"
# One unmeasured fax each way first, so that neither side meets a cold server.
host "$out/warm.txt" "$(winpath "$tif1")"
sendfax1 "$tif1"
for pages in 1 100; do
  file=$tif1; [ "$pages" = 100 ] && file=$tif100
  fresh_server
  : >"$out/perfax-$pages-host.txt"; : >"$out/perfax-$pages-whole.txt"; : >"$out/perfax-$pages-sendfax.txt"
  : >"$out/perfax-$pages-ratio.txt"; : >"$out/perfax-$pages-ratio-whole.txt"
  for b in $(seq 1 "$blocks"); do
    if ((b % 2)); then order="host sendfax"; else order="sendfax host"; fi
    for side in $order; do perfax_side "$side" "$pages" "$file" "$b"; done
    cat "$out/block-host.txt" >>"$out/perfax-$pages-host.txt"
    cat "$out/block-whole.txt" >>"$out/perfax-$pages-whole.txt"
    cat "$out/block-sendfax.txt" >>"$out/perfax-$pages-sendfax.txt"
    s=$(median <"$out/block-sendfax.txt")
    calc '%.4f\n' "$(median <"$out/block-host.txt") / $s" >>"$out/perfax-$pages-ratio.txt"
    calc '%.4f\n' "$(median <"$out/block-whole.txt") / $s" >>"$out/perfax-$pages-ratio-whole.txt"
  done
  for k in host whole sendfax; do R[perfax_${pages}_$k]=$(median <"$out/perfax-$pages-$k.txt"); done
  R[perfax_${pages}_ratio]=$(minmedmax <"$out/perfax-$pages-ratio.txt")
  R[perfax_${pages}_ratio_whole]=$(minmedmax <"$out/perfax-$pages-ratio-whole.txt")
  log "   $pages page(s): host ${R[perfax_${pages}_host]} ms, sendfax ${R[perfax_${pages}_sendfax]} ms, ratios ${R[perfax_${pages}_ratio]}"
done

# --- 2. Faxes per second, J at once. Host: N processes, each 2 rounds of J jobs, the first dropped. sendfax:
# N rounds of J processes started together. A host process or a sendfax round during which the kernel
# counted a SYN retransmission is set apart (listed in rate-J-syn.txt) and run again, up to 3 times.
# SYN retransmissions the kernel has counted in this network namespace.
syn_retrans() {
  awk '/^TcpExt:/ { if (!seen) { for (i = 2; i <= NF; i++) name[i] = $i; seen = 1 }
                    else for (i = 2; i <= NF; i++) if (name[i] == "TCPSynRetrans") print $i }' /proc/net/netstat
}
tries=4
cblocks=$(( blocks < 6 ? blocks : 6 ))
log "== 2. faxes per second, jobs at once: $cblocks blocks, $rounds rounds per side and block"
for jobs in 4 16; do
  fresh_server
  : >"$out/rate-$jobs-host.txt"; : >"$out/rate-$jobs-sendfax.txt"; : >"$out/rate-$jobs-ratio.txt"
  : >"$out/rate-$jobs-syn.txt"; : >"$out/rate-$jobs-left.txt"; : >"$out/rate-$jobs-clash.txt"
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
            host "$o" --jobs "$jobs" --repeat 2 "$(winpath "$tif1")"
            s1=$(syn_retrans)
            t=$(round_ms "$o" | tail -n +2)
            ((s1 == s0)) && break
            echo "block $b host round $r, try $try: $((s1 - s0)) SYN retransmitted; rounds ms: $(round_ms "$o" | paste -sd' ')" >>"$out/rate-$jobs-syn.txt"
            ((try < tries)) || echo "block $b host round $r" >>"$out/rate-$jobs-left.txt"
          done
          echo "$t" >>"$out/block-rate.txt"
        done
        hr=$(median <"$out/block-rate.txt")
      else
        : >"$out/block-rate.txt"
        clean=0 attempts=0
        while ((clean < rounds && attempts < rounds + tries - 1)); do
          attempts=$((attempts + 1))
          pids=()
          rm -f "$out/sendfax-data-port-clash.txt"
          s0=$(syn_retrans)
          t0=$EPOCHREALTIME
          for j in $(seq 1 "$jobs"); do sendfax1 "$tif1" & pids+=($!); done
          for p in "${pids[@]}"; do wait "$p" || { log "sendfax failed; see $out/sendfax-failures.log"; exit 1; }; done
          t1=$EPOCHREALTIME
          s1=$(syn_retrans)
          t=$(ms_between "$t0" "$t1")
          if [ -s "$out/sendfax-data-port-clash.txt" ]; then
            echo "block $b sendfax round $attempts: $(wc -l <"$out/sendfax-data-port-clash.txt") data port clash(es) (425); $t ms" >>"$out/rate-$jobs-clash.txt"
          elif ((s1 == s0)); then
            echo "$t" >>"$out/block-rate.txt"; clean=$((clean + 1))
          else
            echo "block $b sendfax round $attempts: $((s1 - s0)) SYN retransmitted; $t ms" >>"$out/rate-$jobs-syn.txt"
            echo "$t" >>"$out/block-rate-hit.txt"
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
    calc '%.2f\n' "$jobs * 1000 / $hr" >>"$out/rate-$jobs-host.txt"
    calc '%.2f\n' "$jobs * 1000 / $sr" >>"$out/rate-$jobs-sendfax.txt"
    calc '%.4f\n' "$sr / $hr" >>"$out/rate-$jobs-ratio.txt"
  done
  R[rate_${jobs}_host]=$(median <"$out/rate-$jobs-host.txt")
  R[rate_${jobs}_sendfax]=$(median <"$out/rate-$jobs-sendfax.txt")
  R[rate_${jobs}_ratio]=$(minmedmax <"$out/rate-$jobs-ratio.txt")
  R[rate_${jobs}_syn_host]=$(grep -c ' host round ' "$out/rate-$jobs-syn.txt" || true)
  R[rate_${jobs}_syn_sendfax]=$(grep -c ' sendfax round ' "$out/rate-$jobs-syn.txt" || true)
  R[rate_${jobs}_clash]=$(wc -l <"$out/rate-$jobs-clash.txt")
  log "   $jobs at once: host ${R[rate_${jobs}_host]}/s, sendfax ${R[rate_${jobs}_sendfax]}/s, ratios ${R[rate_${jobs}_ratio]}"
done

# --- 3. Preparing the 500-page fax: the three operations in an order that rotates from block to block.
log "== 3. preparing the 500-page fax: $blocks blocks"
prep_one() {
  local what=$1 b=$2 copy="$work/prep/$1-$2.tif"
  cp "$tif500" "$copy"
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
  file=$tif1; [ "$pages" = 100 ] && file=$tif100
  for jobs in 1 16; do
    o="$out/mem-$pages-$jobs.txt"
    rc=0
    R[rss_${pages}_$jobs]=$(maxrss_kb "$o" "$loader" "$bin/faxhost.exe" --timing --to "$number" --jobs "$jobs" \
      "$(winpath "$file")") || rc=$?
    host_ok "$rc" "$o"
    R[mem_${pages}_$jobs]=$(peak_bytes "$o")
  done
  R[perjob_$pages]=$(calc '%.0f' "(${R[mem_${pages}_16]} - ${R[mem_${pages}_1]}) / 15 / 1024")
  log "   $pages page(s): 1 job ${R[mem_${pages}_1]} B, 16 jobs ${R[mem_${pages}_16]} B"
done

mib() { calc '%.1f' "$1 / 1048576"; }
{
  echo
  echo "Tolvane.dll benchmark -- $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), kernel $(uname -r), $("$loader" --version 2>/dev/null)"
  echo "HylaFAX server 127.0.0.1:$port (spool $spool), in $net"
  echo "load average at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg); took $(calc '%.0f' "$EPOCHREALTIME - $t_start") s"
  echo "$blocks blocks per comparison (sides alternating first), ratios Tolvane / other as min / median / max over the blocks"
  echo
  echo "1. Time per fax, ms (medians of all faxes; $faxes per side and block)"
  printf '   %-6s %-22s %-24s %-14s %-20s %s\n' pages "host: 1 fax in a" "host: whole command," "sendfax: one" "ratio in-process" "ratio whole command"
  printf '   %-6s %-22s %-24s %-14s %-20s %s\n' "" "long-running process" "Wine start included" "process/fax" "" ""
  for pages in 1 100; do
    printf '   %-6s %-22s %-24s %-14s %-20s %s\n' "$pages" "${R[perfax_${pages}_host]}" "${R[perfax_${pages}_whole]}" \
      "${R[perfax_${pages}_sendfax]}" "${R[perfax_${pages}_ratio]}" "${R[perfax_${pages}_ratio_whole]}"
  done
  echo
  echo "2. Faxes per second, 1-page fax, J at once (host: one round of J jobs in one process; sendfax: J processes;"
  echo "   $rounds rounds per side and block, medians; runs and rounds with a SYN retransmission set apart and run again)"
  printf '   %-9s %-9s %-9s %-34s %s\n' "at once" host sendfax "ratio (host rate / sendfax rate)" "set apart: host rounds, sendfax rounds"
  for jobs in 4 16; do
    printf '   %-9s %-9s %-9s %-34s %s\n' "$jobs" "${R[rate_${jobs}_host]}" "${R[rate_${jobs}_sendfax]}" "${R[rate_${jobs}_ratio]}" \
      "${R[rate_${jobs}_syn_host]}, ${R[rate_${jobs}_syn_sendfax]}"
  done
  for jobs in 4 16; do
    if [ "${R[rate_${jobs}_clash]}" != 0 ]; then
      echo "   $jobs at once: ${R[rate_${jobs}_clash]} sendfax round(s) run again after hfaxd's data port clash (425, rate-$jobs-clash.txt)"
    fi
    if [ -s "$out/rate-$jobs-left.txt" ]; then
      echo "   $jobs at once, still with a SYN retransmission after $tries tries (counted in): $(paste -sd';' "$out/rate-$jobs-left.txt")"
    fi
  done
  echo
  echo "3. Preparing fine-a4-500.tif in place ($(stat -c %s "$tif500") bytes), ms, timed inside each program"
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
  echo "Submissions the server rejected under concurrent sessions (host: final block, StringId 1; sendfax: 504;"
  echo "counted, not retried):"
  echo "   host $(awk '{ s += $1 } END { print s + 0 }' "$out/rejected-host.txt"), sendfax $(wc -l <"$out/rejected-sendfax.txt")"
  echo
  echo "Raw outputs: $out"
} | tee "$out/report.txt"
