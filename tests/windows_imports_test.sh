#!/usr/bin/env bash
# The Windows executable loads on the oldest Windows its PE header names:
# every function it imports from KERNEL32, WS2_32, IPHLPAPI, ADVAPI32,
# WINMM and ntdll is in tests/windows_minimum_versions.txt, with a minimum
# no newer than the header's operating-system and subsystem versions, which
# agree.
# msvcrt.dll is taken as a whole: every Windows has it.
#   windows_imports_test.sh EXE
set -uo pipefail
exe=$1
here=$(dirname "$0")
source "$here/support/checks.sh"
"$here/../scripts/prerequisites" binutils-mingw-w64-x86-64 >/dev/null || exit 1
table=$here/windows_minimum_versions.txt
headers=$(x86_64-w64-mingw32-objdump -p "$exe") || exit 1

field() { echo "$headers" | awk -v name="$1" '$1 == name { print $2; exit }'; }
declared="$(field MajorOSystemVersion).$(field MinorOSystemVersion)"
echo "declared minimum: $declared"
check "the subsystem version is the operating system's" \
    test "$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)" = "$declared"
check "the declared minimum is Windows Vista or later" awk -v v="$declared" 'BEGIN { exit !(v >= 6.0) }'

version_of() { # the table's name for a Windows
    case "$1" in
        2000) echo 5.0 ;; XP) echo 5.1 ;; Vista) echo 6.0 ;; 7) echo 6.1 ;;
        8) echo 6.2 ;; 8.1) echo 6.3 ;; 10) echo 10.0 ;; *) echo unknown ;;
    esac
}

# One "DLL FUNCTION" line per import, the DLL's name as the table spells it.
imports=$(echo "$headers" | awk '
    /^\tDLL Name: / { dll = toupper($3); sub(/\.DLL$/, "", dll); next }
    /^$/ { dll = "" }
    dll != "" && /^\t[0-9a-f]+\t/ { print dll, $3 }')
check "the import table was read" test -n "$imports"
dlls=$(echo "$imports" | cut -d ' ' -f 1 | sort -u | tr '\n' ' ')
echo "DLLs imported from: $dlls"
check "only KERNEL32, WS2_32, IPHLPAPI, ADVAPI32, WINMM, ntdll and msvcrt" \
    test "$dlls" = "ADVAPI32 IPHLPAPI KERNEL32 MSVCRT NTDLL WINMM WS2_32 "

unlisted=() too_new=()
while read -r dll function; do
    [ "$dll" = MSVCRT ] && continue
    minimum=$(awk -v d="$dll" -v f="$function" '
        !/^#/ && toupper($1) == d && $2 == f { print $3; exit }' "$table")
    if [ -z "$minimum" ]; then
        unlisted+=("$dll!$function")
    elif ! awk -v need="$(version_of "$minimum")" -v have="$declared" \
        'BEGIN { exit !(need != "unknown" && need <= have) }'; then
        too_new+=("$dll!$function ($minimum)")
    fi
done <<<"$imports"
echo "$(echo "$imports" | grep -vc '^MSVCRT ') imports checked against the table"
check "every import is in the table: ${unlisted[*]:-}" test ${#unlisted[@]} = 0
check "no import needs more than $declared: ${too_new[*]:-}" test ${#too_new[@]} = 0
[ "$failures" = 0 ] && echo "windows imports test: all passed" || echo "windows imports test: $failures FAILED"
exit $((failures > 0))
