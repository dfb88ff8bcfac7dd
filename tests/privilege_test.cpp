// The two privileged installs, set-user-ID root and the cap_net_raw file
// capability, started by nobody: the command works, and holds nothing of
// its privilege once it prompts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/command_under_test.h"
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
            const std::string setcap = "setcap cap_net_raw=ep " + program.string();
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
    *out << (form == install::setuid_root ? "set-user-ID root" : "cap_net_raw");
}

class PrivilegedInstall : public ::testing::TestWithParam<install> {};

TEST_P(PrivilegedInstall, HoldsNoPrivilegeAtThePrompt)
{
#ifndef ECHOSWEEP_LINUX_PIECES
    if (GetParam() == install::file_capability)
        GTEST_SKIP() << "a build without the Linux pieces does not clear file capabilities";
#endif
    const privileged_copy copy(GetParam());
    child_process child = spawn_process(started_by_nobody(copy, ""));
    ASSERT_EQ(read_output_line(child, SWEEP_TIMEOUT), PROMPT);
    EXPECT_EQ(status_field(child.pid, "Uid"), NOBODY_IDS);
    EXPECT_EQ(status_field(child.pid, "Gid"), NOBODY_IDS);
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(status_field(child.pid, set), NO_CAPABILITIES) << set;
    expect_confined(child.pid);
    const process_result result = finish_process(child, "", SWEEP_TIMEOUT);
    EXPECT_EQ(result.output, PROMPT + "\n\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
}

TEST_P(PrivilegedInstall, SweepsTheTestNetwork)
{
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

} // namespace
