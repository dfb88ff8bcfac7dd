#!/usr/bin/env bash
# scripts/in-bare-root leaves nothing behind, on each path through it: a
# command that succeeds, one that fails, SIGTERM to a command that handles
# it and to one that ignores it, SIGINT, SIGTERM while the root is made, a
# relative TMPDIR, one with a space and a backslash, one through a symbolic
# link, a start by a relative path from outside the checkout, a caller that
# sets ECHOSWEEP_IN_PRIVATE_MOUNTS=yes, a mount of the root's kept busy
# from outside, and a start by nsenter into another mount namespace, whose
# TMPDIR is a shared mount, ended by SIGKILL to every process of the
# harness while the command runs, after which that namespace must hold
# none of the harness's mounts. After each: the root, made by its absolute, canonical path,
# is gone (left, and said so, where a mount was kept busy); no mount is
# left, and none was added anywhere; the canary beside the root is
# untouched; /proc, /sys and /dev are still mounted; no process the command
# started is left.
#   in_bare_root_test.sh [SOURCE_DIR]
# A stand-in for mmdebstrap (support/minimal_root), first in PATH, makes
# each root in a moment. The test runs in a private mount namespace of its
# own, so that a harness that leaks its mounts leaks them where the test
# sees them, and never into the machine's. Runs as root; skipped, with exit
# status 77, where it cannot make PID and mount namespaces.
set -uo pipefail
source_dir=$(realpath -e -- "${1:-$(dirname "$0")/..}")
source "$(dirname "$0")/support/checks.sh"

if [ "${2:-}" != --in-own-mounts ]; then
    [ "$(id -u)" = 0 ] || { echo "skipped: not root, and in-bare-root runs as root"; exit 77; }
    if ! refused=$(unshare --mount --pid --fork --mount-proc true 2>&1); then
        echo "skipped: no PID and mount namespaces here (${refused:-unshare failed})"
        exit 77
    fi
    # The harness installs these itself, where missing; it is done first
    # here, so that no case waits for apt. The stand-in is found first all
    # the same.
    "$source_dir/scripts/prerequisites" mmdebstrap util-linux git coreutils >/dev/null || exit 1
    exec unshare --mount --propagation private -- "$BASH" "$0" "$source_dir" --in-own-mounts
fi

harness=$source_dir/scripts/in-bare-root
work=$(scratch_folder in-bare-root)
token=$$$RANDOM  # in every command line the cases start, to find what is left
trap 'rm -rf --one-file-system "$work"' EXIT
mkdir "$work/bin" "$work/cwd"
ln -s "$source_dir/tests/support/minimal_root" "$work/bin/mmdebstrap"

# Mount points are written with \ and three octal digits for a space, a
# tab, a newline and a backslash.
mount_points() { # [mountinfo file]
    local point
    while read -r _ _ _ _ point _; do
        printf -v point '%b' "${point//\\/\\0}"
        printf '%s\n' "$point"
    done <"${1:-/proc/self/mountinfo}"
}
# The table is read whole first: grep -q leaves at the first match, and
# under pipefail a writer cut short would make a match look like none.
nothing_mounted_below() { # folder [mountinfo file]
    local points
    points=$(mount_points "${2:-}")
    ! grep -qFx -e "$1" <<<"$points" && ! grep -qF -e "$1/" <<<"$points"
}
# Other mounts may go while the test runs: a file or folder that another
# test removes takes the mounts on it from every namespace. None comes in,
# and none goes from the machine's /proc, /sys and /dev.
mount_table_kept() {
    local now added lost
    now=$(mount_points | sort)
    added=$(comm -13 "$work/mounts.before" - <<<"$now")
    lost=$(comm -23 "$work/mounts.before" - <<<"$now" | grep -E '^/(proc|sys|dev)(/|$)')
    [ -n "$added$lost" ] || return 0
    echo "mounted since: ${added:-nothing}; unmounted since: ${lost:-nothing}"
    return 1
}
host_mounts_there() { mountpoint -q /proc && mountpoint -q /sys && mountpoint -q /dev; }
no_process_left() { ! grep -qa "999[.]$token" /proc/[0-9]*/cmdline 2>/dev/null; }
canary_untouched() { # the folder of the root
    [ "$(cat "$1/canary/file")" = canary ] && [ "$(ls -A "$1")" = canary ]
}
root_canonical() { # root, the folder it belongs in
    [ "$1" = "$(realpath -m -- "$1")" ] && [ "$(dirname "$1")" = "$2" ] &&
        [[ $(basename "$1") == bare-root.* ]]
}

# start CASE DIRECTORY TMPDIR [NAME=VALUE...] -- HARNESS COMMAND...: the
# harness in the background, started in DIRECTORY, its output in $out.
start() {
    case_name=$1 directory=$2 tmp=$3
    shift 3
    local settings=()
    while [ "$1" != -- ]; do settings+=("$1"); shift; done
    shift
    out=$work/out.$case_name
    : >"$work/roots"
    mount_points | sort >"$work/mounts.before"
    (cd "$directory" && exec env --default-signal=INT TMPDIR="$tmp" PATH="$work/bin:$PATH" \
        ECHOSWEEP_ROOT_LOG="$work/roots" "${settings[@]}" "$@") >"$out" 2>&1 &
    harness_pid=$!
}
await_output() { # pattern: waits at most 30 s for it in $out
    local try
    for try in $(seq 300); do
        grep -q -e "$1" "$out" && return 0
        sleep 0.1
    done
    return 1
}
# Waits at most 60 s for the harness, then kills it; its status in status.
# Once it has ended, another call does nothing.
finish() {
    local try
    [ -n "$harness_pid" ] || return 0
    for try in $(seq 600); do
        kill -0 "$harness_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$harness_pid" 2>/dev/null; then
        echo "$case_name: the harness still runs after 60 s; killing it"
        kill -KILL "$harness_pid"
    fi
    # A harness killed by a signal is no news: the status says it.
    { wait "$harness_pid"; } 2>/dev/null
    status=$?
    harness_pid=
}
# finish_and_check EXPECTED_STATUS ROOT_FOLDER PATTERN...: each pattern a
# line of the output must match. Where expected_root is not "gone", the
# tree must be left, and the test removes it once the holder is killed.
finish_and_check() {
    local expected=$1 base=$2 pattern root
    shift 2
    finish
    check "$case_name: the harness exits $expected" test "$status" = "$expected"
    for pattern in "$@"; do
        check "$case_name: the output has '$pattern'" grep -q -e "$pattern" "$out"
    done
    root=$(head -n 1 "$work/roots")
    check "$case_name: the root was made by its absolute, canonical path in $base" \
        root_canonical "$root" "$base"
    if [ "$expected_root" = gone ]; then
        check "$case_name: the root is gone" test ! -e "$root"
    else
        check "$case_name: the tree is left" test -d "$root/src"
        [ -z "$holder" ] || { kill "$holder"; wait "$holder"; }
        rm -rf --one-file-system -- "$root"
    fi
    check "$case_name: nothing is mounted at or below $work" nothing_mounted_below "$work"
    check "$case_name: no mount was added, and none went from /proc, /sys or /dev" mount_table_kept
    check "$case_name: the canary beside the root is untouched" canary_untouched "$base"
    check "$case_name: /proc, /sys and /dev are still mounted" host_mounts_there
    check "$case_name: no process the command started is left" no_process_left
    [ "$status" = "$expected" ] || cat "$out"
}
expected_root=gone holder=
tmp_folder() { # path: made, with a canary folder in it
    mkdir -p "$1/canary"
    echo canary >"$1/canary/file"
}

# What the command sees: a clone private to root, its own /proc (its init
# and itself), standard input closed, a clean environment. It waits for
# /go, so that the mounts are looked for while it runs.
facts='echo "clone mode $(stat -c %a /src)"; echo "processes:" /proc/[0-9]*
[ -e /proc/self/fd/0 ] || echo "standard input closed"
[ -n "${ECHOSWEEP_ROOT_LOG+set}${TMPDIR+set}${ECHOSWEEP_IN_PRIVATE_MOUNTS+set}" ] || echo "environment clean"
sleep 999.'$token' & echo running
for try in {1..600}; do [ -e /go ] && exit 0; sleep 0.1; done; exit 1'
seen_while_running() {
    local root
    if ! await_output '^running$'; then
        check "$case_name: the command runs" false
        return
    fi
    root=$(head -n 1 "$work/roots")
    check "$case_name: while the command runs, nothing is mounted at or below $work" \
        nothing_mounted_below "$work"
    touch "$root/go"
}
fact_patterns=('^clone mode 700$' '^processes: /proc/1 /proc/2$' '^standard input closed$'
               '^environment clean$')

tmp_folder "$work/tmp"
start "a command that succeeds" "$work" "$work/tmp" -- "$harness" bash -c "$facts"
seen_while_running
finish_and_check 0 "$work/tmp" "${fact_patterns[@]}"

start "a command that fails" "$work" "$work/tmp" -- "$harness" bash -c 'exit 3'
finish_and_check 1 "$work/tmp" '^in-bare-root: failed: running in the root: bash -c exit 3$'

tmp_folder "$work/cwd/relative"
start "a relative TMPDIR" "$work/cwd" relative -- "$harness" bash -c "$facts"
seen_while_running
finish_and_check 0 "$work/cwd/relative" "${fact_patterns[@]}"

odd="$work/with space and \\ backslash"
tmp_folder "$odd"
start "a TMPDIR with a space and a backslash" "$work" "$odd" -- "$harness" bash -c "$facts"
seen_while_running
finish_and_check 0 "$odd" "${fact_patterns[@]}"

tmp_folder "$work/real"
ln -s real "$work/link"
start "a TMPDIR through a symbolic link" "$work" "$work/link" -- "$harness" bash -c "$facts"
seen_while_running
finish_and_check 0 "$work/real" "${fact_patterns[@]}"

start "a relative start from outside the checkout" "$work/cwd" "$work/tmp" -- \
    "$(realpath --relative-to="$work/cwd" -- "$harness")" bash -c "$facts"
seen_while_running
finish_and_check 0 "$work/tmp" "${fact_patterns[@]}"

start "ECHOSWEEP_IN_PRIVATE_MOUNTS=yes set by the caller" "$work" "$work/tmp" \
    ECHOSWEEP_IN_PRIVATE_MOUNTS=yes -- "$harness" bash -c "$facts"
seen_while_running
finish_and_check 0 "$work/tmp" "${fact_patterns[@]}"

start "SIGTERM to a command that handles it" "$work" "$work/tmp" -- "$harness" bash -c \
    'trap "echo command: SIGTERM; exit 143" TERM; (trap "" TERM; exec sleep 999.'$token') & echo running; wait'
await_output '^running$' && kill -TERM "$harness_pid"
finish_and_check 1 "$work/tmp" '^command: SIGTERM$' '^in-bare-root: failed: running in the root: .* (SIGTERM)$'
check "$case_name: the command ends before the harness would kill it" \
    eval '! grep -q "killing it" "$out"'

start "SIGTERM to a command that ignores it" "$work" "$work/tmp" -- "$harness" bash -c \
    'trap "" TERM; echo running; sleep 999.'$token
await_output '^running$' && kill -TERM "$harness_pid"
finish_and_check 1 "$work/tmp" '^in-bare-root: the step still runs 10 s after SIGTERM: killing it' \
    '^in-bare-root: failed: running in the root: .* (SIGTERM)$'

start "SIGINT" "$work" "$work/tmp" -- "$harness" bash -c 'echo running; exec sleep 999.'$token
await_output '^running$' && kill -INT "$harness_pid"
finish_and_check 1 "$work/tmp" '^in-bare-root: failed: running in the root: .* (SIGINT)$'
check "$case_name: the command ends before the harness would kill it" \
    eval '! grep -q "killing it" "$out"'

start "SIGTERM while the root is made" "$work" "$work/tmp" ECHOSWEEP_ROOT_HANGS="999.$token" -- \
    "$harness" true
await_output '^making the root$' && kill -TERM "$harness_pid"
finish_and_check 1 "$work/tmp" '^in-bare-root: failed: making a pristine root with mmdebstrap (SIGTERM)$'

# A process outside the harness's namespaces, with its working folder on
# the root's /run (reached through /proc/PID/root of the harness), keeps
# that mount busy: the harness must leave the tree, say so and fail.
start "a mount kept busy at the end" "$work" "$work/tmp" -- "$harness" bash -c "$facts"
inner=
if await_output '^running$'; then
    read -r inner _ <"/proc/$harness_pid/task/$harness_pid/children"
    root=$(head -n 1 "$work/roots")
    (cd "/proc/$inner/root$root/run" && exec sleep "999.$token") &
    holder=$!
    for try in $(seq 100); do
        grep -qa "999[.]$token" "/proc/$holder/cmdline" && break
        sleep 0.1
    done
    touch "$root/go"
fi
check "$case_name: the harness is found" test -n "$inner"
expected_root=left
finish_and_check 1 "$work/tmp" '^in-bare-root: still mounted at or below .*/bare-root\.[^/]*: .*/run; leaving the tree$'
expected_root=gone holder=

# Another mount namespace, whose mounts are all shared and kept by a
# sleeping process, with the case's TMPDIR a shared mount of its own
# there: the harness started in it by nsenter must make its mounts in a
# namespace of its own all the same. It is killed, every process of it at
# once, by SIGKILL while the command runs, so that no clean-up of its own
# can hide a mount made in the caller's namespace; the caller's mount table
# must then be as it was, with nothing at or below the root. The tree is
# left, as after any SIGKILL.
descendants() { # pid: it and every process below it
    local child
    echo "$1"
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        descendants "$child"
    done
}
shared_mount_in() { # mountinfo file, mount point: its optional fields say shared:N
    local point rest
    while read -r _ _ _ _ point rest; do
        printf -v point '%b' "${point//\\/\\0}"
        [ "$point" = "$2" ] && [[ " ${rest%% - *} " == *" shared:"* ]] && return 0
    done <"$1"
    return 1
}
nothing_added_in() { # mountinfo file, the sorted mount points before
    local added
    added=$(mount_points "$1" | sort | comm -13 "$2" -)
    [ -n "$added" ] || return 0
    echo "mounted since:" $(sort -u <<<"$added")
    return 1
}
# Entering a mount namespace moves a process to that namespace's own root
# directory; where the test runs in a pristine root (as in CI), that is not
# the test's, so nsenter takes the caller's root, and a working folder, as
# a shell started there would have them.
enter_caller() { # command...
    nsenter --target "$caller" --mount --root --wd="$PWD" -- "$@"
}
tmp_folder "$work/shared"
unshare --mount --propagation shared -- sleep "999.$token" &
caller=$!
for try in $(seq 100); do
    [ "$(readlink "/proc/$caller/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] && break
    sleep 0.05
done
enter_caller mount --bind "$work/shared" "$work/shared"
enter_caller mount --make-shared "$work/shared"
check "the caller's namespace has the case's TMPDIR as a shared mount" \
    shared_mount_in "/proc/$caller/mountinfo" "$work/shared"
mount_points "/proc/$caller/mountinfo" | sort >"$work/caller.before"
start "entered by nsenter where TMPDIR is shared, then SIGKILL" "$work" "$work/shared" -- \
    nsenter --target "$caller" --mount --root --wd="$work" -- "$harness" bash -c "$facts"
if await_output '^running$'; then
    kill -KILL $(descendants "$harness_pid") 2>/dev/null
else
    check "$case_name: the command runs" false
fi
finish
root=$(head -n 1 "$work/roots")
check "$case_name: the harness was killed" test "$status" = 137
check "$case_name: the caller's namespace holds nothing at or below the root" \
    nothing_mounted_below "$root" "/proc/$caller/mountinfo"
check "$case_name: no mount was added to the caller's namespace" \
    nothing_added_in "/proc/$caller/mountinfo" "$work/caller.before"
kill "$caller"
wait "$caller"
expected_root=left
finish_and_check 137 "$work/shared"
expected_root=gone

[ "$failures" = 0 ]
