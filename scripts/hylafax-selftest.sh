#!/usr/bin/env bash
# Starts a private HylaFAX server, checks the test users' logins, submits a fax
# with HylaFAX's own clients, checks what the server stored, and stops it.
# Starts it twice, so that it also checks that a running server and its spool
# are replaced cleanly, and that stop leaves nothing behind.
#
#   hylafax-selftest.sh [PORT]     (PORT and PORT-1 must be free; default 0: chosen)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
closed=
trap '"$here/hylafax-server.sh" stop "$work/spool"; rm -rf "$work" ${closed:+"$closed"}' EXIT
spool=$work/spool
tiffs=$work/tiffs
server=$here/hylafax-server.sh
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# The clients run as root, which hosts.hfaxd does not know.
export FAXUSER=tolvane

# Sends each argument as a command, prints one line per command with the
# last line of its reply (a 130 warning may come before the 220).
dialogue() {
    local line cmd
    exec 7<>"/dev/tcp/127.0.0.1/$port"
    while IFS= read -r -t 5 line <&7 && [[ $line != "220 "* ]]; do :; done
    for cmd in "$@"; do
        printf '%s\r\n' "$cmd" >&7
        while IFS= read -r -t 5 line <&7; do
            line=${line%$'\r'}
            [[ $line =~ ^[0-9]{3}\  ]] && break
        done
        echo "$line"
    done
    exec 7<&-
}

check_logins() {
    # user | PASS argument ("-": no PASS) | reply to USER | reply to PASS
    local cases='
tolvane|-|230|
secure|"s3cret pass"|331|230
secure|s3cret pass|331|500
secure|"s3cret"|331|530
plain|hunter2|331|230
plain|"hunter2"|331|230
plain|hunter3|331|530
nopass|""|331|530
blocked|"x"|331|530
stranger|"x"|331|530'
    local user pass want_user want_pass got n=0 dir
    dir=$(mktemp -d)
    # hfaxd answers a refused login only after two seconds or so: run them side by side.
    while IFS='|' read -r user pass want_user want_pass; do
        [[ -n $user ]] || continue
        n=$((n + 1))
        if [[ $pass == - ]]; then
            dialogue "USER $user" >"$dir/$n" &
        else
            dialogue "USER $user" "PASS $pass" >"$dir/$n" &
        fi
    done <<<"$cases"
    wait
    n=0
    while IFS='|' read -r user pass want_user want_pass; do
        [[ -n $user ]] || continue
        n=$((n + 1))
        got=$(cut -c1-3 "$dir/$n" | tr '\n' ' ')
        if [[ $got == "$want_user ${want_pass:+$want_pass }" ]]; then
            ok "login $user / $pass: $got"
        else
            fail "login $user / $pass: got '$got', expected '$want_user $want_pass'"
        fi
    done <<<"$cases"
    rm -rf "$dir"
}

submit() {
    local out
    out=$(sendfax -n -h "$1" -d 5551234 "$tiffs/fine-a4-1.tif" </dev/null 2>&1) || {
        echo "$out" >&2
        return 1
    }
    sed -n 's/^request id is \([0-9]*\) .*/\1/p' <<<"$out"
}

# Prints the value of TAG in job JOBID's file.
job_tag() {
    "$here/hylafax-jobfile.sh" "$spool" "$1" | sed -n "s/^$2://p"
}

check_job() {
    local id=$1 tag want got
    while IFS='=' read -r tag want; do
        got=$(job_tag "$id" "$tag")
        if [[ $got == "$want" ]]; then
            ok "job $id $tag: $got"
        else
            fail "job $id $tag: got '$got', expected '$want'"
        fi
    done
}

# A spool that uucp cannot reach is refused with the folder named, and leaves nothing behind.
closed=$(mktemp -d)
if out=$(HYLAFAX_SPOOL_BASE=$closed "$server" start "$work/closed" 0 2>&1); then
    fail "a start with the spool under the 0700 folder $closed succeeded"
elif [[ $out == *"cannot enter $closed "* && -z $(ls -A "$closed") && ! -e $work/closed ]]; then
    ok "a spool uucp cannot reach is refused: ${out#hylafax-server: }"
else
    fail "unreachable spool: $out; left: $(ls -A "$closed" "$work")"
fi

"$here/make-fax-tiffs.sh" "$tiffs" >/dev/null
"$server" start "$spool" "${1:-0}"
first=$(readlink "$spool")
"$server" start "$spool" "${1:-0}"
port=$(cat "$spool/port")
if [[ -e $first || $(readlink "$spool") == "$first" ]]; then
    fail "the second start left the first spool $first"
else
    ok "a second start replaces the first spool"
fi
if (: <"/dev/tcp/127.0.0.1/$((port - 1))") 2>/dev/null; then
    echo "port $((port - 1)) is in use; sendfax needs it free" >&2
    exit 1
fi
"$server" status "$spool"

check_logins

id=$(submit "127.0.0.1:$port") || { fail "sendfax failed"; id=; }
if [[ -n $id ]]; then
    check_job "$id" <<EOF
state=5
number=5551234
owner=tolvane
modem=any
EOF
    doc=$(job_tag "$id" tiff | cut -d: -f3)
    if cmp -s "$spool/$doc" "$tiffs/fine-a4-1.tif"; then
        ok "document stored as sent"
    else
        fail "document $spool/$doc differs from the file sent"
    fi
    echo "--- job file of job $id"
    "$here/hylafax-jobfile.sh" "$spool" "$id"
    echo "---"
fi

listing=$(faxstat -h "127.0.0.1:$port" -s </dev/null)
echo "$listing"
if grep -Eq "^$id +.* 5551234 " <<<"$listing"; then
    ok "faxstat lists job $id"
else
    fail "faxstat does not list job $id"
fi

fake=$(submit "ttyFAKE0@127.0.0.1:$port") || { fail "sendfax to ttyFAKE0 failed"; fake=; }
[[ -z $fake ]] || check_job "$fake" <<<"modem=ttyFAKE0"
if submit "ttyNONE9@127.0.0.1:$port" >/dev/null 2>&1; then
    fail "a job for an unregistered modem was accepted"
else
    ok "a job for an unregistered modem is refused"
fi

# The refused job makes faxq mail a failure notice, which must be captured.
for _ in $(seq 50); do [[ -s $spool/mail/1.eml ]] && break; sleep 0.1; done
if grep -q '^Subject: .*failed' "$spool/mail/1.eml" 2>/dev/null; then
    ok "failure notice captured"
else
    fail "no failure notice in $spool/mail"
fi

real=$(readlink "$spool")
"$server" stop "$spool"
if "$server" status "$spool" >/dev/null; then fail "still running after stop"; else ok "stopped"; fi
if pgrep -f -- "-q $real( |\$)" >/dev/null; then fail "daemons left over"; fi
if [[ -e $spool || -L $spool || -e $(dirname "$real") ]]; then
    fail "stop left $spool or $(dirname "$real")"
else
    ok "stop removed the spool"
fi

if ((failures > 0)); then echo "selftest: $failures failure(s)" >&2; exit 1; fi
echo "selftest passed"
