#include "command/confinement.h"

#include <array>
#include <cerrno>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "command/system_call_filter.h"
#include "prober/classic_bpf_linux.h"

namespace {

#if defined(__x86_64__)
constexpr const architecture& HOST = X86_64;
#elif defined(__aarch64__)
constexpr const architecture& HOST = AARCH64;
#else
#error "no system-call table for this architecture: add one beside X86_64 and AARCH64"
#endif

} // namespace

privilege_drop confine(const probe_sockets& sockets)
{
    const system_call_filter filter = build_system_call_filter(HOST, sockets);
    std::array<sock_filter, MAX_SYSTEM_CALL_FILTER_LENGTH> program;
    const sock_fprog installed =
        as_kernel_program(std::span(filter.program.data(), filter.length), program);
    // A kernel without the means refuses with EINVAL (no PR_SET_NO_NEW_PRIVS
    // before Linux 3.5, no filter mode where seccomp was left out) or ENOSYS
    // (no seccomp call); the run then goes on as on a system without them.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno == EINVAL ? privilege_drop{nullptr, 0} : privilege_drop{"prctl", errno};
    // The C library has no wrapper for seccomp everywhere.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &installed) != 0 && errno != EINVAL &&
        errno != ENOSYS)
        return {"seccomp", errno};
    return {nullptr, 0};
}
