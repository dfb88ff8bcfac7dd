#!/usr/bin/env bash
# Installs side by side never collide, on a machine where nothing is
# installed: in a pristine root of its own (scripts/in-bare-root), where
# the packages it asks for are missing,
# - two scripts/prerequisites started at once, for cpio and for cpio and
#   bc, both succeed, one waiting for the other, and both packages are
#   installed;
# - scripts/release, from the root's fresh clone, for the native target and
#   two whose cross toolchains are not installed, passes and makes their
#   archives, whose sums hold.
#   prerequisites_test.sh [SOURCE_DIR]
# It installs only in that root and removes nothing. Run inside, it first
# checks that what it asks for is missing, and does nothing where it is not.
# Runs as root; skipped, with exit status 77, where it is not.
set -uo pipefail
source_dir=$(realpath -e -- "${1:-$(dirname "$0")/..}")
if [ "${2:-}" != --in-root ]; then
    [ "$(id -u)" = 0 ] || { echo "skipped: not root, and the pristine root is made as root"; exit 77; }
    started=$SECONDS
    "$source_dir/scripts/in-bare-root" tests/prerequisites_test.sh . --in-root
    status=$?
    echo "installs side by side, in a pristine root: $((SECONDS - started)) s"
    exit $status
fi
source "$(dirname "$0")/support/checks.sh"
cd "$source_dir"
work=$(scratch_folder prerequisites)
trap 'rm -rf "$work"' EXIT
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
toolchains=(g++-aarch64-linux-gnu g++-mips64el-linux-gnuabi64)
for package in cpio bc "${toolchains[@]}"; do
    if installed "$package"; then
        echo "FAILED: $package is installed already: this test runs in a pristine root"
        exit 1
    fi
done

started=$SECONDS
scripts/prerequisites cpio >"$work/one.log" 2>&1 &
one=$!
scripts/prerequisites cpio bc >"$work/two.log" 2>&1 &
two=$!
wait "$one"; status_one=$?
wait "$two"; status_two=$?
echo "two installs started at once: $((SECONDS - started)) s"
check "the install of cpio succeeds" test "$status_one" = 0
check "the install of cpio and bc beside it succeeds" test "$status_two" = 0
check "one of them waits for the other" \
    grep -q '^prerequisites: waiting for another install' "$work/one.log" "$work/two.log"
check "cpio is installed" installed cpio
check "bc is installed" installed bc
[ "$status_one$status_two" = 00 ] || cat "$work/one.log" "$work/two.log"

targets=(x86_64-linux-gnu aarch64-linux-gnu mips64el-linux-gnuabi64)
started=$SECONDS
scripts/release "$work/dist" "${targets[@]}" >"$work/release.log" 2>&1
status=$?
echo "scripts/release ${targets[*]}, its toolchains installed first: $((SECONDS - started)) s"
check "scripts/release ${targets[*]} passes" test "$status" = 0
version=$(sed -n 's/^project(echosweep VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for target in "${targets[@]}"; do
    check "the archive for $target is made" test -s "$work/dist/echosweep-$version-$target.tar.gz"
done
check "SHA256SUMS holds" eval '(cd "$work/dist" && sha256sum --quiet -c SHA256SUMS)'
for package in "${toolchains[@]}"; do
    check "$package is installed" installed "$package"
done
[ "$status" = 0 ] || cat "$work/release.log"
[ "$failures" = 0 ]
