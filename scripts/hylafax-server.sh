#!/usr/bin/env bash
# A private HylaFAX server (faxq + hfaxd) in a spool of its own, for tests and
# the demo. Several instances can run side by side, one spool and port each.
#
#   hylafax-server.sh start  SPOOL PORT   recreate SPOOL, start, wait for 220;
#                                         PORT 0: choose a free port
#   hylafax-server.sh stop   SPOOL        stop, remove the spool
#   hylafax-server.sh status SPOOL        exit 0 when both daemons run
#   hylafax-server.sh adduser SPOOL USER [PASSWORD]
#   hylafax-server.sh adduser SPOOL USER --empty-password
#   hylafax-server.sh deny   SPOOL USER
#
# SPOOL becomes a link to the real spool, a folder of its own under /tmp
# (HYLAFAX_SPOOL_BASE): the daemons work as uucp and must reach the spool
# whatever folders above SPOOL are closed to others. Their output goes to
# SPOOL.logs/, which stays after stop. The port in use is in SPOOL/port.
#
# PORT-1 must stay free as well: for active-mode clients (sendfax, faxstat)
# hfaxd binds PORT-1 as its data port. A chosen port has PORT-1 free.
set -euo pipefail

SYSTEM_ETC=/etc/hylafax
SYSTEM_BIN=/var/spool/hylafax/bin
FAKE_MODEM=ttyFAKE0
START_TIMEOUT=${HYLAFAX_START_TIMEOUT:-10}
MARKER=.tolvane-test-spool
SPOOL_BASE=${HYLAFAX_SPOOL_BASE:-/tmp}
HOME_PREFIX=tolvane-hylafax.
# In each spool home: the path of the link that points at it.
HOME_MARKER=.tolvane-spool-link
PORT_LOCK=$SPOOL_BASE/tolvane-hylafax-ports.lock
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

add_test_users() {
    local spool=$1
    cmd_deny "$spool" blocked
    cmd_adduser "$spool" tolvane
    cmd_adduser "$spool" secure "s3cret pass"
    cmd_adduser "$spool" plain hunter2
    cmd_adduser "$spool" nopass --empty-password
}

# --- Where the spool lives. The path given on the command line (LINK) is a
# link to the real spool, SPOOL_BASE/tolvane-hylafax.XXXXXX/spool: faxq and
# hfaxd work as uucp and cannot enter a spool below a folder closed to others,
# as a clone under a 0700 home or mktemp -d folder is.

# LINK as an absolute path, its folders resolved but not its last component.
link_path() {
    printf '%s/%s' "$(realpath -m "$(dirname "$1")")" "$(basename "$1")"
}

# The spool behind LINK: the link's target, or LINK itself when it is a folder
# (a spool made in place by an older version of this script).
real_spool() {
    if [[ -L $1 ]]; then readlink "$1"; else printf '%s' "$1"; fi
}

logs_of() { printf '%s.logs' "$1"; }

is_our_home() {
    [[ $(basename "$1") == "$HOME_PREFIX"* && -f $1/$HOME_MARKER ]]
}

# Makes a new spool home and points LINK at its spool.
make_spool() {
    local link=$1 home spool d seqf
    mkdir -p "$(dirname "$link")"
    home=$(mktemp -d "$SPOOL_BASE/${HOME_PREFIX}XXXXXX") ||
        die "could not make a spool folder in $SPOOL_BASE"
    printf '%s\n' "$link" >"$home/$HOME_MARKER"
    chmod 755 "$home"
    spool=$home/spool
    mkdir "$spool"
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
    # hfaxd creates its job and document number files at the first JNEW and STOT; sessions that arrive
    # together on a fresh spool race for that creation and all but one fail ("503 Unable to open sequence
    # number file sendq/seqf; File exists"). The files exist from the start instead.
    for seqf in sendq/seqf docq/seqf; do
        printf '1' >"$spool/$seqf"
        chown uucp:uucp "$spool/$seqf"
        chmod 600 "$spool/$seqf"
    done
    # hfaxd chroots into the spool and still needs /dev/null there.
    mknod -m 666 "$spool/dev/null" c 1 3
    write_mail_capture "$spool"
    printf '# Written by hylafax-server.sh; edit with its adduser and deny.\n' \
        >"$spool/etc/hosts.hfaxd"
    fix_hosts_mode "$spool"
    ln -s "$spool" "$link"
}

# Removes LINK and the spool home it points at; a folder at LINK only when
# this script made it.
remove_spool() {
    local link=$1 target home
    if [[ -L $link ]]; then
        target=$(readlink "$link")
        home=$(dirname "$target")
        if is_our_home "$home"; then
            rm -rf "$home"
        elif [[ -e $target ]]; then
            die "$link points at $target, which this script did not make; refusing to remove it"
        fi
        rm -f "$link"
    elif [[ -e $link ]]; then
        check_wipeable "$link"
        rm -rf "$link"
    fi
}

# Spool homes whose link is gone (a build folder removed while its server
# ran) would stay in the temporary area for ever. A home younger than ten
# minutes may belong to a start that has not made its link yet.
sweep_orphans() {
    local home link
    for home in "$SPOOL_BASE/$HOME_PREFIX"*; do
        is_our_home "$home" || continue
        link=$(head -n1 "$home/$HOME_MARKER")
        [[ $(readlink "$link" 2>/dev/null) != "$home/spool" ]] || continue
        [[ -z $(find "$home/$HOME_MARKER" -mmin -10) ]] || continue
        [[ -z $(spool_processes "$home/spool") ]] || continue
        rm -rf "$home"
    done
}

as_uucp() { setpriv --reuid=uucp --regid=uucp --init-groups -- "$@"; }

# Prints why uucp cannot work in SPOOL, or nothing when it can.
access_problem() {
    local spool=$1 path="" part
    local -a parts
    IFS=/ read -ra parts <<<"${spool#/}"
    for part in "${parts[@]}"; do
        [[ -n $part ]] || continue
        path+=/$part
        if ! as_uucp test -x "$path"; then
            printf 'user uucp cannot enter %s (%s)' "$path" "$(stat -c '%A %U:%G' "$path" 2>/dev/null)"
            return
        fi
    done
    as_uucp test -w "$spool" ||
        printf 'user uucp cannot write in %s (%s)' "$spool" "$(stat -c '%A %U:%G' "$spool")"
}

# --- Daemons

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
    local spool=$1 logs=$2 name=$3 pid
    shift 3
    # fd 9 holds the port lock, which must end with this script.
    setsid "$@" </dev/null >>"$logs/$name.out" 2>&1 9>&- &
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

# The daemons log only to syslog, which has no socket here: when one exits
# at start it says nothing. Prints why daemon NAME (started by spawn with the
# command line that follows) is gone: its exit status and what stopped it.
exit_reason() {
    local spool=$1 logs=$2 name=$3 pid rc=0 why problem trace
    shift 3
    read -r pid _ <"$spool/$name.pid"
    wait "$pid" 2>/dev/null || rc=$?
    why="$name exited at start with status $rc"
    problem=$(access_problem "$spool")
    if [[ -n $problem ]]; then
        why+=": $problem"
    elif [[ -s $logs/$name.out ]]; then
        why+=": $(tail -n 3 "$logs/$name.out" | tr '\n' ' ')"
    elif command -v strace >/dev/null; then
        # Run it once more under strace: its last failed call before the exit
        # (leaving out its attempt to reach syslog) is most often the cause.
        trace=$(mktemp)
        timeout 5 strace -f -qq -o "$trace" "$@" </dev/null >/dev/null 2>&1 9>&- || true
        problem=$(grep ' = -1 E' "$trace" | grep -v '/dev/log' | tail -n1 | sed 's/^[0-9]* *//')
        rm -f "$trace"
        why+=" and said nothing; its last failed system call: ${problem:-none found}"
    else
        why+=" and said nothing; run it under strace -f to see why: $*"
    fi
    printf '%s' "$why"
}

port_free() {
    perl -MIO::Socket::INET -e 'exit(IO::Socket::INET->new(LocalAddr => "127.0.0.1",
        LocalPort => $ARGV[0], Listen => 1, ReuseAddr => 1) ? 0 : 1)' "$1"
}

# A port the kernel hands out as free, with the one below it free as well.
choose_port() {
    local port _
    for _ in $(seq 20); do
        port=$(perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1",
            LocalPort => 0, Listen => 1) or exit 1; print $s->sockport') || continue
        if ((port > 2)) && port_free $((port - 1)); then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Pids of the processes listening on 127.0.0.1:PORT (or on every address).
listener_pids() {
    ss -Hltnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u
}

if command -v ss >/dev/null; then
    listening() { [[ -n $(ss -Hltn "sport = :$1" 2>/dev/null) ]]; }
    held_by_other() { listening "$1" && ! listener_pids "$1" | grep -qx "$2"; }
else
    listening() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
    held_by_other() { false; }
fi

# Waits until our hfaxd listens on PORT and greets. On failure sets
# GREETING_PROBLEM when someone else holds the port.
GREETING_PROBLEM=
wait_greeting() {
    local port=$1 pidfile=$2 deadline=$((SECONDS + START_TIMEOUT)) line pid others
    read -r pid _ <"$pidfile"
    while ((SECONDS < deadline)); do
        alive "$pidfile" || return 1
        # hfaxd does not give up on a busy port: it retries the bind for ever,
        # and the greeting would come from whoever holds the port.
        if held_by_other "$port" "$pid"; then
            others=$(listener_pids "$port" | while read -r p; do
                printf '%s ' "$p ($(ps -o comm= -p "$p" 2>/dev/null))"; done)
            GREETING_PROBLEM="127.0.0.1:$port was taken by ${others:-another program} before hfaxd bound it"
            return 1
        fi
        if listening "$port" && { exec 8<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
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

# Stops what this start began, removes the spool and says why.
fail_start() {
    local link=$1
    shift
    exec 9>&-
    cmd_stop "$link" >/dev/null 2>&1 || true
    die "$*; logs in $(logs_of "$link")"
}

cmd_start() {
    [[ $# -eq 2 ]] || usage
    local link port=$2 spool logs why i
    link=$(link_path "$1")
    [[ $port =~ ^[0-9]+$ ]] && ((port == 0 || (port > 1 && port < 65536))) || die "bad port: $port"
    cmd_stop "$link"
    sweep_orphans
    logs=$(logs_of "$link")
    mkdir -p "$logs"
    : >"$logs/faxq.out"
    : >"$logs/hfaxd.out"
    make_spool "$link"
    spool=$(readlink "$link")
    why=$(access_problem "$spool")
    [[ -z $why ]] || fail_start "$link" "$why; the daemons work as uucp: set HYLAFAX_SPOOL_BASE to a folder it can reach"
    add_test_users "$spool"
    spawn "$spool" "$logs" faxq faxq -D -q "$spool"
    # faxmodem talks to faxq through the FIFO and fails while no faxq reads it.
    for i in $(seq 50); do
        faxmodem -q "$spool" "$FAKE_MODEM" 2>/dev/null && break
        alive "$spool/faxq.pid" || fail_start "$link" "$(exit_reason "$spool" "$logs" faxq faxq -D -q "$spool")"
        ((i < 50)) || fail_start "$link" "faxmodem could not register $FAKE_MODEM with faxq"
        sleep 0.1
    done
    # JSUBM accepts MODEM "ttyFAKE0" only once the name is registered. Marked
    # down, it gets no jobs: a ready one makes faxq start faxsend, which then
    # waits forever for a device that does not exist, and the job leaves state 5.
    faxstate -n -q "$spool" -s down "$FAKE_MODEM"

    # From choosing the port until hfaxd holds it, no other start may choose.
    exec 9>"$PORT_LOCK"
    flock -w 60 9 || fail_start "$link" "another start held $PORT_LOCK for 60 s"
    if ((port == 0)); then
        port=$(choose_port) || fail_start "$link" "found no free pair of ports on 127.0.0.1"
    else
        port_free "$port" || fail_start "$link" "127.0.0.1:$port is already in use"
        port_free $((port - 1)) ||
            echo "hylafax-server: warning: port $((port - 1)) is in use; active-mode clients will fail" >&2
    fi
    # Loopback only: some of the users here log in without a password.
    spawn "$spool" "$logs" hfaxd hfaxd -d -q "$spool" -l 127.0.0.1 -i "$port"
    if ! wait_greeting "$port" "$spool/hfaxd.pid"; then
        if [[ -n $GREETING_PROBLEM ]]; then
            why=$GREETING_PROBLEM
        elif ! alive "$spool/hfaxd.pid"; then
            why=$(exit_reason "$spool" "$logs" hfaxd hfaxd -d -q "$spool" -l 127.0.0.1 -i "$port")
        else
            why="no '220 ' greeting on 127.0.0.1:$port within ${START_TIMEOUT}s"
        fi
        fail_start "$link" "$why"
    fi
    exec 9>&-
    echo "$port" >"$spool/port"
    echo "hylafax-server: running on 127.0.0.1:$port, spool $spool (linked from $link), logs in $logs"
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
    local link spool i
    link=$(link_path "$1")
    [[ -L $link || -e $link ]] || return 0
    spool=$(real_spool "$link")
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
    remove_spool "$link"
}

cmd_status() {
    [[ $# -eq 1 ]] || usage
    local link spool rc=0 name
    link=$(link_path "$1")
    spool=$(real_spool "$link")
    for name in faxq hfaxd; do
        if alive "$spool/$name.pid"; then
            echo "$name: running, pid/pgid $(cat "$spool/$name.pid")"
        else
            echo "$name: not running"
            rc=1
        fi
    done
    [[ -f $spool/port ]] && echo "port: $(cat "$spool/port")"
    [[ $spool == "$link" ]] || echo "spool: $spool"
    return "$rc"
}

[[ $# -ge 1 ]] || usage
cmd=$1
shift
case $cmd in
    start | stop | status | adduser | deny) "cmd_$cmd" "$@" ;;
    *) usage ;;
esac
