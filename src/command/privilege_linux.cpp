#include "command/privilege.h"

#include <cerrno>
#include <cstdint>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "command/privilege_linux.h"

namespace {

// Empties the effective, permitted and inheritable sets. The C library has
// no wrapper for capset, and the kernel's call needs no other library.
int clear_capability_sets()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return static_cast<int>(syscall(SYS_capset, &header, none));
}

} // namespace

std::optional<capability_data> with_raw_sockets_effective(const capability_data& current)
{
    constexpr unsigned word = CAP_TO_INDEX(CAP_NET_RAW);
    constexpr std::uint32_t bit = CAP_TO_MASK(CAP_NET_RAW);
    if ((current[word].permitted & bit) == 0 || (current[word].effective & bit) != 0)
        return std::nullopt;
    capability_data raised = current;
    raised[word].effective |= bit;
    return raised;
}

// A file capability of cap_net_raw=p starts the process with the
// capability permitted but not effective: a file whose capability is
// effective at exec is refused outright where the bounding set lacks it,
// as in a container that drops NET_RAW, and the command would never get
// to say what is missing. Nothing here can fail the run: without the
// capability the sockets' open says so.
void raise_socket_privilege()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    capability_data current{};
    if (syscall(SYS_capget, &header, current.data()) != 0)
        return;
    if (const std::optional<capability_data> raised = with_raw_sockets_effective(current))
        syscall(SYS_capset, &header, raised->data());
}

privilege_drop clear_capabilities()
{
    // A kernel before 4.3 has no ambient set to clear and says EINVAL.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return {"prctl", errno};
    if (clear_capability_sets() != 0)
        return {"capset", errno};
    return {nullptr, 0};
}
