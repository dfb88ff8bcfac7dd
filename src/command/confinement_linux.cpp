#include "command/confinement.h"

#include <array>
#include <cerrno>
#include <cstdint>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "command/system_call_filter.h"
#include "prober/classic_bpf_linux.h"

privilege_drop confine(const probe_sockets& sockets)
{
    // An architecture with no table runs unconfined, as an old kernel does.
    if (!HOST_HAS_TABLE)
        return {nullptr, 0};
    const system_call_filter filter = build_system_call_filter(HOST_ARCHITECTURE, sockets);
    std::array<sock_filter, MAX_SYSTEM_CALL_FILTER_LENGTH> program;
    const sock_fprog installed =
        as_kernel_program(std::span(filter.program.data(), filter.length), program);
    // Before Linux 3.5 there is no PR_SET_NO_NEW_PRIVS, and no seccomp
    // filter either.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno == EINVAL ? privilege_drop{nullptr, 0} : privilege_drop{"prctl", errno};
    // A kernel that cannot kill the whole process on a forbidden call
    // (before Linux 4.14, or one without seccomp) says so here, and the run
    // goes on unconfined. One that can must take the filter: it gives
    // EINVAL for a filter it rejects too, which must never pass for a
    // kernel without the means. The C library has no wrapper for seccomp
    // everywhere.
    std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0)
        return errno == EINVAL || errno == ENOSYS ? privilege_drop{nullptr, 0}
                                                  : privilege_drop{"seccomp", errno};
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &installed) != 0)
        return {"seccomp", errno};
    return {nullptr, 0};
}
