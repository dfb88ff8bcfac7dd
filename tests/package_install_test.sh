#!/usr/bin/env bash
# The Debian package that dpkg-buildpackage made, installed for real, as
# Debian installs ping: mode 0755 in the package and cap_net_raw=p from its
# postinst; set-user-ID root, with a word, where no capability can be
# given; an administrator's dpkg-statoverride left as it is; under an
# administrator's dpkg-divert, the packaged file given the capability at
# its diverted name, and the file in its place nothing; a statoverride
# there taken where dpkg takes it, under the package's path; a diversion
# held by the package itself, which leaves its file in place. Each time the
# installed command sweeps the test network as nobody, and the package is
# purged again; nothing is left installed.
#   package_install_test.sh SOURCE_DIR PACKAGE.deb   (as root)
set -uo pipefail
source_dir=$1
package=$(realpath "$2")
source "$(dirname "$0")/support/checks.sh"
"$source_dir/scripts/prerequisites" dpkg-dev file libcap2-bin util-linux >/dev/null || exit 1
program=/usr/bin/echosweep

if dpkg-query -W -f='${Status}' echosweep 2>/dev/null | grep -q installed; then
    echo "skipped: echosweep is already installed here, and is not this test's to remove"
    exit 0
fi
work=$(scratch_folder package-install)
chmod 755 "$work"
name_file=$work/testnet.name
override=    # the path of the test's statoverride
diversion=   # who holds the test's diversion: --local or --package echosweep
cleanup() {
    dpkg --purge echosweep >/dev/null 2>&1
    [ -n "$override" ] && dpkg-statoverride --remove "$override" 2>/dev/null
    if [ -n "$diversion" ]; then
        rm -f "$program" /usr/bin/echosweep.distrib /usr/bin/echosweep.real
        # shellcheck disable=SC2086 # the holder's options are words
        dpkg-divert --quiet $diversion --no-rename --remove "$program"
    fi
    "$source_dir/scripts/testnet" down "$name_file"
    rm -rf "$work"
}
trap cleanup EXIT
"$source_dir/scripts/testnet" up "$name_file" || exit 1
net=$(cat "$name_file")

contents=$(dpkg-deb -c "$package" 2>/dev/null)
check "package ships the command mode 0755, for its postinst to give a capability" \
    grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/echosweep$' <<<"$contents"
check "package holds the man page" \
    grep -qE '^-rw-r--r-- root/root .* \./usr/share/man/man8/echosweep\.8\.gz$' <<<"$contents"
for field in Package Version Maintainer Depends Description Section; do
    check "package field $field" test -n "$(dpkg-deb -f "$package" "$field" 2>/dev/null)"
done
check "package name" test "$(dpkg-deb -f "$package" Package)" = echosweep
check "package depends on libcap2-bin, for setcap" \
    grep -q 'libcap2-bin' <<<"$(dpkg-deb -f "$package" Depends)"
check "package is the net section's" test "$(dpkg-deb -f "$package" Section)" = net
check "package describes IPv4 and IPv6" \
    grep -q 'IPv4 and IPv6' <<<"$(dpkg-deb -f "$package" Description)"

sweeps_as_nobody() {
    local output
    output=$(printf '198.18.1.1\n198.18.2.1\n' |
        ip netns exec "$net-c" setpriv --reuid=nobody --regid=nogroup --clear-groups "$program")
    [ "$(sed -n '2p' <<<"$output" | cut -d ' ' -f 1)" = 198.18.1.1 ] &&
        [ "$(grep -c '^198\.' <<<"$output")" = 1 ]
}
mode_of() { stat -c '%a %U:%G' "$program"; }
capability_of() { getcap "$program" | sed 's/^[^ ]* //'; }
nothing_left() {
    ! dpkg-query -W echosweep >/dev/null 2>&1 && [ ! -e "$program" ] &&
        [ ! -e /usr/share/man/man8/echosweep.8.gz ] && [ ! -e /usr/share/doc/echosweep ] &&
        [ ! -e /usr/bin/echosweep.distrib ]
}

# With the capability.
dpkg -i "$package" >"$work/install.log" 2>&1
check "package installs" test $? = 0
check "installed mode 0755, owned by root" test "$(mode_of)" = "755 root:root"
check "installed with cap_net_raw=p" test "$(capability_of)" = "cap_net_raw=p"
check "the install says nothing of a fallback" test -z "$(grep 'falling back' "$work/install.log")"
check "installed command sweeps as nobody" sweeps_as_nobody
dpkg --purge echosweep >"$work/purge.log" 2>&1
check "package purges" test $? = 0
check "nothing left after the purge" nothing_left

# Where the file system cannot hold a capability: setcap fails.
mkdir "$work/no-capabilities"
printf '#!/bin/sh\necho "Failed to set capabilities on file" >&2\nexit 1\n' > "$work/no-capabilities/setcap"
chmod 755 "$work/no-capabilities/setcap"
PATH=$work/no-capabilities:$PATH dpkg -i "$package" >"$work/fallback.log" 2>&1
check "package installs without a capability" test $? = 0
check "falls back to set-user-ID root" test "$(mode_of)" = "4755 root:root"
check "and says so" grep -q 'falling back to set-user-ID root' "$work/fallback.log"
check "after setcap's own message" \
    bash -c "grep -A 1 'Failed to set capabilities on file' '$work/fallback.log' | grep -q 'falling back'"
check "set-user-ID command sweeps as nobody" sweeps_as_nobody
dpkg --purge echosweep >/dev/null 2>&1
check "nothing left after the second purge" nothing_left

# An administrator's own mode for the file.
dpkg-statoverride --add root root 0750 "$program" && override=$program
dpkg -i "$package" >"$work/override.log" 2>&1
check "package installs under a statoverride" test $? = 0
check "the override's mode stands" test "$(mode_of)" = "750 root:root"
check "no capability under the override" test -z "$(capability_of)"
dpkg --purge echosweep >/dev/null 2>&1
dpkg-statoverride --remove "$program" && override=
check "nothing left after the third purge" nothing_left

# An administrator's diversion of /usr/bin/echosweep, with a file of their
# own in its place and with none: the packaged file, at its diverted name,
# gets the capability, and the administrator's file nothing.
diverted=/usr/bin/echosweep.distrib
sweeps_diverted_as_nobody() {
    local output
    output=$(printf '198.18.1.1\n198.18.2.1\n' |
        ip netns exec "$net-c" setpriv --reuid=nobody --regid=nogroup --clear-groups "$diverted")
    [ "$(grep -c '^198\.18\.1\.1 ' <<<"$output")" = 1 ] && [ "$(grep -c '^198\.' <<<"$output")" = 1 ]
}
for theirs in "a file of the administrator's" "nothing"; do
    dpkg-divert --quiet --local --rename --divert "$diverted" --add "$program" && diversion=--local
    [ "$theirs" = nothing ] || printf '#!/bin/sh\necho theirs\n' > "$program"
    dpkg -i "$package" >"$work/diverted.log" 2>&1
    check "package installs with $program diverted, $theirs there" test $? = 0
    check "the packaged file, diverted, holds cap_net_raw=p" \
        test "$(getcap "$diverted" | sed 's/^[^ ]* //')" = cap_net_raw=p
    check "and is mode 0755" test "$(stat -c '%a %U:%G' "$diverted")" = "755 root:root"
    if [ "$theirs" = nothing ]; then
        check "nothing is made at $program" test ! -e "$program"
    else
        check "the administrator's file gets no capability" test -z "$(getcap "$program")"
        check "and is left as it was" test "$(cat "$program")" = '#!/bin/sh
echo theirs'
    fi
    check "the diverted command sweeps as nobody" sweeps_diverted_as_nobody
    dpkg --purge echosweep >/dev/null 2>&1
    rm -f "$program"
    dpkg-divert --quiet --local --no-rename --remove "$program" && diversion=
    check "nothing left after the purge under a diversion" nothing_left
done

# An administrator's statoverride under their diversion: dpkg gives the
# packaged file, at its diverted name, the mode of an override listed under
# the package's path, and the postinst then leaves it as it is; one listed
# under the diverted name dpkg never applies to the package's file, which
# gets its capability.
for listed in "$program" "$diverted"; do
    dpkg-divert --quiet --local --rename --divert "$diverted" --add "$program" && diversion=--local
    printf '#!/bin/sh\necho theirs\n' > "$program"
    dpkg-statoverride --add root root 0750 "$listed" && override=$listed
    dpkg -i "$package" >"$work/diverted-override.log" 2>&1
    check "package installs diverted, with a statoverride of $listed" test $? = 0
    if [ "$listed" = "$program" ]; then
        check "the override's mode stands on the diverted file" \
            test "$(stat -c '%a %U:%G' "$diverted")" = "750 root:root"
        check "and it has no capability" test -z "$(getcap "$diverted")"
    else
        check "the diverted file, not restricted by dpkg, holds cap_net_raw=p" \
            test "$(getcap "$diverted" | sed 's/^[^ ]* //')" = cap_net_raw=p
        check "and is mode 0755" test "$(stat -c '%a %U:%G' "$diverted")" = "755 root:root"
        check "the diverted command sweeps as nobody" sweeps_diverted_as_nobody
    fi
    check "the administrator's file gets no capability" test -z "$(getcap "$program")"
    dpkg --purge echosweep >/dev/null 2>&1
    dpkg-statoverride --remove "$listed" && override=
    rm -f "$program"
    dpkg-divert --quiet --local --no-rename --remove "$program" && diversion=
    check "nothing left after the purge under a diversion and an override" nothing_left
done

# A diversion that the package itself holds does not move its own file:
# the file at /usr/bin/echosweep gets the capability, and whatever is at
# the diversion's name is left as it is.
real=/usr/bin/echosweep.real
for there in "nothing" "another file"; do
    dpkg-divert --quiet --package echosweep --rename --divert "$real" --add "$program" &&
        diversion="--package echosweep"
    if [ "$there" != nothing ]; then
        printf '#!/bin/sh\necho other\n' > "$real"
        chmod 644 "$real"
    fi
    dpkg -i "$package" >"$work/own-diversion.log" 2>&1
    check "package installs under its own diversion, $there at $real" test $? = 0
    check "its file, in place, holds cap_net_raw=p" test "$(capability_of)" = cap_net_raw=p
    check "and is mode 0755" test "$(mode_of)" = "755 root:root"
    check "the installed command sweeps as nobody" sweeps_as_nobody
    if [ "$there" = nothing ]; then
        check "nothing is made at $real" test ! -e "$real"
    else
        check "the file at $real gets no capability" test -z "$(getcap "$real")"
        check "and stays mode 0644" test "$(stat -c '%a' "$real")" = 644
    fi
    dpkg --purge echosweep >/dev/null 2>&1
    rm -f "$real"
    dpkg-divert --quiet --package echosweep --no-rename --remove "$program" && diversion=
    check "nothing left after the purge under its own diversion" nothing_left
    check "nor at $real, nor a diversion" test ! -e "$real" -a -z "$(dpkg-divert --list "$program")"
done

if [ $failures != 0 ]; then
    for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done
fi
exit $((failures != 0))
