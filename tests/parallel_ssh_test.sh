#!/usr/bin/env bash
# The README's recipe for more than one machine, run as it stands: GNU
# parallel in one namespace spreads a list of 1000 addresses over two probe
# namespaces, each running sshd with a key made for the test and the
# command on its PATH. Every answering host must be reported exactly once.
# Nothing can leave the namespaces: the only routes lead between them.
#   parallel_ssh_test.sh SOURCE_DIR COMMAND
set -uo pipefail
source_dir=$1
command=${ECHOSWEEP_UNDER_TEST:-$2}
source "$(dirname "$0")/support/checks.sh"
skip_unless_root "a test bed of network namespaces"
"$source_dir/scripts/prerequisites" openssh-server openssh-client parallel rsync >/dev/null || exit $?
skip_without_network_namespaces
sshd=$(PATH=$PATH:/usr/sbin command -v sshd)

work=$(scratch_folder parallel-ssh)
chmod 755 "$work"
name="esp$$$(head -c 3 /dev/urandom | od -An -tx1 | tr -d ' \n')"
namespaces=("$name-g" "$name-p1" "$name-p2" "$name-h")
cleanup() {
    local ns
    for ns in "${namespaces[@]}"; do
        if [ -e "/run/netns/$ns" ]; then
            ip netns pids "$ns" | xargs -r kill -9 2>/dev/null
            ip netns del "$ns"
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

link() { # namespace, name, peer namespace, peer name, address, peer address
    ip link add "$2" netns "$1" type veth peer name "$4" netns "$3"
    ip -n "$1" addr add "$5/24" dev "$2"
    ip -n "$3" addr add "$6/24" dev "$4"
    ip -n "$1" link set "$2" up
    ip -n "$3" link set "$4" up
    # Each end knows the other's link address from the start. Sweeps that
    # begin together through a gateway not yet resolved have their requests
    # held in its queue of a few hundred, and the kernel drops the oldest
    # beyond it: hosts that never got their request, not a fault of the
    # recipe.
    ip -n "$1" neigh replace "$6" dev "$2" nud permanent \
        lladdr "$(ip -n "$3" -br link show "$4" | awk '{ print $3 }')"
    ip -n "$3" neigh replace "$5" dev "$4" nud permanent \
        lladdr "$(ip -n "$1" -br link show "$2" | awk '{ print $3 }')"
}
for ns in "${namespaces[@]}"; do
    ip netns add "$ns" && ip -n "$ns" link set lo up
done
# g, where parallel runs, reaches the probes; each probe reaches the hosts:
# 900 hosts of 198.19.0.0/22 answer, 198.19.7.0/24 is silent.
link "$name-g" top1 "$name-p1" tog 198.18.8.1 198.18.8.2
link "$name-g" top2 "$name-p2" tog 198.18.9.1 198.18.9.2
link "$name-p1" toh "$name-h" top1 198.18.10.1 198.18.10.2
link "$name-p2" toh "$name-h" top2 198.18.11.1 198.18.11.2
ip -n "$name-p1" route add 198.19.0.0/16 via 198.18.10.2
ip -n "$name-p2" route add 198.19.0.0/16 via 198.18.11.2
ip -n "$name-h" route add local 198.19.0.0/22 dev lo
ip -n "$name-h" route add blackhole 198.19.7.0/24

# The command where each probe's sshd puts it on the PATH of a session.
mkdir -p "$work/bin" "$work/home/.ssh" /run/sshd
install -m 755 "$command" "$work/bin/echosweep"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/home/.ssh/id_ed25519"
cp "$work/home/.ssh/id_ed25519.pub" "$work/authorized_keys"
for probe in 1 2; do
    cat > "$work/sshd_config_$probe" <<CONFIG
ListenAddress 198.18.$((7 + probe)).2
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd_$probe.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv PATH=$work/bin:/usr/bin:/bin
MaxStartups 100
MaxSessions 100
CONFIG
    # A probe is a fresh machine: the shell start-up files of this host's
    # root account, which may run tools of their own that print (pyenv's
    # rehash races between parallel logins), are hidden from its sessions.
    # ip netns exec gives the daemon a mount namespace of its own, so the
    # host's files are left as they are.
    ip netns exec "$name-p$probe" sh -c '
        for file in .bashrc .profile .bash_profile .bash_login; do
            [ -f "$1/$file" ] && mount --bind /dev/null "$1/$file"
        done
        exec "$2" -f "$3" -E "$4"' sh "$(getent passwd root | cut -d: -f6)" "$sshd" \
        "$work/sshd_config_$probe" "$work/sshd_$probe.log"
done
# The names the recipe uses, as an administrator's ssh configuration gives
# them; ssh reads the user's own from the home in the password file, so
# parallel is pointed at this one.
cat > "$work/home/.ssh/config" <<CONFIG
Host probe1
    HostName 198.18.8.2
Host probe2
    HostName 198.18.9.2
Host probe1 probe2
    User root
    IdentityFile $work/home/.ssh/id_ed25519
    StrictHostKeyChecking no
    UserKnownHostsFile /dev/null
    LogLevel ERROR
CONFIG

answering=$(for net in 0 1 2 3; do for i in $(seq 1 225); do echo "198.19.$net.$i"; done; done)
silent=$(for i in $(seq 1 100); do echo "198.19.7.$i"; done)
printf '%s\n%s\n' "$answering" "$silent" | shuf --random-source=<(yes) > "$work/hosts.txt"
check "the list holds 1000 addresses" test "$(wc -l < "$work/hosts.txt")" = 1000

# The probes take each piece into a folder of its own under the home that
# the password file gives, and remove it again.
remote_home=$(getent passwd root | cut -d: -f6)
left_on_probes() { ls -A "$remote_home"/.parallel/tmp "$remote_home"/part.* 2>/dev/null; }
# That home is the machine's: another run of this test beside this one
# (the suite against another executable) would leave its pieces there
# meanwhile. So each run holds a lock on the home while it sweeps.
exec {home_lock}<"$remote_home"
check "no other run of the recipe holds the probes' home for 5 min" flock -w 300 "$home_lock"
left_before=$(left_on_probes)

# The recipe, read from the README: the shell block that runs parallel.
recipe=$(awk '/^```sh$/ { block = ""; inside = 1; next }
              /^```$/ { if (inside && block ~ /parallel --sshlogin/) printf "%s", block; inside = 0; next }
              inside { block = block $0 "\n" }' "$source_dir/README.md")
check "the README gives the recipe" test -n "$recipe"
(
    cd "$work" || exit 1
    export HOME=$work/home PARALLEL_SSH="ssh -F $work/home/.ssh/config"
    # parallel runs where the probes are reachable, and no longer than 2 min.
    parallel() { ip netns exec "$name-g" timeout 120 parallel "$@"; }
    eval "$recipe"
) > "$work/results" 2> "$work/errors"
check "the recipe ran without a word on standard error" test ! -s "$work/errors"
reported=$(cut -d ' ' -f 1 "$work/results" | sort)
check "every answering host reported exactly once" \
    test "$reported" = "$(sort <<<"$answering")"
check "both probes swept" \
    test "$(grep -c 'Accepted publickey' "$work"/sshd_1.log)" -gt 0 -a \
         "$(grep -c 'Accepted publickey' "$work"/sshd_2.log)" -gt 0
check "nothing left behind on the probes" test "$(left_on_probes)" = "$left_before"

if [ $failures != 0 ]; then
    for log in "$work"/errors "$work"/sshd_*.log; do echo "--- $log"; cat "$log"; done
    head -5 "$work/results"
    echo "--- reported (<) and answering (>), where they differ"
    diff <(echo "$reported") <(sort <<<"$answering") | grep '^[<>]' | head -40
fi
exit $((failures != 0))
