#!/usr/bin/env bash
# Install, upgrade and purge of the built package, checked by piuparts in a
# chroot of its own made from a base tarball by mmdebstrap:
#  - install, purge, install again, purge: nothing of the package is left;
#  - an upgrade from an older version, the same package repacked with a
#    lower version and offered by a local repository;
#  - the same upgrade where an administrator has restricted the command
#    with dpkg-statoverride: the override survives it.
# The hooks in tests/piuparts-hooks check the command's privilege after
# every install and upgrade. Packages come from this machine's Debian apt
# sources, nothing else.
#   piuparts_check.sh SOURCE_DIR DEB   (as root)
# Prints one line: each run's result, and the time taken.
set -uo pipefail
[ $# = 2 ] || { echo "usage: piuparts_check.sh SOURCE_DIR DEB" >&2; exit 2; }
source_dir=$(realpath "$1")
deb=$(realpath "$2")
hooks=$source_dir/tests/piuparts-hooks
source "$source_dir/tests/support/checks.sh"
die() { echo "piuparts: $*" >&2; exit 1; }
"$source_dir/scripts/prerequisites" piuparts mmdebstrap dpkg-dev >/dev/null || exit 1

. /etc/os-release
release=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
# The Debian archives this machine's apt knows for its release and its
# updates, a line each: URI SUITE COMPONENT.
debian_archives() {
    apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(ORIGIN) $(COMPONENT)' \
        'Identifier: Packages' |
    awk -v release="$release" '$3 == "Debian" && ($2 == release || index($2, release "-") == 1) {
        print $1, $2, $4 }' | sort -u
}
archives=$(debian_archives)
# A root whose package lists were cleaned away knows none until it updates.
[ -n "$archives" ] || { apt-get update -qq >&2; archives=$(debian_archives); }
mirror=$(awk -v release="$release" '$2 == release { print $1; exit }' <<<"$archives")
[ -n "$mirror" ] || die "no Debian archive for $release in this machine's apt sources"
components=$(awk -v release="$release" '$2 == release { print $3 }' <<<"$archives" | paste -sd ' ' -)
deb_lines=()
extra_repos=()
while read -r uri suite component; do
    deb_lines+=("deb $uri $suite $component")
    [ "$suite" = "$release" ] || extra_repos+=(--extra-repo "deb $uri $suite $component")
done <<<"$archives"

work=$(realpath "$(scratch_folder piuparts)")
# piuparts unmounts what it mounted in its chroot, /proc and /dev's among
# them, even when interrupted; were one left, removing the tree would
# reach into it, so the kernel's list of mounts is asked first.
remove_work() {
    if awk -v below="$work/" 'index($5 "/", below) == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo; then
        echo "piuparts: a mount under $work is still there; leaving the tree" >&2
    else
        rm -rf --one-file-system "$work"
    fi
}
trap remove_work EXIT
started=$SECONDS

# The base: a minimal root, as piuparts would bootstrap it itself.
mmdebstrap --quiet --variant=minbase "$release" "$work/base.tar.gz" "${deb_lines[@]}" \
    >"$work/mmdebstrap.log" 2>&1 || { cat "$work/mmdebstrap.log"; die "mmdebstrap failed"; }
summary=("base tarball ($((SECONDS - started)) s)")

# The older version: the same package with a version below its own.
version=$(dpkg-deb -f "$deb" Version)
older=$version~older
mkdir -p "$work/repo" "$work/unpacked"
dpkg-deb -R "$deb" "$work/unpacked/echosweep"
sed -i "s/^Version: .*/Version: $older/" "$work/unpacked/echosweep/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/unpacked/echosweep" "$work/repo" >/dev/null ||
    die "the older version could not be packed"
(cd "$work/repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null) ||
    die "the local repository could not be indexed"

run_piuparts() { # name, then piuparts' own options
    local name=$1
    shift
    mkdir -p "$work/tmp-$name"
    # Each run takes about a minute; one that hangs is interrupted, which
    # piuparts takes as the user's ^C, and it unmounts and removes its chroot.
    timeout --signal=INT --kill-after=60 900 piuparts --basetgz "$work/base.tar.gz" --distribution "$release" --mirror "$mirror $components" \
        "${extra_repos[@]}" \
        --extra-repo "deb [trusted=yes] file://$work/repo ./" --bindmount "$work/repo" \
        --tmpdir "$work/tmp-$name" --log-file "$work/$name.log" --scriptsdir "$hooks" "$@" \
        "$deb" >/dev/null 2>&1
}
outcome() { # name, status, seconds, how many installs the hooks must have checked
    local passes checked
    passes=$(grep -o 'PASS: .*' "$work/$1.log" | grep -v 'All tests' |
        sed 's/^PASS: //; s/\.$//' | paste -sd ';' - | sed 's/;/; /g')
    # The capability hook's own line, once an install it checked.
    checked=$(grep -c '^ *echosweep after ' "$work/$1.log")
    if [ "$2" = 0 ] && [ -n "$passes" ] && [ "$checked" = "$4" ]; then
        summary+=("$1: $passes; the privilege checked after $checked installs ($3 s)")
    else
        grep -v 'Reading database \.\.\. [0-9]*%' "$work/$1.log" |
            grep -B 25 -m 1 -E '^[0-9.ms]+ (ERROR|FAIL):'
        tail -n 3 "$work/$1.log"
        summary+=("$1: FAILED, the privilege checked after $checked installs of $4")
        failures=$((failures + 1))
    fi
}
step_started=$SECONDS
run_piuparts install-upgrade --install-purge-install
# Checked after the install, the install after its purge, the older
# version's install and the upgrade.
outcome install-upgrade $? $((SECONDS - step_started)) 4
step_started=$SECONDS
run_piuparts statoverride --no-install-purge-test --scriptsdir "$hooks/statoverride"
outcome statoverride $? $((SECONDS - step_started)) 2
if [ $failures = 0 ] && ! grep -q "the administrator's override survived" "$work/statoverride.log"; then
    summary+=("the override hook never saw the upgrade")
    failures=$((failures + 1))
fi

line=$(printf '%s | ' "${summary[@]}")
echo "piuparts, $older to $version: ${line% | } | $((SECONDS - started)) s in all"
exit $((failures != 0))
