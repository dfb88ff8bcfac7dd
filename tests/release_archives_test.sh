#!/usr/bin/env bash
# The release archives, the image archives among them, come out byte for
# byte the same from two copies of the tree in different paths, with
# different TMPDIR, umask and TZ; hold what they should (an image, the
# executable of its architecture's archive, marked cap_net_raw=p); leak
# neither copy's path; and an interrupted run leaves no archive that is not
# whole under its final name.
#   release_archives_test.sh SOURCE_DIR WORK_DIR [TARGET...]
# The targets are one of each toolchain shipped and both images unless
# given. WORK_DIR (inside the build folder) holds the two copies and their
# archives.
set -uo pipefail
source_dir=$(realpath "$1")
root=$(realpath -m "$2")
shift 2
targets=(x86_64-linux-gnu aarch64-linux-gnu x86_64-windows image-linux-amd64 image-linux-arm64)
[ $# = 0 ] || targets=("$@")
# An image's archive needs its architecture's, which the run makes too.
declare -A image_of=([image-linux-amd64]=x86_64-linux-gnu [image-linux-arm64]=aarch64-linux-gnu)
archives=() images=()
for target in "${targets[@]}"; do
    case "$target" in
        image-*) images+=("$target") ;;
        *) archives+=("$target") ;;
    esac
done
for target in "${images[@]}"; do
    case " ${archives[*]} " in
        *" ${image_of[$target]} "*) ;;
        *) archives+=("${image_of[$target]}") ;;
    esac
done
source "$(dirname "$0")/support/checks.sh"
"$source_dir/scripts/prerequisites" git tar gzip zip unzip binutils coreutils util-linux \
    binutils-aarch64-linux-gnu binutils-mingw-w64-x86-64 libcap2-bin >/dev/null || exit 1

# Both copies take the files git knows of as they are now, committed or
# not, and the last commit's time.
epoch=$(git -C "$source_dir" log -1 --format=%ct)
copy_tree() { # destination
    rm -rf "$1" && mkdir -p "$1" &&
        (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
             while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
             tar --null -T - -cf -) | tar -C "$1" -xf -
}
one=$root/one/echosweep
two=$root/a-second-copy-elsewhere/tree
rm -rf "$root"
copy_tree "$one" && (umask 077 && copy_tree "$two") || { echo "FAILED: copying the tree"; exit 1; }
mkdir -p "$root/tmp-one" "$root/tmp-two"

started=$SECONDS
(umask 022 && cd / && TZ=UTC TMPDIR=$root/tmp-one SOURCE_DATE_EPOCH=$epoch \
    "$one/scripts/release" "$root/out-one" "${targets[@]}") >"$root/one.log" 2>&1 &
(umask 077 && cd "$root" && TZ=Pacific/Kiritimati TMPDIR=$root/tmp-two SOURCE_DATE_EPOCH=$epoch \
    "$two/scripts/release" "$root/out-two" "${targets[@]}") >"$root/two.log" 2>&1 &
wait
echo "two release runs of ${targets[*]}, side by side: $((SECONDS - started)) s"
cat "$root/one.log"

check "the first run made its SHA256SUMS" test -s "$root/out-one/SHA256SUMS"
check "the second run made its SHA256SUMS" test -s "$root/out-two/SHA256SUMS"
same_sums() {
    cmp -s "$root/out-one/SHA256SUMS" "$root/out-two/SHA256SUMS" && return
    diff "$root/out-one/SHA256SUMS" "$root/out-two/SHA256SUMS"
    return 1
}
check "both runs give the same SHA256SUMS" same_sums
check "every archive and debug file checks against SHA256SUMS" \
    bash -c "cd '$root/out-two' && sha256sum --quiet -c SHA256SUMS"
listed() { # count of the files SHA256SUMS names
    [ "$(wc -l < "$root/out-one/SHA256SUMS")" = $((2 * ${#archives[@]} + ${#images[@]})) ]
}
check "SHA256SUMS names an archive and a debug file for each of ${#archives[@]} targets, and ${#images[@]} images" \
    listed
sed -n 's/^\([0-9a-f]*\)  \(.*\.oci\.tar\)$/image archive \2: sha256 \1/p' "$root/out-one/SHA256SUMS"

# What each archive holds, and that neither copy's path is in anything made.
unpacked=$root/unpacked
mkdir -p "$unpacked"
for archive in "$root"/out-one/*.tar.gz "$root"/out-one/*.zip; do
    case "$archive" in
        *.zip) unzip -q -o "$archive" -d "$unpacked" ;;
        *) tar -xzf "$archive" -C "$unpacked" ;;
    esac
done
holds() { # target
    local name dir exe=echosweep tools=$1-
    name=$(basename "$root"/out-one/echosweep-*-"$1".debug .debug)
    dir=$unpacked/$name
    case "$1" in
        x86_64-linux-gnu) tools= ;;
        x86_64-windows) exe=echosweep.exe tools=x86_64-w64-mingw32- ;;
    esac
    local file
    for file in "$exe" echosweep.8 README.md LICENSE; do
        [ -s "$dir/$file" ] || { echo "no $file in $name"; return 1; }
    done
    ls "$dir"/licenses/*.copyright >/dev/null || { echo "no licence texts in $name"; return 1; }
    grep -q 'RUNTIME LIBRARY EXCEPTION' "$dir"/licenses/*.copyright ||
        { echo "no GCC runtime library exception in $name"; return 1; }
    case "$1" in
        *-windows) grep -q '^| mingw-w64-x86-64-dev ' "$dir/README.md" ;;
        *) grep -Eq '^The C library is GNU libc \(glibc\) [0-9.]+-[^ ]+, Debian' "$dir/README.md" &&
               grep -q 'apt-get source glibc=' "$dir/README.md" ;;
    esac || { echo "$name's README does not name its C library and its source"; return 1; }
    # Read whole, not piped into grep -q, whose early exit would leave
    # objdump a broken pipe that pipefail counts as a failure.
    grep -q ' \.debug_info ' <<<"$("${tools}objdump" -h "$dir/$exe")" &&
        { echo "$exe in $name is not stripped"; return 1; }
    grep -q ' \.debug_info ' <<<"$("${tools}objdump" -h "$root/out-one/$name.debug")" ||
        { echo "$name.debug holds no debug information"; return 1; }
    "${tools}objcopy" --dump-section .gnu_debuglink="$root/$1.link" "$dir/$exe" "$root/$1.scratch" &&
        tr -d '\0' < "$root/$1.link" | grep -aq "^$name\.debug" ||
        { echo "$exe in $name does not name $name.debug"; return 1; }
    case "$1" in
        x86_64-linux-gnu) grep -q '^Tested: the whole test suite runs its end-to-end tests' "$dir/README.md" ;;
        aarch64-linux-gnu) grep -q "^Tested: the test suite runs this executable on Debian 12's arm64 kernel" \
                               "$dir/README.md" ;;
        x86_64-windows) grep -q "^Tested: the test suite runs this executable's end-to-end checks under Wine" \
                            "$dir/README.md" ;;
        *) grep -q '^Tested: ' "$dir/README.md" ;;
    esac || { echo "$name's README does not say how it is tested"; return 1; }
}
for target in "${archives[@]}"; do
    check "the $target archive holds what it should" holds "$target"
done
# An image archive is an OCI layout: an index, a manifest and a
# configuration in JSON, and one layer, a gzip tar, read here with tar.
image_holds() { # image target
    local arch=${1#image-linux-} dir=$root/image-$1 blob layer= config=
    local name
    name=$(basename "$root"/out-one/echosweep-*-"${image_of[$1]}".debug .debug)
    mkdir -p "$dir/layout" "$dir/root"
    tar -xf "$root/out-one/${name%-"${image_of[$1]}"}-linux-$arch.oci.tar" -C "$dir/layout" || return
    for blob in "$dir"/layout/blobs/sha256/*; do
        if gzip -t "$blob" 2>/dev/null; then
            layer=$blob
        elif grep -q '"rootfs"' "$blob"; then
            config=$blob
        fi
    done
    [ -n "$layer" ] && [ -n "$config" ] || { echo "no layer or no configuration in the $arch image"; return 1; }
    grep -q "\"architecture\":\"$arch\",\"os\":\"linux\"" "$config" &&
        grep -q '"User":"65534:65534"' "$config" ||
        { echo "the $arch image's configuration: $(cat "$config")"; return 1; }
    tar --xattrs --xattrs-include=security.capability -xzf "$layer" -C "$dir/root" || return
    cmp "$dir/root/usr/bin/echosweep" "$unpacked/$name/echosweep" ||
        { echo "the $arch image's executable is not the $name archive's"; return 1; }
    [ "$(getcap "$dir/root/usr/bin/echosweep")" = "$dir/root/usr/bin/echosweep cap_net_raw=p" ] ||
        { echo "the $arch image's executable is not marked cap_net_raw=p"; return 1; }
    [ -z "$(find "$dir/root" ! -type d ! -path '*/usr/share/doc/echosweep/*' ! -path '*/usr/bin/echosweep')" ] ||
        { echo "the $arch image holds more than the command and its licence texts"; return 1; }
}
for target in "${images[@]}"; do
    check "the $target archive holds the ${image_of[$target]} executable, marked, and its licences alone" \
        image_holds "$target"
done
check "a target only built says so in its README" \
    grep -q '^ *\*) echo "this executable is only built, never run by the test suite."' "$source_dir/scripts/release"
no_path_leaks() {
    local leaks
    leaks=$(grep -rlaF -e "$one" -e "$two" -e "$root/tmp-" "$root/out-one" "$root/out-two" "$unpacked")
    [ -z "$leaks" ] || { echo "a copy's path in: $leaks"; return 1; }
}
check "no file made holds either copy's path or TMPDIR" no_path_leaks
check "the run says which targets are not shipped, and why" \
    grep -q '^release: the Zig-built targets (.*) are not shipped until every licence in them is known and carried$' \
    "$root/one.log"

# A second run into the same folder, ended as soon as it has packed its
# first archive: whatever lies under a final name is whole, which since
# the runs give the same bytes means listed in the other run's sums.
setsid bash -c "SOURCE_DATE_EPOCH=$epoch exec '$one/scripts/release' '$root/out-one' ${targets[*]}" \
    >"$root/interrupted.log" 2>&1 &
run=$!
for _ in $(seq 600); do
    ls "$root"/out-one/.release-*/*.tar.gz >/dev/null 2>&1 && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
kill -TERM -- "-$run" 2>/dev/null
wait "$run"
whole() {
    local file
    ls -A "$root/out-one" | grep '^\.' && { echo "a temporary file is left"; return 1; }
    for file in "$root"/out-one/*; do
        grep -q " $(basename "$file")\$" "$root/out-two/SHA256SUMS" || [ "$(basename "$file")" = SHA256SUMS ] ||
            { echo "unknown: $file"; return 1; }
        [ "$(basename "$file")" = SHA256SUMS ] && continue
        grep " $(basename "$file")\$" "$root/out-two/SHA256SUMS" | (cd "$root/out-one" && sha256sum --quiet -c) ||
            return 1
    done
}
check "an interrupted run leaves only whole files under their final names" whole

[ "$failures" = 0 ] || { echo "release archives: $failures failed"; exit 1; }
echo "release archives: all passed"
