// The two privileged installs, set-user-ID root and the file capability
// cap_net_raw=p (permitted, not effective, so that a container without
// NET_RAW still starts it), started by nobody: the command works, holds
// nothing of its privilege once it prompts, also where the bounding set
// lacks what a set-user-ID drop would need, and says what took the
// privilege away where it is not to be had.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/mount.h>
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

// The execute-only forms (0711) are those a user may run but not read.
enum class install {
    setuid_root,
    file_capability,
    setuid_setgid_root,
    plain,
    setuid_root_execute_only,
    file_capability_execute_only
};

mode_t mode_of(install form)
{
    switch (form) {
    case install::setuid_root:
        return 04755;
    case install::setuid_setgid_root:
        return 06755;
    case install::setuid_root_execute_only:
        return 04711;
    case install::file_capability_execute_only:
        return 0711;
    case install::file_capability:
    case install::plain:
        break;
    }
    return 0755;
}

bool holds_file_capability(install form)
{
    return form == install::file_capability || form == install::file_capability_execute_only;
}

// A copy of the command, privileged or not, where nobody can reach it.
struct privileged_copy {
    program_copy copy;
    const std::filesystem::path& program = copy.program;

    explicit privileged_copy(install form) : copy(command_path(), mode_of(form))
    {
        if (holds_file_capability(form)) {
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

// Two hosts of the test network answer, the third stays silent.
const std::vector<std::string> SWEPT = {"198.18.1.30", "198.18.2.30", "198.18.1.31"};

void expect_swept(const sweep& result)
{
    EXPECT_EQ(result.times.size(), 2u);
    EXPECT_EQ(result.times.count("198.18.1.30"), 1u);
    EXPECT_EQ(result.times.count("198.18.1.31"), 1u);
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

TEST_P(PrivilegedInstall, SweepsTheTestNetwork)
{
    if (!opens_raw_sockets(GetParam()))
        GTEST_SKIP() << CANNOT_RAISE;
    const privileged_copy copy(GetParam());
    expect_swept(run_sweep(SWEPT, started_by_nobody(copy, test_namespace('c'))));
}

// A standard descriptor closed by the caller of a privileged start, which
// the C library fills with a stand-in of its own: the run is the same as a
// plain one's, where the command itself opens a closed one on /dev/null.
TEST_P(PrivilegedInstall, ClosedStandardStreamsAsInAPlainRun)
{
    if (!opens_raw_sockets(GetParam()))
        GTEST_SKIP() << CANNOT_RAISE;
#ifndef ECHOSWEEP_LINUX_PIECES
    GTEST_SKIP() << "a build without the Linux pieces does not tell the C library's stand-in "
                    "for a closed descriptor";
#endif
    struct closed_case {
        const char* name;
        int descriptor;
        std::string input;
        std::string output;
        int write_error; // if not 0, the one line on standard error
        int status;
    };
    const closed_case cases[] = {
        {"standard input closed", 0, "", PROMPT + "\n\n", 0, 0},
        {"standard output closed", 1, "127.0.0.1\n", "", EBADF, 1},
        {"standard error closed", 2, "", PROMPT + "\n\n", 0, 0},
    };
    const privileged_copy copy(GetParam());
    for (const auto& c : cases) {
        spawn_options options = started_by_nobody(copy, "");
        const int descriptor = c.descriptor;
        options.before_exec = [descriptor] { close(descriptor); };
        const process_result result = run_process(options, c.input, SWEEP_TIMEOUT);
        EXPECT_EQ(result.output, c.output) << c.name;
        if (c.write_error != 0)
            EXPECT_TRUE(is_failure_line(result.errors, "write", c.write_error))
                << c.name << ": " << result.errors;
        else
            EXPECT_EQ(result.errors, "") << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PrivilegedInstall,
                         ::testing::Values(install::setuid_root, install::file_capability),
                         [](const auto& info) {
                             return info.param == install::setuid_root ? "SetuidRoot"
                                                                       : "FileCapability";
                         });

// What a test leaves of the bounding set before the command is executed,
// as containers give it: --cap-drop SETUID, --cap-drop SETGID, and
// --cap-drop ALL --cap-add NET_RAW.
enum class bounding_set { without_setuid, without_setgid, net_raw_alone };

bool kept_in(bounding_set kept, int capability)
{
    switch (kept) {
    case bounding_set::without_setuid:
        return capability != CAP_SETUID;
    case bounding_set::without_setgid:
        return capability != CAP_SETGID;
    case bounding_set::net_raw_alone:
        break;
    }
    return capability == CAP_NET_RAW;
}

// In the child, as root: a capability the kernel does not have is EINVAL.
void reduce_bounding_set(bounding_set kept)
{
    for (int capability = 0; capability < 64; ++capability)
        if (!kept_in(kept, capability) && prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 &&
            errno != EINVAL)
            _exit(125);
}

// Without CAP_SETUID a set-user-ID root process may still make its
// effective identity the real one, but setuid then leaves root the saved
// one, to come back to; without CAP_SETGID the same holds for a
// set-group-ID root group. At the prompt every identity is nobody's, and
// the sweep works.
TEST(ReducedBoundingSet, EveryIdentityIsTheCallersAtThePrompt)
{
    struct reduced_case {
        const char* name;
        install form;
        bounding_set kept;
    };
    const reduced_case cases[] = {
        {"set-user-ID root, without CAP_SETUID", install::setuid_root,
         bounding_set::without_setuid},
        {"set-user-ID and set-group-ID root, without CAP_SETUID", install::setuid_setgid_root,
         bounding_set::without_setuid},
        {"set-user-ID root, without CAP_SETGID", install::setuid_root,
         bounding_set::without_setgid},
        {"set-user-ID and set-group-ID root, without CAP_SETGID", install::setuid_setgid_root,
         bounding_set::without_setgid},
        {"set-user-ID root, NET_RAW alone", install::setuid_root, bounding_set::net_raw_alone},
        {"set-user-ID and set-group-ID root, NET_RAW alone", install::setuid_setgid_root,
         bounding_set::net_raw_alone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const privileged_copy copy(c.form);
        spawn_options options = started_by_nobody(copy, test_namespace('c'));
        const bounding_set kept = c.kept;
        options.before_exec = [kept] { reduce_bounding_set(kept); };
        child_process child = spawn_process(options);
        ASSERT_EQ(read_output_line(child, SWEEP_TIMEOUT), PROMPT);
        EXPECT_EQ(status_field(child.pid, "Uid"), NOBODY_IDS);
        EXPECT_EQ(status_field(child.pid, "Gid"), NOBODY_IDS);
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
            EXPECT_EQ(status_field(child.pid, set), NO_CAPABILITIES) << set;
        expect_confined(child.pid);
        expect_swept(parse_sweep(finish_process(child, as_input(SWEPT), SWEEP_TIMEOUT)));
    }
}

// A call that should set every identity claims success and does nothing:
// read back, the identity left behind ends the command before its prompt,
// under the call that should have set it.
TEST(IdentityReadBack, AnIdentityLeftBehindEndsTheCommand)
{
    struct left_case {
        const char* name;
        install form;
        std::vector<long> calls;
        const char* named;
    };
    const left_case cases[] = {
        {"root left as a user identity",
         install::setuid_root,
         {SYS_setresuid, SYS_setreuid, SYS_setuid},
         "setuid"},
        {"root's group left as a group identity",
         install::setuid_setgid_root,
         {SYS_setresgid, SYS_setregid, SYS_setgid},
         "setgid"},
    };
    for (const auto& c : cases) {
        const privileged_copy copy(c.form);
        spawn_options options = command_options(copy.program.string(), "");
        options.arguments = {copy.program.string()};
        // The leak check's tracer may not attach to a process whose group
        // identities are mixed, and would fail the sanitizer build's exit.
        options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        const std::vector<long> calls = c.calls;
        options.before_exec = [calls] {
            if (!become_nobody_with_calls_doing_nothing(calls))
                _exit(77);
        };
        const process_result result = run_process(options, "", SWEEP_TIMEOUT);
        if (result.status == 77)
            GTEST_SKIP() << "the tests' seccomp filters do not reach the command's architecture";
        EXPECT_TRUE(is_failure_line(result.errors, c.named, EPERM)) << c.name;
        EXPECT_EQ(result.output, "") << c.name;
        EXPECT_EQ(result.status, 1) << c.name;
    }
}

// What took the privilege away, as the command names it on Linux: the
// bounding set (a container without NET_RAW), no_new_privs (Docker's and
// Podman's no-new-privileges, Kubernetes' allowPrivilegeEscalation:
// false), a nosuid mount, or SECBIT_NOROOT. Elsewhere, and for a file that
// holds no privilege started by another user than root, the words callers
// match stay as ever.
enum class refusal { not_installed, bounding_set, no_new_privs, nosuid_mount, no_root };

#ifdef ECHOSWEEP_LINUX_PIECES
constexpr bool NAMES_THE_CAUSE = true;
#else
constexpr bool NAMES_THE_CAUSE = false;
#endif

std::string refusal_line(const std::string& name, refusal cause)
{
    switch (NAMES_THE_CAUSE ? cause : refusal::not_installed) {
    case refusal::bounding_set:
        return name + " cannot open raw sockets: NET_RAW is not in the bounding set"
                      " (a container needs --cap-add NET_RAW)\n";
    case refusal::no_new_privs:
        return name + " cannot open raw sockets: no_new_privs is set, and the file's"
                      " privilege is ignored under it (no-new-privileges,"
                      " allowPrivilegeEscalation: false)\n";
    case refusal::nosuid_mount:
        return name + " cannot open raw sockets: the file system is mounted nosuid, and the"
                      " file's privilege is ignored on it\n";
    case refusal::no_root:
        return name + " cannot open raw sockets: SECBIT_NOROOT is set, and root gains no"
                      " capability under it\n";
    case refusal::not_installed:
        break;
    }
    return name + " must be installed suid root\n";
}

// The surroundings a test gives the command before it is executed.
struct surroundings {
    bool bounding_without_net_raw;
    bool no_new_privs;
    bool own_net_raw_given_up; // root's permitted and effective sets without it
    bool without_proc;         // /proc unmounted, in a mount namespace of its own
    bool nosuid_mount;         // the copy's directory mounted again, nosuid
    bool no_root;              // SECBIT_NOROOT
};

// In the child, as root, in a mount namespace of its own where a mount is
// asked for, so that nothing outside it sees the change.
void set_up_mounts(const surroundings& given, const std::string& directory)
{
    if (!given.without_proc && !given.nosuid_mount)
        return;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        _exit(125);
    if (given.without_proc && umount2("/proc", MNT_DETACH) != 0)
        _exit(125);
    if (given.nosuid_mount &&
        (mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
         mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOSUID, nullptr) !=
             0))
        _exit(125);
}

void set_up(const surroundings& given, const std::string& directory)
{
    set_up_mounts(given, directory);
    if (given.bounding_without_net_raw && prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0)
        _exit(125);
    if (given.own_net_raw_given_up) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, sets) != 0)
            _exit(125);
        sets[CAP_TO_INDEX(CAP_NET_RAW)].permitted &= ~CAP_TO_MASK(CAP_NET_RAW);
        sets[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
        if (syscall(SYS_capset, &header, sets) != 0)
            _exit(125);
    }
    if (given.no_root && prctl(PR_SET_SECUREBITS, SECBIT_NOROOT, 0, 0, 0) != 0)
        _exit(125);
    if (given.no_new_privs && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        _exit(125);
}

// Without /proc the sanitizers' runtime warns that it cannot name the
// executable, and its leak check, which reads /proc, cannot run: what is
// left of standard error is the command's own.
#ifdef ECHOSWEEP_SANITIZED
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

std::string without_runtime_lines(const std::string& errors)
{
    std::string kept;
    std::size_t start = 0;
    while (start < errors.size()) {
        std::size_t end = errors.find('\n', start);
        end = end == std::string::npos ? errors.size() : end + 1;
        if (errors.compare(start, 2, "==") != 0)
            kept += errors.substr(start, end - start);
        start = end;
    }
    return kept;
}

TEST(RefusedRawSocket, SaysWhatTookThePrivilegeAway)
{
    enum class caller { nobody, root };
    struct refusal_case {
        const char* name;
        install form;
        caller started_by;
        surroundings given;
        refusal cause;
    };
    // bounding set without NET_RAW, no_new_privs, root's own NET_RAW given
    // up, without /proc, nosuid mount, SECBIT_NOROOT
    const refusal_case cases[] = {
        {"cap_net_raw=p, bounding set without NET_RAW",
         install::file_capability,
         caller::nobody,
         {true, false, false, false, false, false},
         refusal::bounding_set},
        {"set-user-ID root, bounding set without NET_RAW",
         install::setuid_root,
         caller::nobody,
         {true, false, false, false, false, false},
         refusal::bounding_set},
        {"cap_net_raw=p, no_new_privs",
         install::file_capability,
         caller::nobody,
         {false, true, false, false, false, false},
         refusal::no_new_privs},
        {"set-user-ID root, no_new_privs",
         install::setuid_root,
         caller::nobody,
         {false, true, false, false, false, false},
         refusal::no_new_privs},
        {"set-user-ID root, both: the bounding set first",
         install::setuid_root,
         caller::nobody,
         {true, true, false, false, false, false},
         refusal::bounding_set},
        {"cap_net_raw=p, both: the bounding set first",
         install::file_capability,
         caller::nobody,
         {true, true, false, false, false, false},
         refusal::bounding_set},
        {"a plain file, no_new_privs",
         install::plain,
         caller::nobody,
         {false, true, false, false, false, false},
         refusal::not_installed},
        {"a plain file, bounding set without NET_RAW",
         install::plain,
         caller::nobody,
         {true, false, false, false, false, false},
         refusal::not_installed},
        {"a plain file, both",
         install::plain,
         caller::nobody,
         {true, true, false, false, false, false},
         refusal::not_installed},
        {"a plain file, nothing else",
         install::plain,
         caller::nobody,
         {false, false, false, false, false, false},
         refusal::not_installed},
        {"root, bounding set without NET_RAW",
         install::plain,
         caller::root,
         {true, false, false, false, false, false},
         refusal::bounding_set},
        {"root that gave up NET_RAW, no_new_privs",
         install::plain,
         caller::root,
         {false, true, true, false, false, false},
         refusal::no_new_privs},
        // An execute-only file (0711), which its user may not read.
        {"execute-only cap_net_raw=p, no_new_privs",
         install::file_capability_execute_only,
         caller::nobody,
         {false, true, false, false, false, false},
         refusal::no_new_privs},
        {"execute-only set-user-ID root, no_new_privs",
         install::setuid_root_execute_only,
         caller::nobody,
         {false, true, false, false, false, false},
         refusal::no_new_privs},
        {"execute-only cap_net_raw=p, bounding set without NET_RAW",
         install::file_capability_execute_only,
         caller::nobody,
         {true, false, false, false, false, false},
         refusal::bounding_set},
        {"execute-only set-user-ID root, bounding set without NET_RAW",
         install::setuid_root_execute_only,
         caller::nobody,
         {true, false, false, false, false, false},
         refusal::bounding_set},
        // Without /proc the file is not known: what prctl tells still is.
        {"cap_net_raw=p without /proc, no_new_privs",
         install::file_capability,
         caller::nobody,
         {false, true, false, true, false, false},
         refusal::no_new_privs},
        {"cap_net_raw=p without /proc, bounding set without NET_RAW",
         install::file_capability,
         caller::nobody,
         {true, false, false, true, false, false},
         refusal::bounding_set},
        {"set-user-ID root without /proc, no_new_privs",
         install::setuid_root,
         caller::nobody,
         {false, true, false, true, false, false},
         refusal::no_new_privs},
        {"a plain file without /proc, nothing else",
         install::plain,
         caller::nobody,
         {false, false, false, true, false, false},
         refusal::not_installed},
        // A nosuid mount ignores the set-user-ID bit and the file capability.
        {"set-user-ID root on a nosuid mount",
         install::setuid_root,
         caller::nobody,
         {false, false, false, false, true, false},
         refusal::nosuid_mount},
        {"cap_net_raw=p on a nosuid mount",
         install::file_capability,
         caller::nobody,
         {false, false, false, false, true, false},
         refusal::nosuid_mount},
        {"execute-only cap_net_raw=p on a nosuid mount",
         install::file_capability_execute_only,
         caller::nobody,
         {false, false, false, false, true, false},
         refusal::nosuid_mount},
        {"a plain file on a nosuid mount",
         install::plain,
         caller::nobody,
         {false, false, false, false, true, false},
         refusal::not_installed},
        // SECBIT_NOROOT withholds root's privilege, not a file capability's.
        {"set-user-ID root, SECBIT_NOROOT",
         install::setuid_root,
         caller::nobody,
         {false, false, false, false, false, true},
         refusal::no_root},
        {"root, SECBIT_NOROOT",
         install::plain,
         caller::root,
         {false, false, false, false, false, true},
         refusal::no_root},
    };
    for (const auto& c : cases) {
        const privileged_copy copy(c.form);
        spawn_options options = command_options(copy.program.string(), "");
        options.arguments = {copy.program.string()};
        options.as_nobody = c.started_by == caller::nobody;
        const surroundings given = c.given;
        const std::string directory = copy.copy.directory.string();
        options.before_exec = [given, directory] { set_up(given, directory); };
        const bool runtime_speaks = SANITIZED && given.without_proc;
        if (runtime_speaks)
            options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        const process_result result = run_process(options, "", SWEEP_TIMEOUT);
        const std::string errors = runtime_speaks ? without_runtime_lines(result.errors)
                                                  : result.errors;
        EXPECT_EQ(errors, refusal_line(copy.program.string(), c.cause)) << c.name;
        EXPECT_EQ(result.output, "") << c.name;
        EXPECT_EQ(result.status, 1) << c.name;
    }
}

// What should have given the right to raw sockets is read for a refusal
// alone: a run whose sockets open, in every install form, makes none of
// those calls, and a refused one makes them all.
TEST(RefusedRawSocket, PrivilegeIsLookedAtOnlyForARefusal)
{
#ifndef STRACE_PATH
    GTEST_SKIP() << "strace was not found when the build was configured";
#else
#ifndef ECHOSWEEP_LINUX_PIECES
    GTEST_SKIP() << "only the Linux pieces read what took the privilege away";
#endif
    if (!command_is_of_this_machine())
        GTEST_SKIP() << "strace's calls are another architecture's";
    struct look_case {
        const char* name;
        install form;
        bool by_nobody;
        bool refused;
    };
    const look_case cases[] = {
        {"a plain file started by root", install::plain, false, false},
        {"set-user-ID root started by nobody", install::setuid_root, true, false},
        {"cap_net_raw=p started by nobody", install::file_capability, true, false},
        {"a plain file started by nobody, refused", install::plain, true, true},
    };
    const char* const reads[] = {"PR_CAPBSET_READ", "PR_GET_NO_NEW_PRIVS", "PR_GET_SECUREBITS",
                                 "\"security.capability\""};
    for (const auto& c : cases) {
        const privileged_copy copy(c.form);
        const std::string log = "/tmp/esw-privilege-look-" + std::to_string(getpid()) + ".log";
        spawn_options options = command_options(STRACE_PATH, "");
        // strace stays root, so that what it starts as nobody still gets
        // its file's privilege.
        options
            .arguments = {"strace", "-f", "-qq", "-o", log, "-e", "trace=prctl,getxattr,fgetxattr"};
        if (c.by_nobody)
            options.arguments.insert(options.arguments.end(), {"-u", "nobody"});
        options.arguments.push_back(copy.program.string());
        // LeakSanitizer cannot run under ptrace.
        options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        const process_result result = run_process(options, "", SWEEP_TIMEOUT);
        const std::string trace = file_text(log);
        unlink(log.c_str());
        // The sanitizers' leak check may still try to run under ptrace,
        // and fail the exit: there the trace alone tells.
        if (!SANITIZED) {
            EXPECT_EQ(result.status, c.refused ? 1 : 0) << c.name << ": " << result.errors;
        }
        for (const char* read : reads)
            EXPECT_EQ(trace.find(read) != std::string::npos, c.refused)
                << c.name << ", " << read << ":\n"
                << trace;
    }
#endif
}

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
