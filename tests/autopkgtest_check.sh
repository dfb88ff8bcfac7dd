#!/usr/bin/env bash
# Runs the package's own tests (debian/tests) against the built package,
# installed on this system as a user's would be: autopkgtest's null
# runner, meant for a throw-away root such as scripts/in-bare-root makes.
# The package is purged again at the end unless it was installed before.
#   autopkgtest_check.sh SOURCE_DIR DEB   (as root)
# Prints one line: each test's result, and the time taken.
set -uo pipefail
[ $# = 2 ] || { echo "usage: autopkgtest_check.sh SOURCE_DIR DEB" >&2; exit 2; }
source_dir=$(realpath "$1")
deb=$(realpath "$2")
source "$source_dir/tests/support/checks.sh"
"$source_dir/scripts/prerequisites" autopkgtest >/dev/null || exit 1

# The same version already installed (as after the suite's own install
# tests) is installed again by autopkgtest and left so; another version is
# not this script's to replace.
installed=$(dpkg-query -W -f='${Status} ${Version}' echosweep 2>/dev/null | sed -n 's/^install ok installed //p')
if [ -n "$installed" ] && [ "$installed" != "$(dpkg-deb -f "$deb" Version)" ]; then
    echo "autopkgtest: not run: echosweep $installed is installed here" >&2
    exit 1
fi
work=$(scratch_folder autopkgtest)
cleanup() {
    # Waits for the dpkg lock, which another apt run may hold a while.
    [ -n "$installed" ] || apt-get purge -y -qq -o DPkg::Lock::Timeout=300 echosweep >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

started=$SECONDS
# Each test takes seconds; one that hangs is ended by autopkgtest itself.
autopkgtest --timeout-test=300 --timeout-install=900 --output-dir "$work/out" --summary-file "$work/summary" \
    "$deb" "$source_dir/" -- null >"$work/log" 2>&1
status=$?
took=$((SECONDS - started))
# 0: all passed; 2: some skipped, each saying why; 4 and up: a failure, or
# autopkgtest itself could not run.
results=
while read -r test result _; do
    reason=
    [ "$result" = SKIP ] &&
        reason=$(sed -n 's/^skipped: \(.*\)/ (\1)/p' "$work/out/$test-stdout" 2>/dev/null | head -n 1)
    results+="${results:+, }$test $result$reason"
done < <(cat "$work/summary" 2>/dev/null)
if [ $status != 0 ] && [ $status != 2 ]; then
    cat "$work/log"
    echo "autopkgtest: FAILED (status $status): ${results:-no results} ($took s)"
    exit 1
fi
echo "autopkgtest: ${results:-no results} ($took s)"
