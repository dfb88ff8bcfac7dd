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
