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
archives=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(ORIGIN) $(COMPONENT)' \
        'Identifier: Packages' |
    awk -v release="$release" '$3 == "Debian" && ($2 == release || index($2, release "-") == 1) {
        print $1, $2, $4 }' | sort -u)
mirror=$(awk -v release="$release" '$2 == release { print $1; exit }' <<<"$archives")
[ -n "$mirror" ] || die "no Debian archive for $release in this machine's apt sources"
components=$(awk -v release="$release" '$2 == release { print $3 }' <<<"$archives" | paste -sd ' ' -)
deb_lines=()
extra_repos=()
while read -r uri suite component; do
    deb_lines+=("deb $uri $suite $component")
    [ "$suite" = "$release" ] || extra_repos+=(--extra-repo "deb $uri $suite $component")
done <<<"$archives"

work=$(scratch_folder piuparts)
trap 'rm -rf "$work"' EXIT
started=$SECONDS

# The base: a minimal root, as piuparts would bootstrap it itself.
mmdebstrap --quiet --variant=minbase "$release" "$work/base.tar.gz" "${deb_lines[@]}" \
    >"$work/mmdebstrap.log" 2>&1 || { cat "$work/mmdebstrap.log"; die "mmdebstrap failed"; }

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
    piuparts --basetgz "$work/base.tar.gz" --distribution "$release" --mirror "$mirror $components" \
        "${extra_repos[@]}" \
        --extra-repo "deb [trusted=yes] file://$work/repo ./" --bindmount "$work/repo" \
        --tmpdir "$work/tmp-$name" --log-file "$work/$name.log" --scriptsdir "$hooks" "$@" \
        "$deb" >/dev/null 2>&1
}
summary=()
outcome() { # name, status
    local passes
    passes=$(grep -o 'PASS: .*' "$work/$1.log" | sed 's/^PASS: //; s/\.$//' | paste -sd ';' -)
    if [ "$2" = 0 ] && [ -n "$passes" ]; then
        summary+=("$1: $passes")
    else
        tail -n 60 "$work/$1.log"
        summary+=("$1: FAILED")
        failures=$((failures + 1))
    fi
}
run_piuparts install-upgrade --install-purge-install
outcome install-upgrade $?
run_piuparts statoverride --no-install-purge-test --scriptsdir "$hooks/statoverride"
outcome statoverride $?
if ! grep -q "the administrator's override survived the upgrade" "$work/statoverride.log"; then
    summary+=("the override hook never saw the upgrade")
    failures=$((failures + 1))
fi

line=$(printf '%s; ' "${summary[@]}")
echo "piuparts (from $version~older to $version): ${line%; } ($((SECONDS - started)) s)"
exit $((failures != 0))
