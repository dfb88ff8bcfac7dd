#!/usr/bin/env bash
# The image recipes built and run with Podman, as a user runs the command
# in a container: the Debian image (Containerfile), whose package is built
# from the tree and installed by the recipe in a Debian 12 root that
# mmdebstrap made and podman import took in (nothing is pulled from a
# registry; the build has no network), and the minimal image of the
# release (Containerfile.static), loaded from its OCI archive. Each is run
# against a test network, joined with --network ns:/run/netns/NAME-c,
# under each row of a table of options, as root and as uid 65534 (the
# minimal image's own user). The Debian image then goes through podman
# save and podman load, and its file capability must still be there. The
# arm64 image must name its architecture and hold the executable that
# scripts/vm-test aarch64 runs, as the release strips it. Last, the Pod of
# packaging/kubernetes/echosweep.yaml runs in the test network as a
# cluster would run it, with privilege escalation allowed and not.
#   container_test.sh SOURCE_DIR WORK_DIR [RELEASE_DIR AARCH64_EXECUTABLE]
# (as root; WORK_DIR is emptied). RELEASE_DIR holds the image archives
# that scripts/release made from this tree, and AARCH64_EXECUTABLE is what
# scripts/cross-build aarch64-linux-gnu built; without them, the test runs
# scripts/release in its own copy of the tree and takes that copy's.
# Podman keeps its images and containers under WORK_DIR
# (scripts/private-podman), and reads its packaged defaults or a
# containers.conf of the test's own: the machine's Podman state is never
# touched. Everything the test made is removed on every path.
set -uo pipefail
[ $# = 2 ] || [ $# = 4 ] ||
    { echo "usage: container_test.sh SOURCE_DIR WORK_DIR [RELEASE_DIR AARCH64_EXECUTABLE]" >&2; exit 2; }
source_dir=$(realpath "$1")
work=$(realpath -m "$2")
release_dir=${3:+$(realpath "$3")}
aarch64_program=${4:+$(realpath "$4")}
source "$source_dir/tests/support/checks.sh"
source "$source_dir/scripts/private-podman"
die() { echo "FAILED: $*"; exit 1; }
[ "$(id -u)" = 0 ] || die "the container test needs root (rootful Podman, network namespaces)"
"$source_dir/scripts/prerequisites" podman runc mmdebstrap iproute2 nftables procps git \
    build-essential debhelper cmake dpkg-dev util-linux libcap2-bin binutils-aarch64-linux-gnu \
    >/dev/null || die "prerequisites"
started=$SECONDS

run_id=$$-$(head -c 3 /dev/urandom | od -An -tx1 | tr -d ' \n')
base=localhost/echosweep-base-$run_id
image=localhost/echosweep-$run_id
minimal=localhost/echosweep-static-$run_id
minimal_arm64=localhost/echosweep-static-arm64-$run_id
version=$(sed -n 's/^project(echosweep VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
name_file=$work/testnet.name
rm -rf --one-file-system "$work"
mkdir -p "$work/context"
private_podman "$work/podman" || die "no Podman state of the test's own"
# Podman's defaults are those its package ships, whatever this machine's
# /etc/containers says: Debian's leave NET_RAW out.
defaults_conf=$CONTAINERS_CONF

cleanup() {
    [ -z "${podman[*]:-}" ] || "${podman[@]}" pod rm --all --force --time 0 >/dev/null 2>&1
    "$source_dir/scripts/testnet" down "$name_file"
    if private_podman_end "$work/podman"; then
        rm -rf --one-file-system "$work"
    else
        echo "container: leaving $work" >&2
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

# What this machine's Podman needs to run a container at all
# (scripts/private-podman tries its defaults, runc, and limits root may set).
podman_run_options "$base" || die "Podman runs no container here"
echo "container: Podman runs containers here with: ${run_options[*]:-its defaults}"

"${podman[@]}" build --pull=never --network none "${run_options[@]}" --build-arg "BASE=$base" \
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

# The minimal images, as the release ships them: the archives that
# scripts/release made from this tree, or from the test's copy of it.
if [ -z "$release_dir" ]; then
    release_dir=$work/dist
    aarch64_program=$work/echosweep/build/cross/aarch64-linux-gnu/build/echosweep
    (cd "$work/echosweep" && SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct) \
        scripts/release "$release_dir" image-linux-amd64 image-linux-arm64) >"$work/release.log" 2>&1 ||
        { cat "$work/release.log"; die "scripts/release image-linux-amd64 image-linux-arm64"; }
    took "scripts/release image-linux-amd64 image-linux-arm64"
fi
load() { # architecture, name to give it
    local archive=$release_dir/echosweep-$version-linux-$1.oci.tar
    "${podman[@]}" load -i "$archive" >"$work/load-$1.log" 2>&1 &&
        "${podman[@]}" tag "localhost/echosweep:$version" "$2" &&
        "${podman[@]}" untag "$2" "localhost/echosweep:$version" ||
        { cat "$work/load-$1.log"; die "podman load -i $archive"; }
}
load amd64 "$minimal"
load arm64 "$minimal_arm64"
# The minimal image has no getcap, stat nor shell to run: its files are
# read where Podman mounts the image.
mounted() { # image, then a command run in the folder where it is mounted
    local root status
    root=$("${podman[@]}" image mount "$1") || return
    (cd "$root" && "${@:2}")
    status=$?
    "${podman[@]}" image unmount "$1" >/dev/null
    return "$status"
}
holds_only() { # the files of the minimal image: the command and its licence texts
    local others
    others=$(find . ! -type d ! -path './usr/share/doc/echosweep/*' ! -path ./usr/bin/echosweep)
    [ -z "$others" ] || { echo "more than the command: $others"; return 1; }
    [ -s usr/share/doc/echosweep/LICENSE ] && ls usr/share/doc/echosweep/licenses/*.copyright >/dev/null
}
configuration() { # image, Go template
    "${podman[@]}" image inspect --format "$2" "$1"
}
for minimal_image in "$minimal" "$minimal_arm64"; do
    arch=$(configuration "$minimal_image" '{{.Architecture}}')
    check "the minimal $arch image's /usr/bin/echosweep holds cap_net_raw=p, mode 0755" mounted "$minimal_image" \
        bash -c 'test "$(getcap usr/bin/echosweep)" = "usr/bin/echosweep cap_net_raw=p" &&
                 test "$(stat -c %a usr/bin/echosweep)" = 755'
    check "the minimal $arch image holds the command, its licence texts, and nothing else" \
        mounted "$minimal_image" holds_only
    check "the minimal $arch image runs the command as 65534:65534, as its entry point" \
        test "$(configuration "$minimal_image" '{{.Config.User}} {{.Config.Entrypoint}}')" = \
        "65534:65534 [/usr/bin/echosweep]"
done
check "the amd64 archive's image names linux/amd64" \
    test "$(configuration "$minimal" '{{.Os}}/{{.Architecture}}')" = linux/amd64
check "the arm64 archive's image names linux/arm64" \
    test "$(configuration "$minimal_arm64" '{{.Os}}/{{.Architecture}}')" = linux/arm64
# The executable scripts/vm-test aarch64 boots, stripped and linked to its
# debug file as scripts/release does it, must be the arm64 image's.
stripped=$work/stripped
mkdir -p "$stripped"
name=echosweep-$version-aarch64-linux-gnu
(cd "$stripped" && aarch64-linux-gnu-objcopy --only-keep-debug "$aarch64_program" "$name.debug" &&
     aarch64-linux-gnu-objcopy --strip-all "$aarch64_program" echosweep &&
     aarch64-linux-gnu-objcopy --add-gnu-debuglink="$name.debug" echosweep) ||
    die "stripping $aarch64_program"
echo "container: the aarch64 executable the VM runs, stripped: $(sha256sum <"$stripped/echosweep" | cut -c 1-64)"
echo "container: the arm64 image's: $(mounted "$minimal_arm64" sha256sum usr/bin/echosweep | cut -c 1-64)"
check "the arm64 image holds the executable the aarch64 VM runs" \
    mounted "$minimal_arm64" cmp "$stripped/echosweep" usr/bin/echosweep
echo "container: sizes: the Debian image $(configuration "$image" '{{.Size}}') bytes," \
     "the minimal amd64 image $(configuration "$minimal" '{{.Size}}'), arm64 $(configuration "$minimal_arm64" '{{.Size}}')"
took "loading and reading the minimal images"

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
# Each image as root and as uid 65534: the Debian image runs as root
# unless told, the minimal one as 65534:65534.
declare -A users=([$image]="0 65534" [$minimal]="0 default")
declare -A label=([$image]="the Debian image" [$minimal]="the minimal image")
for tested in "$image" "$minimal"; do
    for row in "${table[@]}"; do
        IFS='|' read -r row_options conf as_root as_nobody <<<"$row"
        [ "$row_options" = defaults ] && row_options=
        for user in ${users[$tested]}; do
            expected=$as_root user_option=(--user "$user") who="uid $user"
            [ "$user" = 0 ] || expected=$as_nobody
            [ "$user" = default ] && user_option=() who="its own user, uid 65534"
            conf_file=$defaults_conf
            [ -z "$conf" ] || conf_file=$net_raw_conf
            # shellcheck disable=SC2086
            CONTAINERS_CONF=$conf_file "${podman[@]}" run --rm -i --pull=never "${run_options[@]}" \
                --network "ns:/run/netns/$net-c" "${user_option[@]}" $row_options "$tested" \
                <<<"$targets" >"$work/out" 2>"$work/err"
            status=$?
            out=$(cat "$work/out") err=$(cat "$work/err")
            what="${label[$tested]}, ${row_options:-$defaults}, $who: status $status, ${err:-nothing on standard error}"
            if [ "$expected" = sweep ]; then
                check "$what (every live host answers)" sweeps "$out" "$err" "$status"
            else
                check "$what" says "$expected" "$out" "$err" "$status"
            fi
            [ "$expected" = sweep ] && ! sweeps "$out" "$err" "$status" && printf '%s\n' "$out" | head -n 8
        done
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

# The Pod, as the manifest gives it but for names unique to the run, the
# test's image and its list, run in the client namespace: a Pod cannot join
# a namespace by its path, so Podman itself runs there (nsenter, not ip
# netns exec, whose new /sys shows Podman no cgroup) and the Pod takes its
# host's network. kube play takes no --runtime nor --ulimit: they go in a
# containers.conf of the test's own. The infrastructure container runs the
# base root's sleep, so that Podman needs no pause image (which it would
# build from catatonit), under a shell that ends on SIGTERM, which a
# process 1 without a handler would ignore. Podman gives a user other
# than root the capabilities a container adds in its ambient set too,
# where a cluster's runtime gives none, so that they would pass to the
# command whatever its file holds, and no_new_privs would not take them
# away: the test's Pod clears that set (setpriv) before its shell starts
# the command.
infra=localhost/echosweep-infra-$run_id
mkdir -p "$work/infra"
printf 'FROM %s\nENTRYPOINT ["/bin/sh", "-c", "trap exit TERM; sleep infinity & wait"]\n' "$base" \
    >"$work/infra/Containerfile"
"${podman[@]}" build --pull=never --network none -t "$infra" "$work/infra" >"$work/infra.log" 2>&1 ||
    { cat "$work/infra.log"; die "podman build of the infrastructure image"; }
kube_conf=$work/containers-kube.conf
ulimits=() runtime=
for ((i = 0; i + 1 < ${#run_options[@]}; i++)); do
    case "${run_options[i]}" in
        --ulimit) ulimits+=("\"${run_options[i + 1]}\"") ;;
        --runtime) runtime=${run_options[i + 1]} ;;
    esac
done
{
    echo '[containers]'
    echo "default_ulimits = [$(IFS=,; echo "${ulimits[*]}")]"
    echo '[engine]'
    echo "infra_image = \"$infra\""
    [ -z "$runtime" ] || echo "runtime = \"$runtime\""
} >"$kube_conf"
pod=echosweep-$run_id
pod_manifest() { # allowPrivilegeEscalation
    awk -v pod="$pod" -v image="$image" -v targets="$targets" -v escalation="$1" '
        skipping && /^    / { next }
        { skipping = 0 }
        $0 == "  hosts: |" { print; gsub(/\n/, "\n    ", targets); print "    " targets; skipping = 1; next }
        /^  name: echosweep$/ { sub(/echosweep$/, pod) }
        /name: echosweep-hosts$/ { sub(/echosweep-hosts$/, pod "-hosts") }
        /^ *image: / { sub(/image: .*/, "image: " image) }
        /^ *command: \["\/bin\/sh", "-c", / { sub(/\["\/bin\/sh"/, "[\"/usr/bin/setpriv\", \"--ambient-caps=-all\", \"/bin/sh\"") }
        /allowPrivilegeEscalation:/ { sub(/true$/, escalation) }
        { print }' "$source_dir/packaging/kubernetes/echosweep.yaml"
}
pod_log() { # allowPrivilegeEscalation: the Pod's log, once it ended
    local manifest=$work/pod-$1.yaml container=$pod-sweep status
    pod_manifest "$1" >"$manifest"
    CONTAINERS_CONF=$kube_conf nsenter "--net=/run/netns/$net-c" "${podman[@]}" kube play --network host \
        "$manifest" >"$work/kube-$1.log" 2>&1 ||
        { cat "$work/kube-$1.log" >&2; return 1; }
    status=$(timeout 30 "${podman[@]}" wait "$container") || echo "container: the Pod did not end" >&2
    echo "container: the Pod with allowPrivilegeEscalation: $1 ended, status $status" >&2
    "${podman[@]}" logs "$container" 2>&1
    "${podman[@]}" inspect --format '{{.Config.User}} {{.HostConfig.ReadonlyRootfs}}' "$container" \
        >"$work/pod-$1.settings"
    CONTAINERS_CONF=$kube_conf "${podman[@]}" kube down "$manifest" >/dev/null 2>&1 ||
        "${podman[@]}" pod rm --force --time 0 "$pod" >/dev/null
}
pod_sweeps() { # log
    local host
    for host in $live; do
        [ "$(grep -c "^$host [0-9][0-9]*$" <<<"$1")" = 1 ] || { printf '%s\n' "$1"; return 1; }
    done
    ! grep -q '^198\.18\.2\.' <<<"$1" && ! grep -q 'cannot\|must' <<<"$1"
}
log=$(pod_log true)
check "the Pod sweeps: every live host once in its log, the silent one absent" pod_sweeps "$log"
check "the Pod's container ran as 65534:65534 on a read-only root" \
    test "$(cat "$work/pod-true.settings")" = "65534:65534 true"
log=$(pod_log false)
check "the Pod with allowPrivilegeEscalation: false logs the no_new_privs line" \
    grep -qF -- "$no_new_privs_line" <<<"$log"
took "the Pod"

[ "$failures" = 0 ] || { echo "container: $failures failed"; exit 1; }
echo "container: all passed"
