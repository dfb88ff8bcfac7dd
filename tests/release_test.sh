#!/usr/bin/env bash
# The release build, and the Debian package that dpkg-buildpackage made,
# carry every protection a set-user-ID program should have; the package is
# linked dynamically with the C library, as Debian Policy asks, and clean
# for lintian --pedantic without an override.
#   release_test.sh BUILD_DIR   (a Release build of echosweep and man_page)
#   release_test.sh BUILD_DIR PACKAGE_DIR   (the package's build tree, and
#                   where its .dsc, .changes and .deb are)
set -uo pipefail
build_dir=$1
package_dir=${2:-}
source "$(dirname "$0")/support/checks.sh"
"$(dirname "$0")/../scripts/prerequisites" binutils file >/dev/null || exit 1
if [ -n "$package_dir" ]; then
    "$(dirname "$0")/../scripts/prerequisites" dpkg-dev devscripts lintian xz-utils >/dev/null || exit 1
fi
work=$(scratch_folder release-test)
trap 'rm -rf "$work"' EXIT

# Debian 12's C library start files carry no control-flow marking, and the
# linker marks a program only when every object it links is marked. There
# the check falls to the command's own objects, which must all be marked.
hardening_flags=()
own_objects=("$build_dir"/CMakeFiles/echosweep.dir/src/command/*.o
             "$build_dir"/CMakeFiles/echosweep_core.dir/src/*/*.o)
objects_marked() {
    local object
    for object in "${own_objects[@]}"; do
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

# A static PIE has no interpreter, dynamic symbols nor dynamic libraries,
# where hardening-check looks for the PIE, the stack protector and the
# fortified functions. There each protection is read where it is: in the
# program's own headers, or in the command's own objects, whose code the
# package's command is shown to carry by its .text.
protection() { # name, then a command that succeeds where the program has it
    local name=$1
    shift
    if "$@"; then echo " $name: yes"; else echo " $name: no"; return 1; fi
}
static_pie() { # program
    grep -q 'static-pie linked' <<<"$(file "$1")" &&
        grep -Eq 'Type: +DYN' <<<"$(readelf -hW "$1")" &&
        grep -Eq '\(FLAGS_1\) +Flags: .*\bPIE\b' <<<"$(readelf -dW "$1")" &&
        ! grep -q ' INTERP ' <<<"$(readelf -lW "$1")"
}
binds_now() { # program
    local dynamic
    dynamic=$(readelf -dW "$1")
    grep -Eq '\(FLAGS\) +.*\bBIND_NOW\b' <<<"$dynamic" &&
        grep -Eq '\(FLAGS_1\) +Flags: .*\bNOW\b' <<<"$dynamic"
}
objects_call() { # pattern of an undefined symbol
    nm -u "${own_objects[@]}" | grep -E " U $1\$" >/dev/null
}
probes_stack() { # files: their code probes the stack as it grows a frame
    objdump -d "$@" | grep -E 'orq? +\$0x0,\(%rsp\)' >/dev/null
}
control_flow_marked() { # program
    grep -q 'x86 feature: IBT, SHSTK' <<<"$(readelf -n "$1")" || objects_marked
}
static_pie_hardened() { # program
    local status=0
    echo "$1 (static-pie):"
    protection "Position Independent Executable (static-pie linked: DYN, FLAGS_1 PIE, no interpreter)" \
        static_pie "$1" || status=1
    protection "Stack protected (__stack_chk_fail in the command's objects)" \
        objects_call __stack_chk_fail || status=1
    protection "Fortify Source functions (__*_chk in the command's objects)" \
        objects_call '__[a-z0-9_]+_chk' || status=1
    protection "Read-only relocations (GNU_RELRO)" \
        grep -q ' GNU_RELRO ' <<<"$(readelf -lW "$1")" || status=1
    protection "Immediate binding (FLAGS BIND_NOW, FLAGS_1 NOW)" binds_now "$1" || status=1
    protection "Non-executable stack (GNU_STACK RW)" \
        grep -Eq 'GNU_STACK( +0x[0-9a-f]+){5} +RW +0x' <<<"$(readelf -lW "$1")" || status=1
    if [ "$(uname -m)" = x86_64 ]; then
        protection "Stack clash protection (probes in the command's objects)" \
            probes_stack "${own_objects[@]}" || status=1
        protection "Control flow integrity (the program's or every object's IBT, SHSTK)" \
            control_flow_marked "$1" || status=1
    fi
    return $status
}

# hardening-check knows stack clash protection only by its probing loop;
# frames of a few pages get unrolled probes instead.
hardened() { # program
    if ! grep -q ' INTERP ' <<<"$(readelf -lW "$1")"; then
        static_pie_hardened "$1"
        return
    fi
    local report
    report=$(hardening-check "${hardening_flags[@]}" "$1")
    local status=$?
    echo "$report"
    [ $status = 0 ] || return 1
    if grep -q 'Stack clash protection: unknown' <<<"$report" && [ "$(uname -m)" = x86_64 ]; then
        probes_stack "$1" || return 1
    fi
}
check "the build's command hardened" hardened "$build_dir/echosweep"
# The program as a whole has each protection where some unit shows it;
# each of the command's own units has every one, read from what the
# compiler wrote of its flags and macros.
source "$(dirname "$0")/support/object_protections.sh"
units_checked "$build_dir" "$work"

if [ -z "$package_dir" ]; then
    [ $failures = 0 ] && echo "release checks passed"
    exit $((failures != 0))
fi

package=$(ls "$package_dir"/echosweep_*.deb 2>/dev/null | head -n 1)
check "package built" test -n "$package"
dpkg-deb -x "$package" "$work/root"
program=$work/root/usr/bin/echosweep
check "packaged command hardened" hardened "$program"
linked_dynamically() { # program: an interpreter, and the C library named
    grep -q ' INTERP ' <<<"$(readelf -lW "$1")" &&
        grep -Eq '\(NEEDED\) +Shared library: \[libc\.so\.[0-9]+\]' <<<"$(readelf -dW "$1")"
}
check "packaged command linked dynamically with the C library" linked_dynamically "$program"
check "package depends on the C library" grep -q 'libc6' <<<"$(dpkg-deb -f "$package" Depends)"
check "packaged command stripped" grep -q ', stripped' <<<"$(file "$program")"
same_code() { # program, program
    objcopy -O binary --only-section=.text "$1" "$work/text-1" &&
        objcopy -O binary --only-section=.text "$2" "$work/text-2" &&
        test -s "$work/text-1" && cmp -s "$work/text-1" "$work/text-2"
}
check "packaged command's code is the build's" same_code "$build_dir/echosweep" "$program"
check "package carries its copyright" grep -q '^License: BSD-2-Clause' "$work/root/usr/share/doc/echosweep/copyright"
check "package carries its changelog" test -s "$work/root/usr/share/doc/echosweep/changelog.gz"
check "package carries the man page once" \
    test "$(dpkg-deb -c "$package" | grep -c 'man8/echosweep\.8')" = 1

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
check "package version is the project's" test "$(dpkg-deb -f "$package" Version)" = "$version"
check "man page version is the project's" \
    grep -q "\"echosweep $version\"" <(zcat "$work/root/usr/share/man/man8/echosweep.8.gz")
check "changelog version is the project's" \
    grep -q "^echosweep ($version)" <(zcat "$work/root/usr/share/doc/echosweep/changelog.gz")

no_overrides() {
    local source_files
    source_files=$(tar -tf "$(ls "$package_dir"/echosweep_*.tar.* | head -n 1)") &&
        ! grep -q 'lintian-overrides' <<<"$source_files" &&
        ! dpkg-deb -c "$package" | grep -q 'lintian/overrides'
}
check "no lintian override, in the package or its source" no_overrides
lintian_report=$(lintian --pedantic --fail-on error,warning --tag-display-limit 0 \
    "$package_dir"/echosweep_*.dsc "$package_dir"/echosweep_*.changes "$package" 2>&1)
check "lintian --pedantic finds no error or warning in the .dsc, .changes and .deb" test $? = 0
echo "$lintian_report" | grep -v 'running with root privileges' || true

[ $failures = 0 ] && echo "release and package checks passed"
exit $((failures != 0))
