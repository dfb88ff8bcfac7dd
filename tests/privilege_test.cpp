// The two privileged installs, set-user-ID root and the file capability
// cap_net_raw=p (permitted, not effective, so that a container without
// NET_RAW still starts it), started by nobody: the command works, holds
// nothing of its privilege once it prompts, and says what is missing where
// the privilege is not to be had.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/command_under_test.h"
#include "support/failing_call.h"
#include "support/program_copy.h"
#include "support/sweep.h"
#include "support/test_network.h"

namespace {

const std::string PROMPT = "IP addresses (separated by newlines):";
const std::string NOBODY_IDS = "\t65534\t65534\t65534\t65534";
const std::string NO_CAPABILITIES = "\t0000000000000000";

enum class install { setuid_root, file_capability };

// A privileged copy of the command where nobody can reach it.
struct privileged_copy {
    program_copy copy;
    const std::filesystem::path& program = copy.program;

    explicit privileged_copy(install form)
        : copy(command_path(), form == install::setuid_root ? 04755 : 0755)
    {
        if (form == install::file_capability) {
            const std::string setcap = "setcap cap_net_raw=p " + program.string();
            EXPECT_EQ(std::system(setcap.c_str()), 0) << setcap;
        }
    }
};

std::string status_field(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return line.substr(field.size() + 1);
    return "missing";
}

spawn_options started_by_nobody(const privileged_copy& copy, const std::string& network_namespace)
{
    spawn_options options = command_options(copy.program.string(), network_namespace);
    options.arguments = {copy.program.string()};
    options.as_nobody = true;
    return options;
}

// Only the Linux pieces make a permitted capability effective: without
// them a copy whose capability is not effective opens no raw socket.
#ifdef ECHOSWEEP_LINUX_PIECES
constexpr bool RAISES_CAPABILITIES = true;
#else
constexpr bool RAISES_CAPABILITIES = false;
#endif

bool opens_raw_sockets(install form)
{
    return RAISES_CAPABILITIES || form == install::setuid_root;
}

const char* const CANNOT_RAISE = "a build without the Linux pieces cannot raise cap_net_raw "
                                 "from the permitted set into the effective one";

// Why the command runs without its system-call filter, or null where it
// confines itself.
const char* unconfined_because()
{
#if !defined(ECHOSWEEP_LINUX_PIECES)
    return "a build without the Linux pieces has no system-call filter";
#elif defined(ECHOSWEEP_SANITIZED)
    return "the sanitizer build runs unconfined: its runtime makes calls no filter allows";
#else
    return nullptr;
#endif
}

// Waiting at its prompt, the command is already under its system-call
// filter, for good.
void expect_confined(pid_t pid)
{
#if defined(ECHOSWEEP_LINUX_PIECES) && !defined(ECHOSWEEP_SANITIZED)
    EXPECT_EQ(status_field(pid, "Seccomp"), "\t2");
    EXPECT_EQ(status_field(pid, "NoNewPrivs"), "\t1");
#else
    (void)pid;
#endif
}

TEST(Confinement, RootIsConfinedAtThePrompt)
{
    child_process child = spawn_process(command_options(command_path(), ""));
    ASSERT_EQ(read_output_line(child, SWEEP_TIMEOUT), PROMPT);
    expect_confined(child.pid);
    const process_result result = finish_process(child, "127.0.0.1\n", SWEEP_TIMEOUT);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
}

void PrintTo(install form, std::ostream* out)
{
    *out << (form == install::setuid_root ? "set-user-ID root" : "cap_net_raw=p");
}

class PrivilegedInstall : public ::testing::TestWithParam<install> {};

// Started by nobody, the copy at its prompt (its input a pipe still open),
// with /proc/PID/status read from outside: the given check, then an empty
// list to end it.
void at_the_prompt(install form, void (*check)(pid_t))
{
    const privileged_copy copy(form);
    child_process child = spawn_process(started_by_nobody(copy, ""));
    ASSERT_EQ(read_output_line(child, SWEEP_TIMEOUT), PROMPT);
    check(child.pid);
    const process_result result = finish_process(child, "", SWEEP_TIMEOUT);
    EXPECT_EQ(result.output, PROMPT + "\n\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
}

TEST_P(PrivilegedInstall, HoldsNoPrivilegeAtThePrompt)
{
    if (!opens_raw_sockets(GetParam()))
        GTEST_SKIP() << CANNOT_RAISE;
    at_the_prompt(GetParam(), [](pid_t pid) {
        EXPECT_EQ(status_field(pid, "Uid"), NOBODY_IDS);
        EXPECT_EQ(status_field(pid, "Gid"), NOBODY_IDS);
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
            EXPECT_EQ(status_field(pid, set), NO_CAPABILITIES) << set;
    });
}

TEST_P(PrivilegedInstall, IsConfinedAtThePrompt)
{
    if (!opens_raw_sockets(GetParam()))
        GTEST_SKIP() << CANNOT_RAISE;
    if (const char* reason = unconfined_because())
        GTEST_SKIP() << reason;
    at_the_prompt(GetParam(), expect_confined);
}

// As in a container that drops NET_RAW (docker run --cap-drop NET_RAW,
// Kubernetes' drop: [ALL]): the kernel still starts either install, which
// then cannot open its sockets and says so itself.
TEST_P(PrivilegedInstall, WithoutNetRawInTheBoundingSetSaysWhatIsMissing)
{
    const privileged_copy copy(GetParam());
    spawn_options options = started_by_nobody(copy, "");
    options.before_exec = [] {
        if (prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0)
            _exit(125);
    };
    const process_result result = run_process(options, "192.0.2.1\n", SWEEP_TIMEOUT);
    EXPECT_EQ(result.errors, copy.program.string() + " must be installed suid root\n");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, 1);
}

TEST_P(PrivilegedInstall, SweepsTheTestNetwork)
{
    if (!opens_raw_sockets(GetParam()))
        GTEST_SKIP() << CANNOT_RAISE;
    const privileged_copy copy(GetParam());
    const sweep result = run_sweep({"198.18.1.30", "198.18.2.30", "198.18.1.31"},
                                   started_by_nobody(copy, test_namespace('c')));
    EXPECT_EQ(result.times.size(), 2u);
    EXPECT_EQ(result.times.count("198.18.1.30"), 1u);
    EXPECT_EQ(result.times.count("198.18.1.31"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Forms, PrivilegedInstall,
                         ::testing::Values(install::setuid_root, install::file_capability),
                         [](const auto& info) {
                             return info.param == install::setuid_root ? "SetuidRoot"
                                                                       : "FileCapability";
                         });

// Where the capability's sets cannot even be read, nothing is raised: the
// sockets' open fails as without the capability, and says so.
TEST(FileCapability, UnreadableSetsSayWhatIsMissing)
{
    const privileged_copy copy(install::file_capability);
    for (const int error : {EPERM, ENOSYS}) {
        spawn_options options = started_by_nobody(copy, "");
        options.before_exec = [error] {
            if (!fail_system_call_keeping_file_capabilities(SYS_capget, error))
                _exit(77);
        };
        const process_result result = run_process(options, "192.0.2.1\n", SWEEP_TIMEOUT);
        if (result.status == 77)
            GTEST_SKIP() << "the tests' seccomp filters do not reach the command's architecture";
        EXPECT_EQ(result.errors, copy.program.string() + " must be installed suid root\n")
            << "capget failing with errno " << error;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.status, 1);
    }
}

} // namespace
