# Sourced by the shell tests: a scratch folder removed on exit, and check,
# which runs one command and counts it as a failure unless it succeeds.
#   work_dir=$(scratch_folder NAME)
failures=0

scratch_folder() { # name
    mktemp -d "/tmp/echosweep-$1-XXXXXX"
}

check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

# A test that cannot run here says why in one line and exits 77, which
# CTest counts as skipped: a package builder may be neither root nor able
# to make network namespaces, and installs nothing the tests lack.
skip_unless_root() { # what needs root
    [ "$(id -u)" = 0 ] && return
    echo "skipped: $1 needs root"
    exit 77
}
skip_without_network_namespaces() {
    local failure
    failure=$(unshare --net true 2>&1) && return
    echo "skipped: no network namespace here: $failure"
    exit 77
}
