#!/usr/bin/env bash
# The RPM recipe (packaging/rpm/echosweep.spec) builds, with Debian's rpmbuild, a package that rpmlint finds
# no error in (with the filters of packaging/rpm/echosweep.rpmlintrc), that
# gives the command cap_net_raw=p and mode 0755, and carries the man page.
#   rpm_test.sh SOURCE_DIR WORK_DIR   (WORK_DIR: rpm's own tree, in the build folder)
set -uo pipefail
source_dir=$(realpath "$1")
top=$(realpath -m "$2")
source "$(dirname "$0")/support/checks.sh"
"$source_dir/scripts/prerequisites" rpm rpmlint cmake make g++ git tar gzip >/dev/null || exit 1
recipe=$source_dir/packaging/rpm/echosweep.spec
version=$(sed -n 's/^Version: *//p' "$recipe")
project_version=$(sed -n 's/^project(echosweep VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
check "the recipe's version is the project's ($project_version)" test "$version" = "$project_version"

# The source tarball holds the files git knows of as they are now, so that
# a change not yet committed is built too.
rm -rf "$top"
mkdir -p "$top/SOURCES" "$top/tmp"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
     tar --null -T - --transform "s,^,echosweep-$version/," -czf "$top/SOURCES/echosweep-$version.tar.gz")
started=$SECONDS
built() {
    rpmbuild -bb --nodeps --define "_topdir $top" --define "_tmppath $top/tmp" "$recipe" \
        >"$top/rpmbuild.log" 2>&1 || { tail -n 30 "$top/rpmbuild.log"; return 1; }
}
check "rpmbuild -bb makes the package" built
echo "rpmbuild took $((SECONDS - started)) s"
package=$(ls "$top"/RPMS/*/echosweep-"$version"-*.rpm 2>/dev/null | head -n 1)
[ -n "$package" ] || { echo "FAILED: no package under $top/RPMS"; exit 1; }

lint_clean() {
    local report status=0
    report=$(rpmlint -r "$source_dir/packaging/rpm/echosweep.rpmlintrc" "$package" "$recipe") || status=$?
    echo "$report" | grep -E ': [EW]: |checked;'
    [ "$status" = 0 ] && grep -q ' 0 errors,' <<<"$report"
}
check "rpmlint finds no error in the package and its recipe" lint_clean
capability() {
    rpm -qp --filecaps "$package" | grep -Eq '^/usr/bin/echosweep[[:space:]]+cap_net_raw=p$'
}
check "the package gives /usr/bin/echosweep cap_net_raw=p" capability
mode() {
    rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]' "$package" |
        grep -qx -- '-rwxr-xr-x root:root /usr/bin/echosweep'
}
check "the command is mode 0755 root:root in the package, not set-user-ID" mode
check "the package carries the man page" bash -c "rpm -qlp '$package' | grep -qx /usr/share/man/man8/echosweep.8.gz"
check "the package carries the licence" bash -c "rpm -qlp '$package' | grep -q '^/usr/share/licenses/echosweep.*/LICENSE$'"

[ "$failures" = 0 ] || { echo "rpm: $failures failed"; exit 1; }
echo "rpm: all passed"
