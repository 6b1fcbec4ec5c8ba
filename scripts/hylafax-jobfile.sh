#!/usr/bin/env bash
# Prints the job file of job JOBID (tag:value lines), wherever the job is now:
# sendq while it waits, doneq once it is done or has failed.
#
#   hylafax-jobfile.sh SPOOL JOBID
set -euo pipefail

[[ $# -eq 2 && $2 =~ ^[0-9]+$ ]] || { echo "usage: $0 SPOOL JOBID" >&2; exit 2; }
spool=$1 id=$2
# faxq moves the file between the queues; try again when it vanished between
# the test and the read.
for _ in 1 2 3; do
    for q in sendq doneq; do
        if [[ -f $spool/$q/q$id ]] && cat "$spool/$q/q$id" 2>/dev/null; then exit 0; fi
    done
    sleep 0.1
done
echo "$0: no job file q$id in $spool/sendq or $spool/doneq" >&2
exit 1
