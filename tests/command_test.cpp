// The built command as a process, each run in a fresh network namespace of
// its own with only loopback up.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "failing_call.h"
#include "support/child_process.h"

namespace {

const std::string PROGRAM = ECHOSWEEP_PATH;
const std::string PROMPT = "IP addresses (separated by newlines):\n";
constexpr double TIMEOUT = 10;

spawn_options command(std::vector<std::string> arguments)
{
    spawn_options options;
    options.program = PROGRAM;
    options.arguments = std::move(arguments);
    return options;
}

TEST(Command, WithoutPrivilegeNamesItselfAsStarted)
{
    struct name_case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const name_case cases[] = {
        {{PROGRAM}, PROGRAM + " must be installed suid root\n"},
        {{"echosweep"}, "echosweep must be installed suid root\n"},
        {{"./odd name", "192.0.2.1"}, "./odd name must be installed suid root\n"},
        {{}, "echosweep must be installed suid root\n"},
        {{""}, "echosweep must be installed suid root\n"},
    };
    for (const auto& c : cases) {
        spawn_options options = command(c.arguments);
        options.as_nobody = true;
        const process_result result = run_process(options, "192.0.2.1\n", TIMEOUT);
        EXPECT_EQ(result.errors, c.message);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.status, 1);
    }
}

TEST(Command, EmptyInputGivesPromptAndBlankLine)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"echosweep"},
          std::vector<std::string>{"echosweep", "-h", "--version", "192.0.2.1"}}) {
        const process_result result = run_process(command(arguments), "", TIMEOUT);
        EXPECT_EQ(result.output, PROMPT + "\n") << arguments.size() << " arguments";
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(Command, NoDescriptorForTheSocket)
{
    spawn_options options = command({"echosweep"});
    // An instrumented build must accept the preloaded library, and its leak
    // check cannot run without descriptors.
    options.environment = {std::string("LD_PRELOAD=") + NO_DESCRIPTORS_LEFT_PATH,
                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    const process_result result = run_process(options, "", TIMEOUT);
    EXPECT_EQ(result.errors, "socket: Too many open files\n");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, 1);
}

TEST(Command, FailedSetUpCallEndsTheCommand)
{
    struct failure_case {
        long call;
        int error;
        std::string message;
    };
    const failure_case cases[] = {
        {SYS_setgid, EPERM, "setgid: Operation not permitted\n"},
        {SYS_setuid, EAGAIN, "setuid: Resource temporarily unavailable\n"},
        {SYS_prctl, EINVAL, "prctl: Invalid argument\n"},
        {SYS_capset, EPERM, "capset: Operation not permitted\n"},
        {SYS_bind, EADDRINUSE, "bind: Address already in use\n"},
    };
    for (const auto& c : cases) {
        spawn_options options = command({"echosweep"});
        options.before_exec = [&c] {
            if (!fail_system_call(c.call, c.error))
                _exit(77);
        };
        const process_result result = run_process(options, "127.0.0.1\n", TIMEOUT);
        if (result.status == 77)
            GTEST_SKIP() << "no seccomp filter for this architecture";
        EXPECT_EQ(result.errors, c.message);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.status, 1);
    }
}

} // namespace
