#!/usr/bin/env bash
# The image recipe (Containerfile) built and run with Podman, as a user
# runs the command in a container: the Debian package is built from the
# tree, installed by the recipe in a Debian 12 root that mmdebstrap made
# and podman import took in (nothing is pulled from a registry; the build
# has no network), and the image run against a test network, joined with
# --network ns:/run/netns/NAME-c, under each row of a table of options, as
# root and as uid 65534. Then the image goes through podman save and podman
# load, and its file capability must still be there.
#   container_test.sh SOURCE_DIR WORK_DIR   (as root; WORK_DIR is emptied)
# Podman keeps its images and containers under WORK_DIR, with a
# storage.conf of the test's own, and reads its packaged defaults or a
# containers.conf of the test's own: the machine's Podman state is never
# touched. Everything the test made is removed on every path.
set -uo pipefail
[ $# = 2 ] || { echo "usage: container_test.sh SOURCE_DIR WORK_DIR" >&2; exit 2; }
source_dir=$(realpath "$1")
work=$(realpath -m "$2")
source "$source_dir/tests/support/checks.sh"
die() { echo "FAILED: $*"; exit 1; }
[ "$(id -u)" = 0 ] || die "the container test needs root (rootful Podman, network namespaces)"
"$source_dir/scripts/prerequisites" podman runc mmdebstrap iproute2 nftables procps git \
    build-essential debhelper cmake dpkg-dev >/dev/null || die "prerequisites"
started=$SECONDS

run_id=$$-$(head -c 3 /dev/urandom | od -An -tx1 | tr -d ' \n')
base=localhost/echosweep-base-$run_id
image=localhost/echosweep-$run_id
name_file=$work/testnet.name
rm -rf --one-file-system "$work"
mkdir -p "$work/storage" "$work/run" "$work/context"
cat >"$work/storage.conf" <<EOF
[storage]
driver = "overlay"
graphroot = "$work/storage"
runroot = "$work/run"
EOF
# Podman's defaults are those its package ships, whatever this machine's
# /etc/containers says: Debian's leave NET_RAW out.
defaults_conf=/usr/share/containers/containers.conf
[ -f "$defaults_conf" ] || die "no $defaults_conf, the defaults of Debian's Podman"
export CONTAINERS_STORAGE_CONF=$work/storage.conf CONTAINERS_CONF=$defaults_conf
podman=(podman --root "$work/storage" --runroot "$work/run" --storage-driver overlay)

cleanup() {
    "${podman[@]}" rm --all --force --time 0 >/dev/null 2>&1
    "${podman[@]}" rmi --all --force >/dev/null 2>&1
    "$source_dir/scripts/testnet" down "$name_file"
    # Podman leaves its overlay folder mounted on itself; deepest first.
    awk -v below="$work/" 'index($5 "/", below) == 1 { print $5 }' /proc/self/mountinfo |
        sort -r | while read -r mount; do umount "$mount"; done
    if awk -v below="$work/" 'index($5 "/", below) == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo; then
        echo "container: a mount under $work is still there; leaving the tree" >&2
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

took() { echo "container: $1 took $((SECONDS - started)) s"; started=$SECONDS; }

# The package, built without its tests from a copy of the tree as it is
# now (what git knows of, committed or not).
mkdir "$work/echosweep"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
     tar --null -T - -cf - | tar -C "$work/echosweep" -xf -)
(cd "$work/echosweep" && DEB_BUILD_OPTIONS="nocheck parallel=6" \
    dpkg-buildpackage -b -us -uc -Pnocheck) >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log"; die "dpkg-buildpackage -b -Pnocheck"; }
package=$(ls "$work"/echosweep_*.deb 2>/dev/null | head -n 1)
[ -n "$package" ] || die "no package built"
cp "$package" "$work/context/"
cp "$source_dir/Containerfile" "$work/context/"
took "building the package"

# The base: Debian 12 minbase and what the package depends on, with no
# apt sources left, so that the recipe's apt-get update reads none and its
# install finds every dependency already there.
mmdebstrap --quiet --variant=minbase --include=libcap2-bin --format=tar \
    --customize-hook='rm -f "$1"/etc/apt/sources.list "$1"/etc/apt/sources.list.d/*' \
    bookworm "$work/base.tar" >"$work/mmdebstrap.log" 2>&1 ||
    { cat "$work/mmdebstrap.log"; die "mmdebstrap"; }
"${podman[@]}" import "$work/base.tar" "$base" >"$work/import.log" 2>&1 ||
    { cat "$work/import.log"; die "podman import"; }
rm -f "$work/base.tar"
took "making and importing the base root"

# What this machine's Podman needs to run a container at all: crun refuses
# a hybrid cgroup tree, and the limits Podman asks for by default may be
# above what root may set here, so runc and limits that root may set are
# tried in turn.
hard_files=$(ulimit -Hn)
ways=("" "--runtime runc"
      "--runtime runc --ulimit nofile=$hard_files:$hard_files --ulimit nproc=32768:32768")
runs=no
for options in "${ways[@]}"; do
    # shellcheck disable=SC2086 # the options are words
    if "${podman[@]}" run --rm --pull=never --network none $options "$base" true \
        >"$work/try.log" 2>&1; then
        runs=yes
        break
    fi
done
if [ "$runs" = no ]; then
    cat "$work/try.log"
    die "Podman runs no container here, even with: ${ways[-1]}"
fi
echo "container: Podman runs containers here with: ${options:-its defaults}"
read -ra run_options <<<"$options"

# shellcheck disable=SC2086
"${podman[@]}" build --pull=never --network none $options --build-arg "BASE=$base" \
    -t "$image" "$work/context" >"$work/image-build.log" 2>&1 ||
    { cat "$work/image-build.log"; die "podman build"; }
took "podman build"
capability() { # image
    "${podman[@]}" run --rm --pull=never --network none "${run_options[@]}" \
        --entrypoint getcap "$1" /usr/bin/echosweep
}
check "the image's /usr/bin/echosweep holds cap_net_raw=p" \
    test "$(capability "$image")" = "/usr/bin/echosweep cap_net_raw=p"
check "and is mode 0755, not set-user-ID" test "$("${podman[@]}" run --rm --pull=never \
    --network none "${run_options[@]}" --entrypoint stat "$image" -c %a /usr/bin/echosweep)" = 755

"$source_dir/scripts/testnet" up "$name_file" >/dev/null || die "no test network"
net=$(cat "$name_file")
# Podman's default capabilities and NET_RAW, for no-new-privileges alone
# to be what takes the privilege away.
net_raw_conf=$work/containers-net-raw.conf
cat >"$net_raw_conf" <<'EOF'
[containers]
default_capabilities = ["CHOWN", "DAC_OVERRIDE", "FOWNER", "FSETID", "KILL",
  "NET_BIND_SERVICE", "NET_RAW", "SETFCAP", "SETGID", "SETPCAP", "SETUID",
  "SYS_CHROOT"]
EOF

targets='198.18.1.1
198.18.1.2
198.18.2.1
fd00:18:1::1
fd00:18:1::2'
live='198.18.1.1 198.18.1.2 fd00:18:1::1 fd00:18:1::2'
sweeps() { # stdout, stderr, status
    local host
    [ "$3" = 0 ] && [ -z "$2" ] || return 1
    for host in $live; do
        [ "$(grep -c "^$host [0-9][0-9]*$" <<<"$1")" = 1 ] || return 1
    done
    ! grep -q '^198\.18\.2\.' <<<"$1"
}
says() { # words, then stdout, stderr, status
    [ "$4" = 1 ] && [ -z "$2" ] && [ "$(wc -l <<<"$3")" = 1 ] && grep -qF -- "$1" <<<"$3"
}
net_raw_line='NET_RAW is not in the bounding set'
no_new_privs_line='no_new_privs is set'

# options | as root | as uid 65534 (sweep, or the words of the line)
table=(
    "defaults||$net_raw_line|$net_raw_line"
    "--cap-add NET_RAW||sweep|sweep"
    "--cap-drop ALL --cap-add NET_RAW||sweep|sweep"
    "--cap-drop NET_RAW||$net_raw_line|$net_raw_line"
    "--security-opt no-new-privileges|net-raw|sweep|$no_new_privs_line"
    "--read-only --cap-add NET_RAW||sweep|sweep"
)
defaults="Podman's defaults"
for row in "${table[@]}"; do
    IFS='|' read -r row_options conf as_root as_nobody <<<"$row"
    [ "$row_options" = defaults ] && row_options=
    for user in 0 65534; do
        expected=$as_root
        [ "$user" = 0 ] || expected=$as_nobody
        conf_file=$defaults_conf
        [ -z "$conf" ] || conf_file=$net_raw_conf
        # shellcheck disable=SC2086
        CONTAINERS_CONF=$conf_file "${podman[@]}" run --rm -i --pull=never "${run_options[@]}" \
            --network "ns:/run/netns/$net-c" --user "$user" $row_options "$image" \
            <<<"$targets" >"$work/out" 2>"$work/err"
        status=$?
        out=$(cat "$work/out") err=$(cat "$work/err")
        what="${row_options:-$defaults}, uid $user: status $status, ${err:-nothing on standard error}"
        if [ "$expected" = sweep ]; then
            check "$what (every live host answers)" sweeps "$out" "$err" "$status"
        else
            check "$what" says "$expected" "$out" "$err" "$status"
        fi
        [ "$expected" = sweep ] && ! sweeps "$out" "$err" "$status" && printf '%s\n' "$out" | head -n 8
    done
done
took "the table of options"

"${podman[@]}" save -o "$work/image.tar" "$image" >"$work/save.log" 2>&1 ||
    { cat "$work/save.log"; die "podman save"; }
"${podman[@]}" rmi "$image" >/dev/null 2>&1
"${podman[@]}" load -i "$work/image.tar" >"$work/load.log" 2>&1 ||
    { cat "$work/load.log"; die "podman load"; }
check "after podman save and podman load the capability is still cap_net_raw=p" \
    test "$(capability "$image")" = "/usr/bin/echosweep cap_net_raw=p"
took "podman save and load"

[ "$failures" = 0 ] || { echo "container: $failures failed"; exit 1; }
echo "container: all passed"
