# Sourced by the release test: the protections of each of the command's
# own compilation units, read from what GCC wrote of its compile in the
# unit's debug information, not from its code. A unit whose frames hold no
# array rightly calls no __stack_chk_fail, and one without a large frame
# has no probe to show, so the code tells only that some unit has them.

# Each compilation unit of the files, a line "FILE<TAB>NAME<TAB>PRODUCER";
# nothing for a file without debug information.
compilation_units() { # files
    local file
    for file in "$@"; do
        readelf --debug-dump=info --dwarf-depth=1 "$file" 2>/dev/null | awk -v file="$file" '
            function value(v) {
                v = $0
                sub(/^[^:]*: /, "", v)
                if (v ~ /^\(/) sub(/^[^)]*\): /, "", v)
                return v
            }
            function flush() { if (unit) print file "\t" name "\t" producer; unit = 0 }
            /^ *Compilation Unit @/ { flush() }
            /\(DW_TAG_compile_unit\)/ { unit = 1; name = ""; producer = "" }
            unit && /DW_AT_producer *:/ { producer = value() }
            unit && /DW_AT_name *:/ { name = value() }
            END { flush() }'
    done
}

# The compile flags a unit must have been given, each as the last of its
# family in the unit's record: a later -fno-stack-protector, or a weaker
# -fstack-protector, undoes the strong one.
stack_protector_of() { grep -Eo -- '-f(no-)?stack-protector(-[a-z]+)?( |$)' | tail -n 1 | tr -d ' '; }
stack_clash_of() { grep -Eo -- '-f(no-)?stack-clash-protection( |$)' | tail -n 1 | tr -d ' '; }
cf_protection_of() { grep -Eo -- '-f(no-)?cf-protection(=[a-z]+)?( |$)' | tail -n 1 | tr -d ' '; }
missing_protections() { # producer: prints the flags the unit was built without
    local producer=" $1 "
    case "$(stack_protector_of <<<"$producer")" in
        -fstack-protector-strong | -fstack-protector-all) ;;
        *) echo -fstack-protector-strong ;;
    esac
    [ "$(stack_clash_of <<<"$producer")" = -fstack-clash-protection ] ||
        echo -fstack-clash-protection
    if [ "$(uname -m)" = x86_64 ]; then
        case "$(cf_protection_of <<<"$producer")" in
            -fcf-protection | -fcf-protection=full) ;;
            *) echo -fcf-protection ;;
        esac
    fi
}

# Reads lines of compilation_units; prints each unit built without one of
# the protections, with the flags it lacks.
units_lacking() {
    local file name producer missing status=0
    while IFS=$'\t' read -r file name producer; do
        missing=$(missing_protections "$producer")
        [ -z "$missing" ] && continue
        echo "$file: $name: built without" $missing
        status=1
    done
    return $status
}

# Every unit of the files was compiled with every protection, and every
# file has its unit: a file built without -g has nothing to show.
units_protected() { # files
    local file status=0
    [ $# != 0 ] || { echo "no objects to check"; return 1; }
    for file in "$@"; do
        grep -q "^$file	" <<<"$(compilation_units "$file")" ||
            { echo "$file: no compilation unit in its debug information"; status=1; }
    done
    compilation_units "$@" | units_lacking || status=1
    return $status
}

# The program's units compiled from the project's own sources; the C
# library's and libstdc++'s, where they carry debug information, are not
# the command's to check. Names are as -ffile-prefix-map left them.
own_units() { # program, source folder
    compilation_units "$1" | awk -F '\t' -v source="$2/src/" \
        'index($2, "./src/") == 1 || index($2, "src/") == 1 || index($2, source) == 1'
}
unit_names() { cut -f 2 | sort -u; }
# Each of the program's own units is one of the objects checked (an object
# of the library that the program does not need is not linked), and each
# has every protection: what is checked is what the program carries.
program_units_protected() { # program, source folder, object...
    local program=$1 source=$2
    shift 2
    local units unchecked
    units=$(own_units "$program" "$source")
    [ -n "$units" ] || { echo "$program: no unit of the project's sources in it"; return 1; }
    unchecked=$(comm -23 <(unit_names <<<"$units") <(compilation_units "$@" | unit_names))
    [ -z "$unchecked" ] || { echo "$program: units of no object checked:" $unchecked; return 1; }
    units_lacking <<<"$units"
}

# _FORTIFY_SOURCE is in neither the unit's record of its flags nor in
# .GCC.command.line; a -g3 build keeps every macro instead. Of the macros
# the command line gives (line 0, after the compiler's own), the last
# definition counts; __USE_FORTIFY_LEVEL, which the C library's headers
# define from it and from the optimisation, is the level they then took
# (none in a unit that includes none of them, which has nothing to fortify).
fortify_levels() { # object: the command line's level, then the headers'
    readelf --debug-dump=macro "$1" 2>/dev/null | awk '
        /lineno : 0 macro : _FORTIFY_SOURCE( |$)/ { given = /_undef/ ? "none" : $NF }
        /macro : __USE_FORTIFY_LEVEL( |$)/ { taken = /_undef/ ? "none" : $NF }
        END { print (given == "" ? "none" : given), (taken == "" ? "none" : taken) }'
}
units_fortified() { # level, objects of a -g3 build
    local level=$1 object levels status=0
    shift
    [ $# != 0 ] || { echo "no objects to check"; return 1; }
    for object in "$@"; do
        levels=$(fortify_levels "$object")
        case "$levels" in "$level $level" | "$level none") continue ;; esac
        echo "$object: _FORTIFY_SOURCE given and taken as $levels, not $level"
        status=1
    done
    return $status
}

# The -g3 build compiled the same units with the same flags as the build
# under test, -g3 aside: the fortify level read there is this build's.
unit_flags() { # reads lines of compilation_units; prints each unit's name and sorted flags
    local file name producer
    while IFS=$'\t' read -r file name producer; do
        echo "$name" $(tr ' ' '\n' <<<"$producer" | grep -vx -- -g3 | sort)
    done | sort
}
same_units() { # objects of the build under test, then --, then those of the -g3 build
    local ours=()
    while [ "$1" != -- ]; do ours+=("$1"); shift; done
    shift
    [ ${#ours[@]} != 0 ] && [ $# != 0 ] || { echo "no objects to compare"; return 1; }
    diff <(compilation_units "${ours[@]}" | unit_flags) <(compilation_units "$@" | unit_flags)
}

# A throwaway build of the same sources, compiler and options as the build
# under test, with -g3 added, for its macros.
cache_value() { # build dir, name
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
macro_build() { # build dir under test, folder to build in, log
    local portable
    portable=$(cache_value "$1" ECHOSWEEP_PORTABLE)
    cmake -S "$(cache_value "$1" echosweep_SOURCE_DIR)" -B "$2" -G "Unix Makefiles" \
        -DCMAKE_CXX_COMPILER="$(cache_value "$1" CMAKE_CXX_COMPILER)" \
        -DCMAKE_BUILD_TYPE="$(cache_value "$1" CMAKE_BUILD_TYPE)" \
        -DCMAKE_CXX_FLAGS="$(cache_value "$1" CMAKE_CXX_FLAGS) -g3" \
        -DECHOSWEEP_PORTABLE="${portable:-OFF}" -DECHOSWEEP_TESTS=OFF >"$3" 2>&1 &&
        cmake --build "$2" -j "$(nproc)" --target echosweep >>"$3" 2>&1
}
objects_of() { # build dir: the command's own objects, one a line
    ls "$1"/CMakeFiles/echosweep.dir/src/*/*.o "$1"/CMakeFiles/echosweep_core.dir/src/*/*.o 2>/dev/null
}

# One unit of the -g3 build compiled again by hand as its build compiles
# it, but for one flag left out ("" leaves none out).
compiled_without() { # -g3 build, unit (src/...), flag, object to write
    local build=$1 unit=$2 flag=$3 object compiler source word words=()
    object=$(realpath -m "$4")
    compiler=$(cache_value "$build" CMAKE_CXX_COMPILER)
    source=$(cache_value "$build" echosweep_SOURCE_DIR)
    for word in $(sed -n 's/^CXX_[A-Z]* = //p' "$build/CMakeFiles/echosweep_core.dir/flags.make"); do
        [ "$word" = "$flag" ] || words+=("$word")
    done
    [ -n "$compiler" ] && [ ${#words[@]} != 0 ] &&
        (cd "$build" && "$compiler" "${words[@]}" -o "$object" -c "$source/$unit")
}
# The checks catch a unit built without each protection: that unit's
# object, compiled without the flag, put in its place among the objects.
catches_each_missing() { # -g3 build, fortify level
    local build=$1 level=$2 unit=src/command/target_list.cpp flag report expected status=0 objects
    mapfile -t objects < <(objects_of "$build")
    local object=$build/CMakeFiles/echosweep_core.dir/$unit.o
    local flags=(-fstack-protector-strong -fstack-clash-protection)
    [ "$(uname -m)" = x86_64 ] && flags+=(-fcf-protection)
    cp "$object" "$build/kept.o" || return 1
    for flag in "" "${flags[@]}" "-D_FORTIFY_SOURCE=$level"; do
        compiled_without "$build" "$unit" "$flag" "$object" || { status=1; break; }
        if [ "$flag" = "-D_FORTIFY_SOURCE=$level" ]; then
            report=$(units_fortified "$level" "${objects[@]}")
        else
            report=$(units_protected "${objects[@]}" && units_fortified "$level" "${objects[@]}")
        fi
        case "$flag" in
            "") expected= ;;
            -D_FORTIFY_SOURCE=*) expected="$object: _FORTIFY_SOURCE given and taken as none *" ;;
            *) expected="$object: *: built without $flag" ;;
        esac
        if [ -z "$flag" ] && [ -z "$report" ]; then
            echo " compiled again as built: passes"
            continue
        elif [ -n "$flag" ] && [ "$(wc -l <<<"$report")" = 1 ] && [[ $report == $expected ]]; then
            echo " without $flag: ${report#"$build/"}"
            continue
        fi
        echo " ${flag:-as built}: not what was expected: $report"
        status=1
    done
    cp "$build/kept.o" "$object"
    return $status
}

# Every check of the command's own units, each one counted by check.
units_checked() { # build dir under test, scratch folder
    local build=$1 g3=$2/g3-build level=2 objects g3_objects
    [ "$(cache_value "$build" ECHOSWEEP_HAS_FORTIFY_3)" = 1 ] && level=3
    mapfile -t objects < <(objects_of "$build")
    check "every object built with $(missing_protections "" | paste -sd ' ')" units_protected "${objects[@]}"
    check "the program's own units: each one of those objects, with every protection" \
        program_units_protected "$build/echosweep" "$(cache_value "$build" echosweep_SOURCE_DIR)" "${objects[@]}"
    check "the same build with -g3" macro_build "$build" "$g3" "$2/g3-build.log"
    mapfile -t g3_objects < <(objects_of "$g3")
    check "the -g3 build's units and flags are the build's" same_units "${objects[@]}" -- "${g3_objects[@]}"
    check "every object fortified at level $level" units_fortified "$level" "${g3_objects[@]}"
    check "the unit checks catch a unit built without each protection" catches_each_missing "$g3" "$level"
}
