#include "command/privilege.h"

#include <cerrno>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

privilege_drop clear_capabilities()
{
    // A kernel before 4.3 has no ambient set to clear and says EINVAL.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return {"prctl", errno};
    if (clear_capability_sets() != 0)
        return {"capset", errno};
    return {nullptr, 0};
}
