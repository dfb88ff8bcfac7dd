#!/usr/bin/env bash
# The release build and its Debian package carry every protection a
# set-user-ID program should have, and the package is clean for lintian.
#   release_test.sh BUILD_DIR   (a Release build of echosweep and man_page)
set -uo pipefail
build_dir=$1
source "$(dirname "$0")/support/checks.sh"
"$(dirname "$0")/../scripts/prerequisites" binutils file dpkg-dev devscripts lintian cmake >/dev/null ||
    exit 1
work=$(scratch_folder release-test)
trap 'rm -rf "$work"' EXIT

# Debian 12's C library start files carry no control-flow marking, and the
# linker marks a program only when every object it links is marked. There
# the check falls to the command's own objects, which must all be marked.
hardening_flags=()
objects_marked() {
    local object
    for object in "$build_dir"/CMakeFiles/echosweep.dir/src/command/*.o \
                  "$build_dir"/CMakeFiles/echosweep_core.dir/src/*/*.o; do
        grep -q 'x86 feature: IBT, SHSTK' <<<"$(readelf -n "$object")" ||
            { echo "unmarked: $object"; return 1; }
    done
}
if [ "$(uname -m)" != x86_64 ]; then
    hardening_flags=(--nocfprotection)
elif ! grep -q 'x86 feature: IBT, SHSTK' <<<"$(readelf -n "$(g++ -print-file-name=Scrt1.o)")"; then
    hardening_flags=(--nocfprotection)
    check "every object built with control-flow protection" objects_marked
fi

# hardening-check knows stack clash protection only by its probing loop;
# frames of a few pages get unrolled probes instead.
hardened() { # program
    local report
    report=$(hardening-check "${hardening_flags[@]}" "$1")
    local status=$?
    echo "$report"
    [ $status = 0 ] || return 1
    if grep -q 'Stack clash protection: unknown' <<<"$report" && [ "$(uname -m)" = x86_64 ]; then
        objdump -d "$1" | grep -E 'orq? +\$0x0,\(%rsp\)' >/dev/null || return 1
    fi
}
check "release build hardened" hardened "$build_dir/echosweep"

(cd "$build_dir" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1
check "package builds" test $? = 0
package=$(ls "$work"/package/echosweep_*.deb 2>/dev/null | head -n 1)
dpkg-deb -x "$package" "$work/root"
check "packaged command hardened" hardened "$work/root/usr/bin/echosweep"
check "packaged command stripped" grep -q ', stripped' <<<"$(file "$work/root/usr/bin/echosweep")"
check "package carries its copyright" grep -q '^License: BSD-2-Clause' "$work/root/usr/share/doc/echosweep/copyright"
check "package carries its changelog" test -s "$work/root/usr/share/doc/echosweep/changelog.gz"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
check "package version is the project's" test "$(dpkg-deb -f "$package" Version)" = "$version"
check "man page version is the project's" \
    grep -q "\"echosweep $version\"" <(zcat "$work/root/usr/share/man/man8/echosweep.8.gz")
check "changelog version is the project's" \
    grep -q "^echosweep ($version)" <(zcat "$work/root/usr/share/doc/echosweep/changelog.gz")

lintian_report=$(lintian --fail-on error,warning --tag-display-limit 0 "$package" 2>&1)
check "lintian finds no error or warning" test $? = 0
echo "$lintian_report" | grep -v 'running with root privileges' || true

[ $failures = 0 ] && echo "release checks passed" || cat "$work/cpack.log"
exit $((failures != 0))
