#!/usr/bin/env bash
# The Windows executable under Wine, on a test network of its own: the
# front end, the list, the probe run, hostile datagrams, two runs side by
# side each taking only its own answers, the deadline and the messages;
# the lists Windows's tools write, read through cmd as a user runs it; a
# reader that goes away; and the unelevated run.
#   wine_test.sh SOURCE_DIR EXE RESPONDER
# EXE is the cross-built echosweep.exe, RESPONDER the test host of the
# normal build (tests/support/responder.cpp).
#
# Wine makes its sockets in its wineserver, not in the program's process,
# so the wineserver is started inside the client namespace, and Wine runs
# nowhere else: one prefix for the whole run, in the run's own folder, with
# HOME and TMPDIR there too, WINEDEBUG=-all and no DISPLAY; before the
# server starts no other may serve that prefix, and it is ended
# (wineserver -k) when the run ends.
set -uo pipefail
source_dir=$(cd "$1" && pwd)
exe=$(realpath "$2")
responder=$(realpath "$3")
source "$(dirname "$0")/support/checks.sh"
"$source_dir/scripts/prerequisites" wine64 wine iproute2 procps util-linux libc-bin >/dev/null || exit 1

work=$(scratch_folder wine-test)
net_file=$work/testnet.name
prefix=$work/prefix
mkdir -p "$prefix" "$work/home" "$work/tmp"
cp "$exe" "$work/echosweep.exe"
# The helper that confines itself as the command does, built beside it.
cp "$(dirname "$exe")/confined_call.exe" "$work/confined_call.exe"
responders=()

in_client() { # command...: in the client namespace, in Wine's environment alone
    ip netns exec "$net-c" env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" \
        WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
        "$@"
}

finish() {
    local pid
    for pid in "${responders[@]}"; do kill "$pid" 2>/dev/null; done
    [ -n "${net:-}" ] && in_client wineserver -k 2>/dev/null
    [ -n "${net:-}" ] && in_client wineserver -w 2>/dev/null
    [ -s "$net_file" ] && "$source_dir/scripts/testnet" down "$net_file" >/dev/null
    rm -rf "$work"
}
trap finish EXIT

"$source_dir/scripts/testnet" up "$net_file" >"$work/testnet.log" 2>&1 || {
    cat "$work/testnet.log"
    exit 1
}
net=$(cat "$net_file")

# The server's folder is named by the prefix's device and inode, under
# /tmp or, as Debian builds Wine, the temporary folder of whoever started
# it; the process serving the prefix has its working directory there.
server_dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "$prefix"))
server_pids() {
    local pid
    for pid in $(pgrep '^wineserver'); do
        case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
            */"$server_dir") echo "$pid" ;;
        esac
    done
}
# A server started to run on may not be found at once on a busy machine:
# looked for every 100 ms, 5 s at most.
started_server_pids() {
    local tries pids=
    for ((tries = 0; tries < 50; ++tries)); do
        pids=$(server_pids)
        [ -n "$pids" ] && break
        sleep 0.1
    done
    echo "$pids"
}

# A fresh prefix's folder could have the inode of one an earlier run left
# a server for: that one would make its sockets wherever it was started.
check "no wineserver serves the prefix before the run starts one" test -z "$(server_pids)"
started=$SECONDS
in_client wineserver -p && in_client wine wineboot --init >"$work/prefix.log" 2>&1
check "the prefix is made" test -d "$prefix/drive_c/windows/system32"
echo "prefix made in $((SECONDS - started)) s ($(du -sh "$prefix" | cut -f1))"
pids=$(server_pids)
check "one wineserver serves the prefix" test "$(echo "$pids" | wc -w)" = 1
check "the wineserver runs in the client namespace" \
    test "$(readlink "/proc/${pids%% *}/ns/net")" = "net:[$(stat -L -c %i "/run/netns/$net-c")]"

# One run: its standard output in $work/out, error in $work/err, status
# in $status.
sweep() { # input
    printf '%b' "$1" | in_client wine "$work/echosweep.exe" >"$work/out" 2>"$work/err"
    status=$?
    # Every line ends in "\n" alone, as on every other system.
    if grep -q $'\r' "$work/out" "$work/err"; then
        echo "FAILED: a line ends in CR LF"
        failures=$((failures + 1))
    fi
}

# One run through cmd, as a user types it in the test's folder: "$1" is
# the command line, as "echosweep.exe < FILE" or "type FILE | echosweep.exe".
sweep_cmd() { # command line
    (cd "$work" && in_client wine cmd /c "$1" </dev/null >"$work/out" 2>"$work/err")
    status=$?
}

answered() { grep -v -e '^IP addresses' -e '^$' "$1" | cut -d ' ' -f 1 | sort | tr '\n' ' '; }
prompt_and_close() {
    test "$(head -n 1 "$work/out")" = "IP addresses (separated by newlines):" &&
        test "$(tail -n 1 "$work/out")" = "" && test "$(tail -c 2 "$work/out" | od -An -c | tr -d ' ')" = '\n\n'
}
every_line_timed() { ! grep -v -e '^IP addresses' -e '^$' "$1" | grep -qv -E '^[0-9.]+ [0-9]+$'; }

start_responder() { # responder arguments...; waits until it listens
    ip netns exec "$net-r" "$responder" --lifetime 20 "$@" >"$work/responder.out" 2>&1 &
    responders+=($!)
    local tries
    for tries in $(seq 50); do
        grep -q ready "$work/responder.out" && return 0
        sleep 0.1
    done
    return 1
}
stop_responder() {
    kill "${responders[-1]}" 2>/dev/null
    wait "${responders[-1]}" 2>/dev/null
    unset 'responders[-1]'
}

# The front end: nothing to read is a prompt and a blank line.
sweep ''
check "an empty list: the prompt and the closing line" test "$(cat "$work/out")" = \
    "IP addresses (separated by newlines):"
prompt_and_close || { echo "FAILED: the prompt and the blank line"; failures=$((failures + 1)); }
check "an empty list: nothing on standard error, status 0" test -z "$(cat "$work/err")" -a "$status" = 0

# The list: comments, CR LF, blank and foreign lines, the loose IPv4 forms.
sweep '198.18.1.1 # gateway\r\n\nnot an address\n198.18.1.2\r\n198.18.1.003\n3323068675\n'
check "the list's forms: each host answers once" test "$(answered "$work/out")" = \
    "198.18.1.1 198.18.1.2 198.18.1.3 198.18.1.3 "
check "the list's forms: every line is an address and a time" every_line_timed "$work/out"

# The probe run: 200 hosts, and the 201st refused with its message.
sweep "$(printf '198.18.1.%d\\n' $(seq 1 201))"
check "200 hosts all answer" test "$(answered "$work/out" | wc -w)" = 200
check "the 201st is refused with the message" test "$(cat "$work/err")" = \
    "only the first 200 addresses are probed"
check "a full run ends with status 0" test "$status" = 0

# The deadline: silent hosts give no line, and the run ends; a host that
# answers after three seconds is not reported, one that answers at one is.
sweep '198.18.2.1\n198.18.2.2\n198.18.1.7\n'
check "silent hosts: only the answering one" test "$(answered "$work/out")" = "198.18.1.7 "
prompt_and_close || { echo "FAILED: silent hosts: the closing line"; failures=$((failures + 1)); }
for case in "1000 198.18.4.1 " "4000 "; do
    delay=${case%% *}
    start_responder --delay "$delay"
    sweep '198.18.4.1\n'
    check "a host that answers after $delay ms: '${case#* }'" test "$(answered "$work/out")" = "${case#* }"
    stop_responder
done

# Hostile datagrams: no answer but the real one counts, once.
for case in "foreign-id:" "unlisted:" "request:" "altered-data:" "damaged:" "short:" \
    "twice:198.18.4.5 " "reply:198.18.4.5 "; do
    mode=${case%%:*}
    start_responder --mode "$mode"
    sweep '198.18.4.5\n'
    check "responder $mode: '${case#*:}'" test "$(answered "$work/out")" = "${case#*:}"
    stop_responder
done
start_responder --error foreign-token
sweep '198.18.4.6\n'
check "an error quoting another run's token is no answer" test -z "$(answered "$work/out")"
stop_responder
start_responder --error own
sweep '198.18.4.6\n'
check "an error quoting the request is an answer" test "$(answered "$work/out")" = "198.18.4.6 "
stop_responder

# Own answers: two runs side by side on one wineserver, where every
# process id is the same; the responder answers only the first run's
# requests, a second late, and each run takes only its own answers.
start_responder --mode first-sweep-only --delay 1000
printf '198.18.4.7\n198.18.1.9\n' | in_client wine "$work/echosweep.exe" >"$work/first" 2>&1 &
first=$!
sleep 0.5
printf '198.18.4.7\n198.18.1.9\n' | in_client wine "$work/echosweep.exe" >"$work/second" 2>&1
wait "$first"
check "side by side: the first run gets its late answer" test "$(answered "$work/first")" = \
    "198.18.1.9 198.18.4.7 "
check "side by side: the second run takes none of the first's" test "$(answered "$work/second")" = \
    "198.18.1.9 "
stop_responder

# The messages: Wine 8 opens no ICMPv6 socket; the IPv4 hosts are probed
# as ever.
sweep 'fd00:18:1::1\n198.18.1.4\n'
check "IPv6: its message, with the call and a reason" \
    grep -qx 'IPv6 addresses not probed: socket: ..*' "$work/err"
echo "the IPv6 message under Wine: $(cat "$work/err")"
check "IPv6: the IPv4 host probed as ever" test "$(answered "$work/out")" = "198.18.1.4 "
check "IPv6: status 0" test "$status" = 0
sweep '198.18.1.4\n'
check "an IPv4 list says nothing of IPv6" test -z "$(cat "$work/err")"

# Zones as Windows users write them: the interface's alias, which under
# Wine is its Linux name, or its index. A line whose zone names an
# interface is taken, so its IPv6 message shows (Wine opens no ICMPv6
# socket to probe it); one naming none is dropped as a bad line.
for case in "fe80::1%lo:taken" "fe80::1%1:taken" "fe80::1%no-such-interface:dropped" \
    "fe80::1%0:dropped" "fe80::1%4294967295:dropped"; do
    line=${case%:*}
    sweep "$line\n198.18.1.4\n"
    if [ "${case##*:}" = taken ]; then
        check "zone: $line is taken" grep -qx 'IPv6 addresses not probed: socket: ..*' "$work/err"
    else
        check "zone: $line is dropped" test -z "$(cat "$work/err")"
    fi
    check "zone: $line: the IPv4 host probed as ever" test "$(answered "$work/out")" = "198.18.1.4 "
done

# A burst of replies that arrive together, more than one read takes (64):
# every one is read, after the wake that found them or the next.
start_responder --burst 100
sweep "$(printf '198.18.4.%d\\n' $(seq 1 100))"
check "a burst of 100 replies: every host answers once" \
    test "$(answered "$work/out" | wc -w)/$(answered "$work/out" | tr ' ' '\n' | sort -u | grep -c .)" = 100/100
check "a burst of 100 replies: every line is an address and a time" every_line_timed "$work/out"
stop_responder

# The token's privileges and the confinement: what Wine does with them, as
# the helper that gives up privilege and confines itself as the command
# does reads each measure back and tries what they forbid. Wine 8 takes
# every measure without an error and enforces none: its job reads back
# empty, its policies leave the marker, its integrity level stays High, so
# each is unverifiable and the command runs on.
# (The helper writes in text mode: its lines end in CR LF.)
in_client wine "$work/confined_call.exe" 2>&1 | tr -d '\r' >"$work/confined"
echo "the token and the confinement under Wine: $(tr '\n' ';' <"$work/confined")"
check "the helper removes every privilege of its token" \
    test "$(sed -n 1p "$work/confined")" = "privileges left: 0"
check "the helper confines itself as the command does" test "$(sed -n 2p "$work/confined")" = confined
check "Wine 8 takes every measure, none verifiable, and enforces none" \
    test "$(tail -n +3 "$work/confined")" = "$(printf '%s\n' \
        'job object, one active process: unverifiable' 'ProcessChildProcessPolicy: unverifiable' \
        'ProcessDynamicCodePolicy: unverifiable' 'ProcessImageLoadPolicy: unverifiable' \
        'ProcessExtensionPointDisablePolicy: unverifiable' 'Low integrity: unverifiable' \
        'integrity level: 0x3000' 'child process: started' 'dynamic code: made')"

# The lists Windows's tools write: a UTF-8 byte order mark (PowerShell
# 5.1's Out-File -Encoding utf8, Notepad before 2019), UTF-16 with CR LF
# (PowerShell 5.1's ">"), and copy con's Ctrl-Z on the last line; each
# read through cmd, from a file and from type.
utf16() { # endianness, text
    printf '%b' "$2" | iconv -f ASCII -t "UTF-16$1"
}
printf '\xef\xbb\xbf198.18.1.1\r\n198.18.1.2\r\n' >"$work/utf8-mark.txt"
{ printf '\xff\xfe'; utf16 LE '198.18.1.1\r\n198.18.1.2\r\n'; } >"$work/utf16le.txt"
{ printf '\xfe\xff'; utf16 BE '198.18.1.1\r\n198.18.1.2\r\n'; } >"$work/utf16be.txt"
printf '198.18.1.1\r\n198.18.1.2\r\n\x1a' >"$work/copy-con.txt"
{ printf '\xff\xfe'; utf16 LE "$(printf '198.18.1.%d\\r\\n' $(seq 1 201))"; } >"$work/utf16-201.txt"
# Wine's type reads every file in the console's code page, where Windows's
# own reads UTF-16 as such: the UTF-16 files go through "<" alone.
for command in "echosweep.exe < utf8-mark.txt" "type utf8-mark.txt | echosweep.exe" \
    "echosweep.exe < utf16le.txt" "echosweep.exe < utf16be.txt" \
    "echosweep.exe < copy-con.txt" "type copy-con.txt | echosweep.exe"; do
    sweep_cmd "$command"
    check "cmd /c $command: both hosts, nothing on standard error, status 0" \
        test "$(answered "$work/out")/$(cat "$work/err")/$status" = "198.18.1.1 198.18.1.2 //0"
done
sweep_cmd "type utf16le.txt"
echo "Wine's type of a UTF-16LE file begins: $(head -c 12 "$work/out" | od -An -c | tr -s ' ')"
for command in "echosweep.exe < utf16-201.txt"; do
    sweep_cmd "$command"
    check "cmd /c $command: 200 hosts, the 201st refused with the message" \
        test "$(answered "$work/out" | wc -w)/$(cat "$work/err")/$status" = \
        "200/only the first 200 addresses are probed/0"
done

# A reader that went away before the first write: a pipe whose read end
# is closed. Windows has no SIGPIPE: the command says nothing, status 1.
mkfifo "$work/gone"
exec {holder}<>"$work/gone" {gone}>"$work/gone"
exec {holder}<&-
printf '198.18.1.1\n' | in_client wine "$work/echosweep.exe" >&"$gone" 2>"$work/err"
status=$?
exec {gone}>&-
echo "a reader gone under Wine: status $status, '$(cat "$work/err")'"
check "a reader gone: nothing on standard error, status 1" \
    test "$(cat "$work/err")/$status" = "/1"

in_client wineserver -k
in_client wineserver -w
check "the wineserver is ended" test -z "$(server_pids)"

# Unelevated: the sockets are the wineserver's, so a server without the
# right to raw sockets (CAP_NET_RAW) stands for a process that Windows did
# not elevate. It is the one other server of the run, started the same way
# and ended at once. Without raw sockets Wine falls back to Linux's ping
# sockets where the namespace lets the server's group have them, which
# Windows never does: the namespace's ping_group_range is "1 0", none.
ip netns exec "$net-c" sysctl -qw net.ipv4.ping_group_range="1 0"
check "the client namespace lets no group have ping sockets" \
    test "$(ip netns exec "$net-c" sysctl -n net.ipv4.ping_group_range | tr -s '\t ' ' ')" = "1 0"
in_client setpriv --bounding-set=-net_raw --inh-caps=-net_raw wineserver -p
pids=$(started_server_pids)
check "the unprivileged wineserver runs in the client namespace" \
    test "$(readlink "/proc/${pids%% *}/ns/net")" = "net:[$(stat -L -c %i "/run/netns/$net-c")]"
elevation='echosweep\.exe: the requested operation requires elevation (run it from a terminal started as administrator)$'
sweep '198.18.1.4\n'
echo "unelevated under Wine: $(cat "$work/err")"
check "unelevated: NAME: the requested operation requires elevation ..., status 1" \
    test "$(grep -c "$elevation" "$work/err")/$(wc -l <"$work/err")/$status" = 1/1/1
check "unelevated: nothing probed" test -z "$(answered "$work/out")"
for command in "echosweep.exe < utf8-mark.txt" "type utf16le.txt | echosweep.exe"; do
    sweep_cmd "$command"
    check "unelevated, cmd /c $command: the elevation message, status 1" \
        test "$(grep -c "$elevation" "$work/err")/$(wc -l <"$work/err")/$status" = 1/1/1
done
in_client wineserver -k
in_client wineserver -w
check "the unprivileged wineserver is ended" test -z "$(server_pids)"
[ "$failures" = 0 ] && echo "wine test: all passed" || echo "wine test: $failures FAILED"
exit $((failures > 0))
