#include "command/privilege.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "command/privilege_linux.h"
#include "prober/socket_calls.h"

namespace {

std::uint32_t little_endian_word(std::span<const unsigned char> bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// The file capability of the running file, open as file, through its
// /proc link: getxattr takes a path, and fgetxattr refuses an O_PATH
// descriptor. False where it is unknown; a file with no attribute, or on
// a file system without them, holds none.
bool read_file_capability(int file, privilege_state& state)
{
    std::array<char, 32> path{};
    const int length = std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", file);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size())
        return false;
    std::array<unsigned char, XATTR_CAPS_SZ_3> attribute{};
    const ssize_t read =
        getxattr(path.data(), "security.capability", attribute.data(), attribute.size());
    if (read < 0)
        // ERANGE: longer than any revision the kernel writes, so none it honours.
        return errno == ENODATA || errno == ENOTSUP || errno == ERANGE;
    state.file_net_raw =
        permits_raw_sockets(std::span(attribute.data(), static_cast<std::size_t>(read)));
    return true;
}

// The running file's own privilege, through its open file: the path the
// command was started by may since lead to another file, /proc/self/exe
// never does. O_PATH, since an execute-only install (0711) may not be
// opened for reading by the user who runs it. Where it cannot be opened
// (no /proc), nothing is known of it, nor of its mount.
void read_file_privilege(privilege_state& state)
{
    state.file_unread = true;
    const int file = open("/proc/self/exe", O_PATH | O_CLOEXEC);
    if (file < 0)
        return;
    struct stat status {};
    if (fstat(file, &status) == 0) {
        state.file_setuid_root = (status.st_mode & S_ISUID) != 0 && status.st_uid == 0;
        state.file_unread = !read_file_capability(file, state);
    }
    struct statvfs mount {};
    if (fstatvfs(file, &mount) == 0)
        state.mount_nosuid = (mount.f_flag & ST_NOSUID) != 0;
    close(file);
}

} // namespace

bool permits_raw_sockets(std::span<const unsigned char> attribute)
{
    if (attribute.size() < sizeof(std::uint32_t))
        return false;
    const std::uint32_t revision = little_endian_word(attribute, 0) & VFS_CAP_REVISION_MASK;
    const bool known = (revision == VFS_CAP_REVISION_2 && attribute.size() == XATTR_CAPS_SZ_2) ||
                       (revision == VFS_CAP_REVISION_3 && attribute.size() == XATTR_CAPS_SZ_3);
    if (!known)
        return false;
    // After the word of revision and flags, the permitted and inheritable
    // words of capabilities 0 to 31, then of 32 to 63.
    const std::uint32_t permitted = little_endian_word(attribute, 4);
    return (permitted & CAP_TO_MASK(CAP_NET_RAW)) != 0;
}

privilege_refusal refusal_cause(const privilege_state& state)
{
    if (!state.file_unread && !state.file_setuid_root && !state.file_net_raw &&
        !state.started_as_root)
        return privilege_refusal::not_installed;
    // Neither set-user-ID root nor a file capability nor root itself gets
    // a capability that the bounding set lacks.
    if (state.bounding_lacks_net_raw)
        return privilege_refusal::bounding_set;
    // Under no_new_privs an exec gains nothing: the file's set-user-ID bit
    // and capability are ignored, and root does not get back a capability
    // that it had given up.
    if (state.no_new_privs)
        return privilege_refusal::no_new_privs;
    // A user's start has only the file's privilege, which a nosuid mount
    // ignores, its set-user-ID bit and its capability alike.
    if (!state.started_as_root && state.mount_nosuid &&
        (state.file_setuid_root || state.file_net_raw))
        return privilege_refusal::nosuid_mount;
    // Root's start, set-user-ID root's included, has root's privilege,
    // which SECBIT_NOROOT withholds at every exec.
    if (state.started_as_root && state.root_gains_nothing)
        return privilege_refusal::no_root_privilege;
    return privilege_refusal::not_installed;
}

privilege_state read_privilege_state()
{
    privilege_state state{};
    state.started_as_root = getuid() == 0 || geteuid() == 0;
    read_file_privilege(state);
    // prctl needs no /proc. A kernel that cannot tell says -1: none is
    // known to hold.
    state.bounding_lacks_net_raw = prctl(PR_CAPBSET_READ, CAP_NET_RAW, 0, 0, 0) == 0;
    state.no_new_privs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
    const int secure_bits = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    state.root_gains_nothing = secure_bits > 0 && (secure_bits & SECBIT_NOROOT) != 0;
    return state;
}

const char* refused_privilege_text(const privilege_state& state)
{
    switch (refusal_cause(state)) {
    case privilege_refusal::bounding_set:
        return " cannot open raw sockets: NET_RAW is not in the bounding set"
               " (a container needs --cap-add NET_RAW)";
    case privilege_refusal::no_new_privs:
        return " cannot open raw sockets: no_new_privs is set, and the file's privilege is"
               " ignored under it (no-new-privileges, allowPrivilegeEscalation: false)";
    case privilege_refusal::nosuid_mount:
        return " cannot open raw sockets: the file system is mounted nosuid, and the file's"
               " privilege is ignored on it";
    case privilege_refusal::no_root_privilege:
        return " cannot open raw sockets: SECBIT_NOROOT is set, and root gains no capability"
               " under it";
    case privilege_refusal::not_installed:
        break;
    }
    return missing_privilege_text();
}
