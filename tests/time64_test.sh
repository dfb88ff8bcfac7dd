#!/usr/bin/env bash
# A 32-bit executable keeps working after January 2038: under strace, a
# sweep of loopback makes only the 64-bit time forms of the calls that take
# a time, asks for the stamps that run past 2038 (SO_TIMESTAMPNS_NEW,
# SO_TIMESTAMPING_NEW) and is given them. Skipped, with exit status 77, for
# a 64-bit executable, whose time_t has always had 64 bits.
#   time64_test.sh SOURCE_DIR COMMAND   (ECHOSWEEP_UNDER_TEST overrides COMMAND)
# The sweep runs in a network namespace of its own with only loopback up,
# so nothing it sends can leave. The clocks are read through the vDSO,
# which strace does not see; scripts/vm-test reads them past 2038.
set -uo pipefail
source_dir=$1
command=${ECHOSWEEP_UNDER_TEST:-$2}
source "$(dirname "$0")/support/checks.sh"
"$source_dir/scripts/prerequisites" strace iproute2 util-linux coreutils >/dev/null || exit $?

# The fifth byte of an ELF file is its class: 1 for 32-bit, 2 for 64-bit.
if [ "$(od -An -j 4 -N 1 -t u1 "$command" | tr -d ' ')" != 1 ]; then
    echo "skipped: $command is a 64-bit executable"
    exit 77
fi
skip_without_network_namespaces

work=$(scratch_folder time64)
trap 'rm -rf "$work"' EXIT
unshare -n sh -c 'ip link set lo up && printf "127.0.0.1\n::1\n" |
    strace -f -n -qq -o "$1" "$2" > "$3"' sh "$work/trace" "$command" "$work/out"
echo "the calls made (number, name, times):"
sed -nE 's/^[0-9]+ +\[ *([0-9]+)\] ([a-z_0-9]+)\(.*/\1 \2/p' "$work/trace" | sort -n | uniq -c |
    tee "$work/calls"

# The calls of a 32-bit system that take or give a time in 32 bits: those
# with a _time64 form beside them, and those that have none.
old_time_calls=(
    clock_gettime clock_settime clock_adjtime clock_getres clock_nanosleep
    timer_gettime timer_settime timerfd_gettime timerfd_settime utimensat
    pselect6 ppoll io_pgetevents recvmmsg mq_timedsend mq_timedreceive
    semtimedop rt_sigtimedwait futex sched_rr_get_interval
    nanosleep time stime gettimeofday settimeofday adjtimex select _newselect
    utime utimes futimesat
)
made() { grep -q " $1\$" "$work/calls"; }
none_of_the_old_calls() {
    local call found=0
    for call in "${old_time_calls[@]}"; do
        if made "$call"; then echo "  made $call"; found=1; fi
    done
    [ "$found" = 0 ]
}

check "the sweep reports 127.0.0.1" \
    grep -qE '^127\.0\.0\.1 [0-9]+$' "$work/out"
check "the sweep reports ::1" grep -qE '^::1 [0-9]+$' "$work/out"
check "no call takes a time in 32 bits" none_of_the_old_calls
check "replies are read by recvmmsg_time64" made recvmmsg_time64
check "arrival stamps asked for as SO_TIMESTAMPNS_NEW" \
    grep -qE 'setsockopt\([0-9]+, SOL_SOCKET, SO_TIMESTAMPNS_NEW, \[1\]' "$work/trace"
check "transmit stamps asked for as SO_TIMESTAMPING_NEW" \
    grep -qE 'setsockopt\([0-9]+, SOL_SOCKET, SO_TIMESTAMPING_NEW, ' "$work/trace"
check "the replies carry SO_TIMESTAMPNS_NEW records" \
    grep -q 'cmsg_type=SO_TIMESTAMPNS_NEW' "$work/trace"
check "the copies of the requests carry SO_TIMESTAMPING_NEW records" \
    grep -q 'cmsg_type=SO_TIMESTAMPING_NEW' "$work/trace"
check "no old stamp is asked for or given" eval '! grep -E "SO_TIMESTAMP[A-Z]*_OLD" "$work/trace"'
[ "$failures" = 0 ]
