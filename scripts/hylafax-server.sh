#!/usr/bin/env bash
# A private HylaFAX server (faxq + hfaxd) in a spool of its own, for tests and
# the demo. Several instances can run side by side, one spool and port each.
#
#   hylafax-server.sh start  SPOOL PORT   recreate SPOOL, start, wait for 220
#   hylafax-server.sh stop   SPOOL
#   hylafax-server.sh status SPOOL        exit 0 when both daemons run
#   hylafax-server.sh adduser SPOOL USER [PASSWORD]
#   hylafax-server.sh adduser SPOOL USER --empty-password
#   hylafax-server.sh deny   SPOOL USER
#
# PORT-1 must stay free as well: for active-mode clients (sendfax, faxstat)
# hfaxd binds PORT-1 as its data port.
set -euo pipefail

SYSTEM_ETC=/etc/hylafax
SYSTEM_BIN=/var/spool/hylafax/bin
FAKE_MODEM=ttyFAKE0
START_TIMEOUT=${HYLAFAX_START_TIMEOUT:-10}
MARKER=.tolvane-test-spool
QUEUE_DIRS=(archive bin client config dev docq doneq etc info log pollq recvq sendq status tmp)

die() { echo "hylafax-server: $*" >&2; exit 1; }

usage() {
    sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2
    exit 2
}

# Only a spool made by this script may be wiped: a typo must not cost /var.
check_wipeable() {
    local spool=$1
    [[ -e $spool ]] || return 0
    [[ -d $spool ]] || die "$spool exists and is not a directory"
    [[ -z $(ls -A "$spool") || -e $spool/$MARKER ]] ||
        die "$spool is not empty and was not made by this script; refusing to remove it"
}

# hfaxd refuses every login silently unless hosts.hfaxd is uucp-owned, 600.
fix_hosts_mode() {
    chown uucp:uucp "$1/etc/hosts.hfaxd"
    chmod 600 "$1/etc/hosts.hfaxd"
}

# Prints one uid per user so that jobs of different users have different owners.
next_uid() {
    awk -F: 'BEGIN { m = 2000 } $2 ~ /^[0-9]+$/ && $2 > m { m = $2 } END { print m + 1 }' \
        "$1/etc/hosts.hfaxd"
}

# hfaxd matches each line as a regular expression against user@host and
# user@address; anchor it and accept loopback addresses only.
user_regex() {
    local quoted
    quoted=$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g')
    printf '^%s@127\\.[0-9]+\\.[0-9]+\\.[0-9]+$' "$quoted"
}

# openssl passwd cannot hash an empty password; perl's crypt() can.
sha512_crypt() {
    PW=$1 perl -e '@c = ("a".."z", "A".."Z", 0..9, ".", "/");
        $salt = join "", map { $c[rand @c] } 1..16;
        print crypt($ENV{PW}, "\$6\$$salt\$")'
}

remove_user() {
    local spool=$1 regex=$2 hosts=$1/etc/hosts.hfaxd
    # Through ENVIRON: awk -v would eat the regex's backslashes.
    RE=$regex awk -F: '$1 != ENVIRON["RE"] && $1 != "!" ENVIRON["RE"]' "$hosts" >"$hosts.new"
    mv "$hosts.new" "$hosts"
}

cmd_adduser() {
    [[ $# -eq 2 || $# -eq 3 ]] || usage
    local spool=$1 user=$2 password=${3-} regex uid line
    [[ -f $spool/etc/hosts.hfaxd ]] || die "$spool has no etc/hosts.hfaxd; start it first"
    [[ $user != *:* && $user != *$'\n'* ]] || die "user names cannot contain ':' or newlines"
    regex=$(user_regex "$user")
    # A user added again keeps its uid, so its jobs stay its own.
    uid=$(RE=$regex awk -F: '$1 == ENVIRON["RE"] { print $2 }' "$spool/etc/hosts.hfaxd")
    [[ -n $uid ]] || uid=$(next_uid "$spool")
    remove_user "$spool" "$regex"
    line="$regex:$uid"
    # An empty crypt field means no password at all; hfaxd refuses an empty
    # password (530), so --empty-password makes a user who can never log in.
    if [[ -n $password ]]; then
        [[ $password == --empty-password ]] && password=
        line+=":$(sha512_crypt "$password")"
    fi
    echo "$line" >>"$spool/etc/hosts.hfaxd"
    fix_hosts_mode "$spool"
}

# The first matching line wins, so denials go on top.
cmd_deny() {
    [[ $# -eq 2 ]] || usage
    local spool=$1 user=$2 regex hosts=$1/etc/hosts.hfaxd
    [[ -f $hosts ]] || die "$spool has no etc/hosts.hfaxd; start it first"
    regex=$(user_regex "$user")
    remove_user "$spool" "$regex"
    LINE="!$regex" awk '!done && !/^#/ { print ENVIRON["LINE"]; done = 1 } { print }
        END { if (!done) print ENVIRON["LINE"] }' "$hosts" >"$hosts.new"
    mv "$hosts.new" "$hosts"
    fix_hosts_mode "$spool"
}

# faxq mails failure notices even with NOTIFY none; they must land in the
# spool, never in the system's mail.
write_mail_capture() {
    local spool=$1 script=$1/bin/sendmail-capture
    mkdir -p "$spool/mail"
    chown uucp:uucp "$spool/mail"
    cat >"$script" <<EOF
#!/bin/bash
# Stands in for sendmail: each message goes to $spool/mail/<n>.eml,
# its command line (the recipients) to <n>.args.
set -euo pipefail
dir='$spool/mail'
exec 9>>"\$dir/.lock"
flock 9
n=\$(( \$(ls "\$dir" | sed -n 's/^\([0-9]*\)\.eml\$/\1/p' | sort -n | tail -n1) + 1 ))
printf '%s\n' "\$*" >"\$dir/\$n.args"
# Renamed only when complete, so that a reader never sees half a message.
cat >"\$dir/.\$n.tmp"
mv "\$dir/.\$n.tmp" "\$dir/\$n.eml"
EOF
    chmod 755 "$script"
    sed -i -e "s|^SENDMAIL=.*|SENDMAIL='$script'|" -e "s|^SPOOL=.*|SPOOL='$spool'|" \
        "$spool/etc/setup.cache"
    grep -q "^SENDMAIL='$script'\$" "$spool/etc/setup.cache" ||
        die "could not point SENDMAIL at the capture script in $spool/etc/setup.cache"
}

make_spool() {
    local spool=$1 d
    check_wipeable "$spool"
    rm -rf "$spool"
    mkdir -p "$spool"
    touch "$spool/$MARKER"
    for d in "${QUEUE_DIRS[@]}"; do mkdir "$spool/$d"; done
    cp -a "$SYSTEM_ETC/." "$spool/etc/"
    cp -a "$SYSTEM_BIN/." "$spool/bin/"
    chmod u+w "$spool/etc/setup.cache"
    chown -R uucp:uucp "$spool"
    chmod 755 "$spool"
    chmod 1777 "$spool/tmp"
    mkfifo -m 600 "$spool/FIFO"
    chown uucp:uucp "$spool/FIFO"
    # hfaxd chroots into the spool and still needs /dev/null there.
    mknod -m 666 "$spool/dev/null" c 1 3
    write_mail_capture "$spool"
    printf '# Written by hylafax-server.sh; edit with its adduser and deny.\n' \
        >"$spool/etc/hosts.hfaxd"
    fix_hosts_mode "$spool"
}

add_test_users() {
    local spool=$1
    cmd_deny "$spool" blocked
    cmd_adduser "$spool" tolvane
    cmd_adduser "$spool" secure "s3cret pass"
    cmd_adduser "$spool" plain hunter2
    cmd_adduser "$spool" nopass --empty-password
}

# Prints "pid pgid" lines of every faxq/hfaxd serving this spool, including
# ones whose pid files are lost.
spool_processes() {
    local spool=$1 pid args
    for pid in $(pgrep -x 'faxq|hfaxd' || true); do
        # The process may be gone by now.
        args=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) || continue
        [[ " $args" == *" -q $spool "* ]] || continue
        echo "$pid $(ps -o pgid= -p "$pid" | tr -d ' ')"
    done
}

spawn() {
    local spool=$1 name=$2 pid
    shift 2
    setsid "$@" </dev/null >>"$spool/log/$name.out" 2>&1 &
    pid=$!
    # setsid forks only when it already leads a group; from a script it does not,
    # so the pid is the session and group leader.
    echo "$pid $pid" >"$spool/$name.pid"
}

# Nothing here reaps the daemons once start has exited, so a dead one may
# linger as a zombie: that does not count as alive.
alive() {
    local state
    [[ -f $1 ]] || return 1
    state=$(ps -o stat= -p "$(cut -d' ' -f1 "$1")") || return 1
    [[ $state != Z* ]]
}

listening() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

wait_greeting() {
    local port=$1 pidfile=$2 deadline=$((SECONDS + START_TIMEOUT)) line
    while ((SECONDS < deadline)); do
        alive "$pidfile" || return 1
        if { exec 8<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
            # A 130 warning line may come before the greeting.
            while IFS= read -r -t 2 line <&8; do
                if [[ $line == "220 "* ]]; then
                    printf 'QUIT\r\n' >&8 || true
                    exec 8<&-
                    return 0
                fi
            done
            exec 8<&-
        fi
        sleep 0.1
    done
    return 1
}

cmd_start() {
    [[ $# -eq 2 ]] || usage
    local spool port=$2
    spool=$(realpath -m "$1")
    [[ $port =~ ^[0-9]+$ && $port -gt 1 && $port -lt 65536 ]] || die "bad port: $port"
    cmd_stop "$spool"
    # hfaxd does not give up on a busy port: it retries the bind for ever.
    ! listening "$port" || die "127.0.0.1:$port is already in use"
    listening $((port - 1)) &&
        echo "hylafax-server: warning: port $((port - 1)) is in use; active-mode clients will fail" >&2
    make_spool "$spool"
    add_test_users "$spool"
    spawn "$spool" faxq faxq -D -q "$spool"
    # faxmodem talks to faxq through the FIFO and fails while no faxq reads it.
    local i
    for i in $(seq 50); do
        faxmodem -q "$spool" "$FAKE_MODEM" 2>/dev/null && break
        alive "$spool/faxq.pid" || die "faxq exited; see $spool/log/faxq.out"
        ((i < 50)) || die "faxmodem could not register $FAKE_MODEM with faxq"
        sleep 0.1
    done
    # JSUBM accepts MODEM "ttyFAKE0" only once the name is registered. Marked
    # down, it gets no jobs: a ready one makes faxq start faxsend, which then
    # waits forever for a device that does not exist, and the job leaves state 5.
    faxstate -n -q "$spool" -s down "$FAKE_MODEM"
    # Loopback only: some of the users here log in without a password.
    spawn "$spool" hfaxd hfaxd -d -q "$spool" -l 127.0.0.1 -i "$port"
    if ! wait_greeting "$port" "$spool/hfaxd.pid"; then
        local why="no '220 ' greeting on 127.0.0.1:$port within ${START_TIMEOUT}s"
        alive "$spool/hfaxd.pid" || why="hfaxd exited (is port $port in use?)"
        cmd_stop "$spool"
        die "$why; see $spool/log/hfaxd.out"
    fi
    echo "$port" >"$spool/port"
    echo "hylafax-server: running on 127.0.0.1:$port, spool $spool"
}

signal_all() {
    local sig=$1 spool=$2 f pid pgid
    for f in "$spool/faxq.pid" "$spool/hfaxd.pid"; do
        [[ -f $f ]] || continue
        read -r pid pgid <"$f"
        kill "-$sig" -- "-$pgid" 2>/dev/null || true
    done
    # An hfaxd session child stuck in a transfer can outlive its group's TERM.
    while read -r pid pgid; do
        [[ -z $pid ]] || kill "-$sig" "$pid" 2>/dev/null || true
    done < <(spool_processes "$spool")
}

cmd_stop() {
    [[ $# -eq 1 ]] || usage
    local spool i
    spool=$(realpath -m "$1")
    [[ -d $spool ]] || return 0
    signal_all TERM "$spool"
    for i in $(seq 30); do
        [[ -z $(spool_processes "$spool") ]] && break
        sleep 0.1
    done
    signal_all KILL "$spool"
    for i in $(seq 30); do
        [[ -z $(spool_processes "$spool") ]] && break
        sleep 0.1
    done
    [[ -z $(spool_processes "$spool") ]] || die "could not stop the daemons of $spool"
    rm -f "$spool/faxq.pid" "$spool/hfaxd.pid" "$spool/port"
}

cmd_status() {
    [[ $# -eq 1 ]] || usage
    local spool rc=0 name
    spool=$(realpath -m "$1")
    for name in faxq hfaxd; do
        if alive "$spool/$name.pid"; then
            echo "$name: running, pid/pgid $(cat "$spool/$name.pid")"
        else
            echo "$name: not running"
            rc=1
        fi
    done
    [[ -f $spool/port ]] && echo "port: $(cat "$spool/port")"
    return "$rc"
}

[[ $# -ge 1 ]] || usage
cmd=$1
shift
case $cmd in
    start | stop | status | adduser | deny) "cmd_$cmd" "$@" ;;
    *) usage ;;
esac
