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
check "release build hardened" hardened "$build_dir/echosweep"
# The program as a whole has each protection where some unit shows it;
# each of the command's own units has every one, read from what the
# compiler wrote of its flags and macros.
source "$(dirname "$0")/support/object_protections.sh"
units_checked "$build_dir" "$work"

(cd "$build_dir" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1
check "package builds" test $? = 0
package=$(ls "$work"/package/echosweep_*.deb 2>/dev/null | head -n 1)
dpkg-deb -x "$package" "$work/root"
check "packaged command hardened" hardened "$work/root/usr/bin/echosweep"
check "packaged command stripped" grep -q ', stripped' <<<"$(file "$work/root/usr/bin/echosweep")"
same_code() { # program, program
    objcopy -O binary --only-section=.text "$1" "$work/text-1" &&
        objcopy -O binary --only-section=.text "$2" "$work/text-2" &&
        test -s "$work/text-1" && cmp -s "$work/text-1" "$work/text-2"
}
check "packaged command's code is the build's" \
    same_code "$build_dir/echosweep" "$work/root/usr/bin/echosweep"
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
