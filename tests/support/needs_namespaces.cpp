// Linked into each test program whose every test runs the command as root
// in a network namespace of its own. Where a package builder is not root,
// or may make no namespace, the program runs none of its tests: it says
// why in one line and exits 77, which CTest counts as skipped.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void skip(const char* why)
{
    std::printf("skipped: the command's tests need root and network namespaces: %s\n", why);
    std::fflush(stdout);
    std::_Exit(77);
}

// The namespace is tried in a child, which leaves this process's as it is.
int namespace_failure()
{
    const pid_t child = fork();
    if (child < 0)
        return errno;
    if (child == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : errno);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return ECHILD;
    return WEXITSTATUS(status);
}

struct namespaces_environment : testing::Environment {
    void SetUp() override
    {
        if (geteuid() != 0)
            skip("not root");
        if (const int failure = namespace_failure())
            skip((std::string("unshare: ") + std::strerror(failure)).c_str());
    }
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new namespaces_environment);

} // namespace
