#include "command/privilege.h"

#include <array>
#include <cstdint>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

// The running file's own privilege, through its open file: the path the
// command was started by may since lead to another file, /proc/self/exe
// never does. Where it cannot be opened (no /proc), nothing is known.
void read_file_privilege(privilege_state& state)
{
    const int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    struct stat status {};
    if (fstat(file, &status) == 0)
        state.file_setuid_root = (status.st_mode & S_ISUID) != 0 && status.st_uid == 0;
    std::array<unsigned char, XATTR_CAPS_SZ_3> attribute{};
    const ssize_t length =
        fgetxattr(file, "security.capability", attribute.data(), attribute.size());
    if (length > 0)
        state.file_net_raw =
            permits_raw_sockets(std::span(attribute.data(), static_cast<std::size_t>(length)));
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
    if (!state.file_setuid_root && !state.file_net_raw && !state.started_as_root)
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
    return privilege_refusal::not_installed;
}

privilege_state read_privilege_state()
{
    privilege_state state{};
    state.started_as_root = getuid() == 0 || geteuid() == 0;
    read_file_privilege(state);
    // A kernel that cannot tell says -1: neither is known to hold.
    state.bounding_lacks_net_raw = prctl(PR_CAPBSET_READ, CAP_NET_RAW, 0, 0, 0) == 0;
    state.no_new_privs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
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
    case privilege_refusal::not_installed:
        break;
    }
    return missing_privilege_text();
}
