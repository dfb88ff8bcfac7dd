#!/usr/bin/env bash
# The man page's date comes from the sources, never from the clock, so
# that two builds of one tree write the same page: from SOURCE_DATE_EPOCH
# where it is set, else from the last commit in a git checkout, else from
# debian/changelog's latest entry, as in a tree unpacked from a tarball.
# Configures a copy of the tree without its history, and the tree itself
# where it has one (nothing is compiled), and reads each page's .TH line.
#   man_page_date_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$(dirname "$0")/support/checks.sh"
command -v cmake >/dev/null || { echo "skipped: no cmake"; exit 77; }
work=$(scratch_folder man-page-date)
trap 'rm -rf "$work"' EXIT

# A copy of what configuring reads, without .git, as a tarball holds it.
copy=$work/copy
mkdir -p "$copy/debian"
cp -r "$source_dir"/{CMakeLists.txt,cmake,doc,src,bench,tests} "$copy/"
cp "$source_dir/debian/changelog" "$copy/debian/"

page_date() { # SOURCE_DIR BUILD_DIR [VARIABLE=VALUE]: the date the page carries
    env -u SOURCE_DATE_EPOCH "${@:3}" cmake -S "$1" -B "$2" -DECHOSWEEP_TESTS=OFF >"$2.log" 2>&1 ||
        { cat "$2.log"; return 1; }
    sed -n '1s/^\.TH ECHOSWEEP 8 \([^ ]*\) .*/\1/p' "$2/echosweep.8"
}
day_of() { date -u -d "$1" +%F; }

check "SOURCE_DATE_EPOCH sets the date, in UTC" \
    test "$(page_date "$copy" "$work/epoch" SOURCE_DATE_EPOCH=86399)" = 1970-01-01
trailer=$(sed -n 's/^ -- .*>  //p' "$copy/debian/changelog" | head -n 1)
check "without history, the changelog's latest entry ($trailer)" \
    test "$(page_date "$copy" "$work/tarball")" = "$(day_of "$trailer")"
if [ -e "$source_dir/.git" ] && last=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
    check "in a checkout, the last commit" \
        test "$(page_date "$source_dir" "$work/checkout")" = "$(day_of "@$last")"
else
    echo "ok: no git history here, so no checkout's date to check"
fi
[ "$failures" = 0 ] || { echo "man page date: $failures failed"; exit 1; }
