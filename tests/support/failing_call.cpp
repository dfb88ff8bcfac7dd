#include "failing_call.h"

#include "command_under_test.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr unsigned FILTER_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned FILTER_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned FILTER_ARCH = 0;
#endif

// Read once, before any test forks: a child must not open files for it.
const bool COMMAND_IS_OF_THIS_MACHINE = command_is_of_this_machine();

// Installs a filter that lets every call of another architecture through,
// loads the call's number, and goes on with the given instructions.
// Returns what seccomp returns: the listener's descriptor where the flags
// ask for one, else 0; -1 where it failed or there is no filter here.
// Without no_new_privs an exec still gains its file's capabilities, and
// only a caller with CAP_SYS_ADMIN may install the filter.
long install_program(const std::vector<sock_filter>& after_number, unsigned flags,
                     bool no_new_privs)
{
    if (FILTER_ARCH == 0 || !COMMAND_IS_OF_THIS_MACHINE)
        return -1;
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTER_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    filter.insert(filter.end(), after_number.begin(), after_number.end());
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (no_new_privs && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
}

long install(std::initializer_list<sock_filter> after_number, unsigned flags = 0,
             bool no_new_privs = true)
{
    return install_program(after_number, flags, no_new_privs);
}

sock_filter fail_with(int error)
{
    return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xFFFF));
}

bool fail_call(long number, int error, bool no_new_privs)
{
    return install(
               {
                   BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
                   fail_with(error),
                   BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
               },
               0, no_new_privs) == 0;
}

} // namespace

bool fail_system_call(long number, int error)
{
    return fail_call(number, error, true);
}

bool fail_system_call_keeping_file_capabilities(long number, int error)
{
    return fail_call(number, error, false);
}

namespace {

// nobody's identities, with the capabilities the process held kept in its
// permitted set, and CAP_SYS_ADMIN made effective again for installing a
// filter without no_new_privs.
bool become_nobody_keeping_admin()
{
    constexpr uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
        prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(nobody, nobody, nobody) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, sets) != 0)
        return false;
    sets[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective = CAP_TO_MASK(CAP_SYS_ADMIN);
    return syscall(SYS_capset, &header, sets) == 0;
}

} // namespace

bool become_nobody_with_calls_doing_nothing(const std::vector<long>& numbers)
{
    if (!become_nobody_keeping_admin())
        return false;
    std::vector<sock_filter> pretend;
    for (const long number : numbers) {
        pretend.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
        pretend.push_back(fail_with(0));
    }
    pretend.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return install_program(pretend, 0, false) == 0;
}

bool fail_system_call_with(long number, unsigned first_argument, int error)
{
    return install({
               BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 3),
               BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
               BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, first_argument, 0, 1),
               fail_with(error),
               BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
           }) == 0;
}

bool fail_socket_of_family(int family, int error)
{
    return fail_system_call_with(SYS_socket, static_cast<unsigned>(family), error);
}

// The low word of the option's 64-bit argument comes first on the
// little-endian machines that have a filter here.
bool fail_socket_option(int option, int error)
{
    return install({
               BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setsockopt, 0, 3),
               BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
               BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(option), 0, 1),
               fail_with(error),
               BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
           }) == 0;
}

namespace {

constexpr unsigned HELD_DESCRIPTOR = 3;

bool is_held_send(const seccomp_data& data)
{
    return data.args[0] == HELD_DESCRIPTOR;
}

double seconds_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

namespace {

// Puts a new listener where the parent fetches it, kept open across exec.
bool left_for_supervisor(long listener)
{
    return listener >= 0 &&
           dup2(static_cast<int>(listener), NOTIFY_LISTENER_DESCRIPTOR) ==
               NOTIFY_LISTENER_DESCRIPTOR &&
           close(static_cast<int>(listener)) == 0;
}

} // namespace

bool hold_sends_for_supervisor()
{
    const long listener = install(
        {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendmmsg, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendmsg, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendto, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        },
        SECCOMP_FILTER_FLAG_NEW_LISTENER);
    return left_for_supervisor(listener);
}

namespace {

// Answers the held calls of the child until it exits or seconds pass, each
// with the error that answer() gives, or lets it go on where that is 0.
// False where the listener could not be reached.
template <typename answer_for>
bool supervise(pid_t child, double seconds, answer_for answer)
{
    const int process = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (process < 0)
        return false;
    // The child may not have left its listener there yet.
    const double end = seconds_now() + seconds;
    int listener = -1;
    const timespec pause{0, 1'000'000};
    while (listener < 0 && seconds_now() < end) {
        listener =
            static_cast<int>(syscall(SYS_pidfd_getfd, process, NOTIFY_LISTENER_DESCRIPTOR, 0));
        if (listener < 0 && errno == ESRCH)
            break; // gone without one
        if (listener < 0)
            nanosleep(&pause, nullptr);
    }
    close(process);
    if (listener < 0)
        return false;
    while (seconds_now() < end) {
        pollfd wait{listener, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0)
            continue;
        if (wait.revents & POLLHUP)
            break;
        seccomp_notif request{};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
            continue;
        seccomp_notif_resp response{};
        response.id = request.id;
        if (const int error = answer(request.data))
            response.error = -error;
        else
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
    close(listener);
    return true;
}

} // namespace

int fail_first_send(pid_t child, int error, double seconds)
{
    int failed = 0;
    const bool reached = supervise(child, seconds, [&](const seccomp_data& data) {
        if (failed > 0 || !is_held_send(data))
            return 0;
        ++failed;
        return error;
    });
    return reached ? failed : -1;
}

bool hold_stamp_reads_for_supervisor()
{
    const long listener = install(
        {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvmmsg, 0, 2),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MSG_ERRQUEUE, 7, 8),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvmsg, 0, 2),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MSG_ERRQUEUE, 4, 5),
            // musl writes standard output with writev.
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_writev, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        },
        SECCOMP_FILTER_FLAG_NEW_LISTENER);
    return left_for_supervisor(listener);
}

std::string fail_stamp_reads(pid_t child, int error, int failures, double seconds)
{
    std::string calls;
    int failed = 0;
    const bool reached = supervise(child, seconds, [&](const seccomp_data& data) {
        if (data.nr == SYS_write || data.nr == SYS_writev) {
            calls += 'w';
            return 0;
        }
        if (failed == failures) {
            calls += 'e';
            return 0;
        }
        ++failed;
        calls += 'f';
        return error;
    });
    return reached ? calls : "";
}

bool hold_input_reads_for_supervisor()
{
    const long listener = install(
        {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendmmsg, 7, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendmsg, 6, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendto, 5, 0),
            // musl reads its buffered streams with readv.
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_readv, 0, 2),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        },
        SECCOMP_FILTER_FLAG_NEW_LISTENER);
    return left_for_supervisor(listener);
}

std::string fail_input_reads(pid_t child, int error, int passed, double seconds)
{
    std::string calls;
    int reads = 0;
    const bool reached = supervise(child, seconds, [&](const seccomp_data& data) {
        if (data.nr != SYS_read && data.nr != SYS_readv) {
            calls += 's';
            return 0;
        }
        if (reads++ < passed) {
            calls += 'r';
            return 0;
        }
        calls += 'f';
        return error;
    });
    return reached ? calls : "";
}

bool hold_run_calls_for_supervisor(bool sends_and_reads)
{
    // The first five jumps lead to the notification, or with
    // sends_and_reads false to the one before, which allows the call.
    const int to_notify = sends_and_reads ? 9 : 8;
    const auto jump = [to_notify](int from) { return static_cast<std::uint8_t>(to_notify - from); };
    const long listener = install(
        {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendmmsg, jump(0), 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendmsg, jump(1), 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendto, jump(2), 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvmmsg, jump(3), 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvmsg, jump(4), 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_writev, 0, 2),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        },
        SECCOMP_FILTER_FLAG_NEW_LISTENER);
    return left_for_supervisor(listener);
}

int watch_run_calls(pid_t child, std::size_t requests, double hold_seconds,
                    const std::function<void()>& at_write, double seconds)
{
    std::size_t sent = 0;
    int held = 0;
    const bool reached = supervise(child, seconds, [&](const seccomp_data& data) {
        if (data.nr == SYS_write || data.nr == SYS_writev) {
            at_write();
        } else if (data.nr == SYS_sendmmsg) {
            sent += static_cast<std::size_t>(data.args[2]);
        } else if (data.nr == SYS_sendmsg || data.nr == SYS_sendto) {
            ++sent;
        } else if (hold_seconds > 0 && held == 0 && sent >= requests) {
            ++held;
            const auto nanoseconds = static_cast<long long>(hold_seconds * 1e9);
            const timespec pause{static_cast<time_t>(nanoseconds / 1'000'000'000),
                                 static_cast<long>(nanoseconds % 1'000'000'000)};
            nanosleep(&pause, nullptr);
        }
        return 0;
    });
    return reached ? held : -1;
}
