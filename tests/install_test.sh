#!/usr/bin/env bash
# The install forms: cmake --install as root, into a DESTDIR, and as a plain
# user into a private prefix; the man page. The Debian package's own
# contents are tests/package_install_test.sh's.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
source "$(dirname "$0")/support/checks.sh"
skip_unless_root "an install set-user-ID root"
"$source_dir/scripts/prerequisites" cmake make g++ groff-base tar util-linux >/dev/null || exit $?
work=$(scratch_folder install-test)
trap 'rm -rf "$work"' EXIT

mode_and_owner() { stat -c '%a %U:%G' "$1" 2>/dev/null; }

# As root into a prefix.
cmake --install "$build_dir" --prefix "$work/prefix" >"$work/root.log" 2>&1
check "root install succeeds" test $? = 0
check "command set-user-ID root" test "$(mode_and_owner "$work/prefix/bin/echosweep")" = "4755 root:root"
check "man page in section 8" test -s "$work/prefix/share/man/man8/echosweep.8.gz"
check "nothing that only the package wants" \
    test "$(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')" = \
    "./bin/echosweep ./share/man/man8/echosweep.8.gz "

# An absolute directory for the command stands as it is.
cmake -S "$source_dir" -B "$work/absolute" -DECHOSWEEP_TESTS=OFF \
    -DCMAKE_INSTALL_BINDIR="$work/absolute-bin" >"$work/absolute.log" 2>&1 &&
    cmake --build "$work/absolute" --target echosweep man_page >>"$work/absolute.log" 2>&1 &&
    cmake --install "$work/absolute" --prefix "$work/absolute-prefix" >>"$work/absolute.log" 2>&1
check "absolute bin directory install succeeds" test $? = 0
check "command set-user-ID root in the absolute directory" \
    test "$(mode_and_owner "$work/absolute-bin/echosweep")" = "4755 root:root"

# Into a staging tree.
DESTDIR="$work/stage" cmake --install "$build_dir" --prefix /usr >"$work/stage.log" 2>&1
check "DESTDIR install succeeds" test $? = 0
check "DESTDIR honoured" test "$(mode_and_owner "$work/stage/usr/bin/echosweep")" = "4755 root:root"
check "DESTDIR man page" test -s "$work/stage/usr/share/man/man8/echosweep.8.gz"

# As a plain user, from a tree of its own, into a private prefix.
mkdir "$work/user"
tar -C "$source_dir" --exclude=./build --exclude='./obj-*' --exclude=./.git -cf - . | tar -C "$work/user" -xf -
mkdir "$work/user/prefix"
chown -R nobody:nogroup "$work/user"
chmod 755 "$work"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/user" "$@"; }
as_nobody cmake -S "$work/user" -B "$work/user/build" -DECHOSWEEP_TESTS=OFF >"$work/user.log" 2>&1 &&
    as_nobody cmake --build "$work/user/build" --target echosweep man_page >>"$work/user.log" 2>&1 &&
    as_nobody cmake --install "$work/user/build" --prefix "$work/user/prefix" >>"$work/user.log" 2>&1
check "plain user install completes" test $? = 0
check "plain user is told the bit needs root" grep -q "needs an install as root" "$work/user.log"
check "plain user gets a plain executable" test "$(mode_and_owner "$work/user/prefix/bin/echosweep")" = "755 nobody:nogroup"
check "plain user gets the man page" test -s "$work/user/prefix/share/man/man8/echosweep.8.gz"

# The man page renders without warnings.
groff_output=$(groff -ww -z -man "$build_dir/echosweep.8" 2>&1)
check "man page renders without warnings" test -z "$groff_output"

if [ $failures != 0 ]; then
    for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done
fi
exit $((failures != 0))
