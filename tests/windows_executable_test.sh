#!/usr/bin/env bash
# The Windows executable as Windows shows it: a resource section with the
# manifest (run as the caller; Windows 7, 8, 8.1 and 10, whose identifier
# Windows 11 also takes) and the project's version; address-space
# randomisation with high entropy and no executable data; no debug
# information, which lies in the file beside it that it names.
#   windows_executable_test.sh SOURCE_DIR EXE
set -uo pipefail
source_dir=$1
exe=$2
source "$source_dir/tests/support/checks.sh"
"$source_dir/scripts/prerequisites" binutils-mingw-w64-x86-64 binutils >/dev/null || exit 1
work=$(scratch_folder windows-executable)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(echosweep VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
sections=$(x86_64-w64-mingw32-objdump -h "$exe" | awk '$1 ~ /^[0-9]+$/ { print $2 }')

check "a resource section" grep -qx .rsrc <<<"$sections"
x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$exe" "$work/rsrc"
manifest=$(tr -d '\0' <"$work/rsrc" | sed -n '/<assembly /,/<\/assembly>/p')
echo "manifest: $(grep -c . <<<"$manifest") lines"
check "the manifest runs it as the caller" grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$manifest"
for os in "7 35138b9a-5d96-4fbd-8e2d-a2440225f93a" "8 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38" \
    "8.1 1f676c76-80e1-4239-95bb-83d0f6d0da78" "10 and 11 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"; do
    check "the manifest names Windows ${os% *}" grep -q "<supportedOS Id=\"{${os##* }}\"/>" <<<"$manifest"
done
check "the manifest names no other Windows" test "$(grep -c '<supportedOS ' <<<"$manifest")" = 4
# The version resource's strings are UTF-16.
strings -e l "$work/rsrc" >"$work/strings"
file_version() { grep -A1 -x FileVersion "$work/strings" | tail -n 1; }
check "the version resource holds FileVersion $version" test "$(file_version)" = "$version"
check "the version resource names the file" grep -qx echosweep.exe "$work/strings"

for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    check "DllCharacteristics: $flag" grep -qP "^\t+$flag$" <<<"$headers"
done

check "no debug information in the executable" test -z "$(grep '^\.debug' <<<"$sections")"
check "no symbol table in the executable" grep -qP '^\tsymbols stripped$' <<<"$headers"
x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/link" "$exe" "$work/copy.exe"
check "the executable names its debug file" test "$(head -c 20 "$work/link" | tr -d '\0')" = echosweep.exe.debug
holds_debug_information() { grep -q ' \.debug_info ' <<<"$(x86_64-w64-mingw32-objdump -h "$1")"; }
check "the debug file beside it holds the debug information" holds_debug_information "$exe.debug"
echo "sizes: $(stat -c %s "$exe") bytes, and $(stat -c %s "$exe.debug") of debug information"
[ "$failures" = 0 ] && echo "windows executable test: all passed" || echo "windows executable test: $failures FAILED"
exit $((failures > 0))
