// The built command as a process, each run in a fresh network namespace of
// its own with only loopback up.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "failing_call.h"
#include "support/child_process.h"
#include "support/command_under_test.h"
#include "support/program_copy.h"
#include "support/sweep.h"
#include "support/test_network.h"

namespace {

const std::string PROGRAM = command_path();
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
    const program_copy copy(PROGRAM, 0755);
    const std::string path = copy.program.string();
    struct name_case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const name_case cases[] = {
        {{path}, path + " must be installed suid root\n"},
        {{"echosweep"}, "echosweep must be installed suid root\n"},
        {{"./odd name", "192.0.2.1"}, "./odd name must be installed suid root\n"},
        {{}, "echosweep must be installed suid root\n"},
        {{""}, "echosweep must be installed suid root\n"},
        // The longest name whose message fits a line of 1024 bytes, and
        // names beyond it, up to the kernel's limit of one argument.
        {{std::string(994, 'n')}, std::string(994, 'n') + " must be installed suid root\n"},
        {{std::string(995, 'n')}, std::string(995, 'n') + " must be installed suid root\n"},
        {{std::string(5000, 'n')}, std::string(5000, 'n') + " must be installed suid root\n"},
        {{std::string(131071, 'n')}, std::string(131071, 'n') + " must be installed suid root\n"},
    };
    for (const auto& c : cases) {
        spawn_options options = command(c.arguments);
        options.program = path;
        options.as_nobody = true;
        const process_result result = run_process(options, "192.0.2.1\n", TIMEOUT);
        // Compared whole, shown by its end: a long name would fill the screen.
        EXPECT_TRUE(result.errors == c.message)
            << result.errors.size() << " bytes of " << c.message.size() << ", ending \""
            << result.errors.substr(result.errors.size() -
                                    std::min<std::size_t>(60, result.errors.size()))
            << "\"";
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
    if (command_is_static())
        GTEST_SKIP() << "no preloaded library reaches a static executable; "
                        "OpenFileLimitOfThree covers it";
    spawn_options options = command({"echosweep"});
    // An instrumented build must accept the preloaded library, and its leak
    // check cannot run without descriptors.
    options.environment = {std::string("LD_PRELOAD=") + NO_DESCRIPTORS_LEFT_PATH,
                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    const process_result result = run_process(options, "", TIMEOUT);
    EXPECT_TRUE(is_failure_line(result.errors, "socket", EMFILE));
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, 1);
}

// One system call fails with the given error: the command says so in one
// line, writes nothing else and exits with status 1. The line is the
// given one, or else the failure line of the named call. The failing
// call's filter sets no_new_privs, unless new privileges are kept.
void expect_set_up_failure(long call, int error, const std::string& named,
                           const std::string& message = "", bool keeps_new_privileges = false)
{
    spawn_options options = command({"echosweep"});
    options.before_exec = [call, error, keeps_new_privileges] {
        if (!(keeps_new_privileges ? fail_system_call_keeping_file_capabilities(call, error)
                                   : fail_system_call(call, error)))
            _exit(77);
    };
    const process_result result = run_process(options, "127.0.0.1\n", TIMEOUT);
    if (result.status == 77)
        GTEST_SKIP() << "the tests' seccomp filters do not reach the command's architecture";
    if (message.empty())
        EXPECT_TRUE(is_failure_line(result.errors, named, error));
    else
        EXPECT_EQ(result.errors, message);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, 1);
}

// The calls that set every group, then every user identity: Linux's own,
// or POSIX's, which the portable build keeps to.
#ifdef ECHOSWEEP_LINUX_PIECES
constexpr long SET_GROUP_IDENTITIES = SYS_setresgid;
constexpr long SET_USER_IDENTITIES = SYS_setresuid;
#else
constexpr long SET_GROUP_IDENTITIES = SYS_setregid;
constexpr long SET_USER_IDENTITIES = SYS_setreuid;
#endif

TEST(Command, FailedSetUpCallEndsTheCommand)
{
    struct failure_case {
        long call;
        int error;
        std::string named;
    };
    std::vector<failure_case> cases = {
        {SET_GROUP_IDENTITIES, EPERM, "setgid"},
        {SET_USER_IDENTITIES, EAGAIN, "setuid"},
        {SYS_bind, EADDRINUSE, "bind"},
    };
#ifdef ECHOSWEEP_LINUX_PIECES
    // The identities are read back after they are set: a read that fails
    // leaves the drop unproven, and ends the command as a failed drop does.
    cases.push_back({SYS_getresgid, EPERM, "setgid"});
    cases.push_back({SYS_getresuid, EFAULT, "setuid"});
    // Only the Linux build clears capabilities and confines itself.
    cases.push_back({SYS_prctl, EPERM, "prctl"});
    cases.push_back({SYS_capset, EPERM, "capset"});
#ifndef ECHOSWEEP_SANITIZED
    cases.push_back({SYS_seccomp, EFAULT, "seccomp"});
    cases.push_back({SYS_seccomp, EACCES, "seccomp"});
#endif
#endif
    for (const auto& c : cases)
        expect_set_up_failure(c.call, c.error, c.named);
}

TEST(Command, RefusedSocketSaysWhatIsMissing)
{
    // Linux refuses an unprivileged raw socket with EPERM, the BSDs and
    // Cygwin with EACCES: both mean the install lacks its privilege. Root
    // should have it: under no_new_privs, which the failing call's filter
    // sets, Linux names that instead (and the privilege tests each cause).
    const std::string no_new_privs =
#ifdef ECHOSWEEP_LINUX_PIECES
        "echosweep cannot open raw sockets: no_new_privs is set, and the file's privilege is"
        " ignored under it (no-new-privileges, allowPrivilegeEscalation: false)\n";
#else
        "echosweep must be installed suid root\n";
#endif
    struct refusal_case {
        int error;
        bool keeps_new_privileges;
        std::string message; // none: the socket's failure line
    };
    const refusal_case cases[] = {
        {EPERM, true, "echosweep must be installed suid root\n"},
        {EACCES, true, "echosweep must be installed suid root\n"},
        {EPERM, false, no_new_privs},
        {EACCES, false, "echosweep must be installed suid root\n"},
        {EPROTONOSUPPORT, false, ""},
        {ENOBUFS, false, ""},
    };
    for (const auto& c : cases)
        expect_set_up_failure(SYS_socket, c.error, "socket", c.message, c.keeps_new_privileges);
}

TEST(Command, RefusedOptionalCallsAreNoFailure)
{
    struct optional_case {
        const char* name;
        long call;
        int error;
    };
    const optional_case cases[] = {
        // Without the kernel filter and the stamps the command works as it
        // would on a system that has neither.
        {"socket options refused", SYS_setsockopt, ENOPROTOOPT},
        // Before Linux 4.3 there is no ambient set to clear, and before 3.5
        // there is no PR_SET_NO_NEW_PRIVS.
        {"no ambient capabilities", SYS_prctl, EINVAL},
        // A kernel without seccomp filters: the run goes on unconfined.
        {"seccomp filters missing", SYS_seccomp, EINVAL},
        {"seccomp call missing", SYS_seccomp, ENOSYS},
        // Before Linux 3.17 there is no getrandom: the run's token comes
        // from /dev/urandom instead.
        {"getrandom missing", SYS_getrandom, ENOSYS},
    };
    for (const auto& c : cases) {
        spawn_options options = command({"echosweep"});
        options.before_exec = [c] {
            if (!fail_system_call(c.call, c.error))
                _exit(77);
        };
        const process_result result = run_process(options, "127.0.0.1\n127.0.0.2\n", TIMEOUT);
        if (result.status == 77)
            GTEST_SKIP() << "the tests' seccomp filters do not reach the command's architecture";
        EXPECT_EQ(result.errors, "") << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        ASSERT_EQ(result.lines.size(), 4u) << c.name << ": " << result.output;
        EXPECT_EQ(result.lines[1].text.rfind("127.0.0.", 0), 0u) << c.name;
        EXPECT_EQ(result.lines[2].text.rfind("127.0.0.", 0), 0u) << c.name;
        EXPECT_LT(result.seconds, 2.0) << c.name << ": every host answered, yet the run waited";
    }
}

// What the caller leaves the command with, set up in the child just before
// the command starts.
void redirect_input(const char* path)
{
    const int file = open(path, O_RDONLY);
    if (file < 0 || dup2(file, 0) < 0)
        _exit(126);
    close(file);
}

void limit_open_files(rlim_t limit)
{
    const rlimit open_files{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &open_files) != 0)
        _exit(126);
}

TEST(Command, HostileStartingEnvironment)
{
    struct environment_case {
        const char* name;
        std::function<void()> set_up;
        bool as_nobody;
        std::string input;
        std::string output;
        std::string errors;
        int write_error; // if not 0, errors is the failed write's line instead
        int status;
    };
    const environment_case cases[] = {
        {"standard input closed", [] { close(0); }, false, "", PROMPT + "\n", "", 0, 0},
        {"standard input /dev/null", [] { redirect_input("/dev/null"); }, false, "", PROMPT + "\n",
         "", 0, 0},
        {"standard output closed", [] { close(1); }, false, "127.0.0.1\n", "", "", EBADF, 1},
        {"standard error closed, no privilege", [] { close(2); }, true, "127.0.0.1\n", "", "", 0,
         1},
        {"standard error closed", [] { close(2); }, false, "", PROMPT + "\n", "", 0, 0},
        {"open-file limit of 4", [] { limit_open_files(4); }, false, "", PROMPT + "\n", "", 0, 0},
    };
    // Nobody may not reach the build tree.
    const program_copy copy(PROGRAM, 0755);
    for (const auto& c : cases) {
        spawn_options options = command({"echosweep"});
        options.program = copy.program.string();
        options.before_exec = c.set_up;
        options.as_nobody = c.as_nobody;
        const process_result result = run_process(options, c.input, TIMEOUT);
        EXPECT_FALSE(result.timed_out) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        if (c.write_error != 0)
            EXPECT_TRUE(is_failure_line(result.errors, "write", c.write_error)) << c.name;
        else
            EXPECT_EQ(result.errors, c.errors) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

void redirect_input_for_writing()
{
    const int file = open("/dev/null", O_WRONLY);
    if (file < 0 || dup2(file, 0) < 0)
        _exit(126);
    close(file);
}

// A list longer than the first read takes, so that a failure of the next
// comes part-way through it.
std::string list_beyond_one_read()
{
    std::string list;
    for (int i = 1; i <= 50; ++i)
        list += "127.0.0." + std::to_string(i) + "\n";
    while (list.size() < 20000)
        list += "# more hosts follow\n";
    for (int i = 51; i <= 100; ++i)
        list += "127.0.0." + std::to_string(i) + "\n";
    return list;
}

TEST(Command, FailedReadOfTheListEndsTheCommand)
{
    // Anything but the end of the input or a wait: no host is probed, as
    // the list is not the one the user wrote, and no closing blank line is
    // written. A supervisor sees every read of standard input and every
    // send, and fails the reads after the first where asked.
    struct read_case {
        const char* name;
        std::function<void()> set_up;
        std::string input;
        int passed; // reads that go on before every later one fails
        int error;
    };
    const read_case cases[] = {
        {"standard input a directory", [] { redirect_input("/"); }, "", 1000, EISDIR},
        {"standard input open for writing only", redirect_input_for_writing, "", 1000, EBADF},
        {"a read failing part-way through the list", [] {}, list_beyond_one_read(), 1, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spawn_options options = command({"echosweep"});
        options.before_exec = [&c] {
            c.set_up();
            if (!hold_input_reads_for_supervisor())
                _exit(77);
        };
        child_process child = spawn_process(options);
        send_input(child, c.input);
        std::string calls;
        std::thread supervisor(
            [&] { calls = fail_input_reads(child.pid, c.error, c.passed, TIMEOUT); });
        const process_result result = finish_process(child, "", TIMEOUT);
        supervisor.join();
        if (result.status == 77)
            GTEST_SKIP() << "the tests' seccomp filters do not reach the command's architecture";
        EXPECT_TRUE(result.output.empty() || result.output == PROMPT) << result.output;
        EXPECT_TRUE(is_failure_line(result.errors, "read", c.error));
        EXPECT_EQ(result.status, 1);
        // The set-up sends one empty datagram of its own before the list.
        const std::size_t first_read = calls.find_first_of("rf");
        ASSERT_NE(first_read, std::string::npos) << "the supervisor saw no read: " << calls;
        EXPECT_EQ(calls.find('s', first_read), std::string::npos) << "a host was probed: " << calls;
        if (c.passed == 1) {
            EXPECT_EQ(calls.substr(first_read, 2), "rf") << calls;
        }
    }
}

TEST(Command, OpenFileLimitOfThree)
{
    // Standard input, output and error take all three descriptors. The
    // dynamic loader finds none for the C library, and the command never
    // runs; a static executable runs and finds none for its socket.
    spawn_options options = command({"echosweep"});
    options.before_exec = [] { limit_open_files(3); };
    const process_result result = run_process(options, "", TIMEOUT);
    EXPECT_EQ(result.output, "");
    if (command_is_static()) {
        EXPECT_TRUE(is_failure_line(result.errors, "socket", EMFILE));
        EXPECT_EQ(result.status, 1);
        return;
    }
    EXPECT_NE(result.errors.find("error while loading shared libraries"), std::string::npos)
        << result.errors;
    EXPECT_EQ(result.status, 127);
}

// The hosts of a run's result lines, between the prompt and the closing
// blank line, sorted.
std::vector<std::string> answered_hosts(const process_result& result)
{
    std::vector<std::string> answered;
    for (std::size_t i = 1; i + 1 < result.lines.size(); ++i)
        answered.push_back(result.lines[i].text.substr(0, result.lines[i].text.find(' ')));
    std::sort(answered.begin(), answered.end());
    return answered;
}

TEST(Command, EveryLineFormOfTheListIsProbed)
{
    // What the C library's inet_aton does with the rest of a line differs;
    // the command reads a line the same way on every one.
    // A line longer than what is kept, cut inside its address, is no host:
    // cut after its "022" it would read in octal as 127.0.0.18.
    const std::string input = "127.0.0.1\n127.0.0.2 # a comment\n127.0.0.3\tafter a tab\n"
                              "127.0.0.4\r\n127.0.0.5x\n 127.0.0.6\n127.0.0." +
                              std::string(117, '0') + "220\n127.0.0.7";
    const process_result result = run_process(command({"echosweep"}), input, TIMEOUT);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(answered_hosts(result),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4",
                                        "127.0.0.7"}))
        << result.output;
    EXPECT_LT(result.seconds, 2.0) << "a listed host was not probed";
}

TEST(Command, ListsWindowsToolsWriteAreProbed)
{
    // A byte order mark that hid the first address, and UTF-16, as
    // PowerShell and Notepad write them, on every system alike; UTF-16
    // without a mark, as iconv writes it, whose first line read as bytes
    // was the host 0.0.0.1; and lists joined by cat, a mark at each one's
    // start, or a list of bytes and one that iconv wrote.
    const auto utf16 = [](const std::string& text, bool little_endian, bool marked = true) {
        std::string bytes = !marked ? "" : little_endian ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : text)
            bytes += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
        return bytes;
    };
    const std::string list = "127.0.0.1\r\n127.0.0.2\r\n";
    const std::string first = "127.0.0.1\n";
    const std::string second = "127.0.0.2\n";
    for (const std::string& input :
         {"\xEF\xBB\xBF" + list, utf16(list, true), utf16(list, false), utf16(list, true, false),
          utf16(list, false, false), "\xEF\xBB\xBF" + first + "\xEF\xBB\xBF" + second,
          utf16(first, true) + utf16(second, false), first + utf16(second, true, false),
          first + utf16(second, false, false)}) {
        const process_result result = run_process(command({"echosweep"}), input, TIMEOUT);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(answered_hosts(result), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}))
            << result.output;
    }
}

TEST(Command, NonBlockingInputIsWaitedFor)
{
    // A parent that leaves O_NONBLOCK on the pipe and writes the list late.
    spawn_options options = command({"echosweep"});
    options.before_exec = [] {
        if (fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0)
            _exit(126);
    };
    child_process child = spawn_process(options);
    usleep(200'000);
    const process_result result = finish_process(child, "127.0.0.1\n127.0.0.2\n", TIMEOUT);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.lines.size(), 4u) << result.output;
    EXPECT_EQ(result.lines[1].text.rfind("127.0.0.", 0), 0u) << result.lines[1].text;
    EXPECT_EQ(result.lines[2].text.rfind("127.0.0.", 0), 0u) << result.lines[2].text;
}

// A pipe left non-blocking, as a terminal another program set so, and full
// but for room bytes: what the command writes there must wait for a
// reader that drains it late. The pipe holds one page, whose last buffer
// takes the bytes of later writes while they fit.
constexpr char FILLER = '.';

void fill_non_blocking_pipe(int descriptor, std::size_t room)
{
    const int capacity = fcntl(descriptor, F_SETPIPE_SZ, 4096);
    if (capacity < 0 || static_cast<std::size_t>(capacity) < room ||
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK) != 0)
        _exit(126);
    const std::string filler(static_cast<std::size_t>(capacity) - room, FILLER);
    if (write(descriptor, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()))
        _exit(126);
    if (room == 0 && (write(descriptor, &FILLER, 1) != -1 || errno != EAGAIN))
        _exit(126);
}

// What the command wrote after the filler.
std::string after_filler(const std::string& text)
{
    return text.substr(std::min(text.find_first_not_of(FILLER), text.size()));
}

// Started, its list written, and its reader back only after half a second.
process_result run_drained_late(const spawn_options& options, const std::string& input)
{
    child_process child = spawn_process(options);
    send_input(child, input);
    usleep(500'000);
    return finish_process(child, "", TIMEOUT);
}

std::string too_long_list()
{
    return as_input(address_range("127.0.0", 1, 201));
}

TEST(Command, MessagesWaitForAFullStandardError)
{
    struct message_case {
        const char* name;
        std::function<void()> set_up; // beside filling standard error
        std::string output_path;
        std::string input;
        std::string message;
        int write_error; // if not 0, the message is the failed write's line instead
        int status;
    };
    const message_case cases[] = {
        {"list too long", nullptr, "", too_long_list(), "only the first 200 addresses are probed\n",
         0, 0},
        {"IPv6 without its socket",
         [] {
             if (!fail_socket_of_family(AF_INET6, EAFNOSUPPORT))
                 _exit(77);
         },
         "", "::1\n127.0.0.1\n",
         "IPv6 addresses not probed: socket: " + std::string(std::strerror(EAFNOSUPPORT)) + "\n", 0,
         0},
        {"lost output", nullptr, "/dev/full", "127.0.0.1\n", "", ENOSPC, 1},
    };
    for (const auto& c : cases) {
        // The tests' seccomp filters know this machine's calls alone.
        const bool reachable = !c.set_up || command_is_of_this_machine();
        spawn_options options = command({"echosweep"});
        options.output_path = c.output_path;
        options.before_exec = [&c] {
            if (c.set_up)
                c.set_up();
            fill_non_blocking_pipe(2, 0);
        };
        process_result result;
        result.status = 77;
        if (reachable)
            result = run_drained_late(options, c.input);
        if (result.status == 77) {
            std::printf("%s: skipped, the tests' seccomp filters do not reach the command\n",
                        c.name);
            continue;
        }
        const std::string said = after_filler(result.errors);
        if (c.write_error != 0)
            EXPECT_TRUE(is_failure_line(said, "write", c.write_error)) << c.name;
        else
            EXPECT_EQ(said, c.message) << c.name;
        EXPECT_GE(result.errors.size(), 4096u) << c.name << ": standard error was never full";
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

TEST(Command, ResultsAndMessagesShareAFullNonBlockingPipe)
{
    // 2>&1, the pipe with room for the prompt alone: the message after it
    // meets a full pipe, and so do the result lines.
    spawn_options options = command({"echosweep"});
    options.before_exec = [] {
        fill_non_blocking_pipe(1, PROMPT.size());
        if (dup2(1, 2) != 2)
            _exit(126);
    };
    const process_result result = run_drained_late(options, too_long_list());
    EXPECT_EQ(result.status, 0);
    const std::string written = after_filler(result.output);
    const std::string head = PROMPT + "only the first 200 addresses are probed\n";
    EXPECT_EQ(written.substr(0, head.size()), head);
    ASSERT_GE(result.lines.size(), 203u) << written;
    std::vector<std::string> hosts;
    for (std::size_t i = 2; i + 1 < result.lines.size(); ++i)
        hosts.push_back(result.lines[i].text.substr(0, result.lines[i].text.find(' ')));
    EXPECT_EQ(sorted(hosts), sorted(address_range("127.0.0", 1, 200)));
    EXPECT_EQ(written.substr(written.size() - 2), "\n\n") << "no closing blank line";
}

TEST(Command, FilterRefusedByAKernelThatCanRunItIsAFailure)
{
#if !defined(ECHOSWEEP_LINUX_PIECES) || defined(ECHOSWEEP_SANITIZED)
    GTEST_SKIP() << "this build does not confine itself";
#else
    // The kernel says it can kill the process on a forbidden call, then
    // refuses the filter with the error it also gives a faulty one.
    spawn_options options = command({"echosweep"});
    options.before_exec = [] {
        if (!fail_system_call_with(SYS_seccomp, SECCOMP_SET_MODE_FILTER, EINVAL))
            _exit(77);
    };
    const process_result result = run_process(options, "127.0.0.1\n", TIMEOUT);
    if (result.status == 77)
        GTEST_SKIP() << "the tests' seccomp filters do not reach the command's architecture";
    EXPECT_TRUE(is_failure_line(result.errors, "seccomp", EINVAL));
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, 1);
#endif
}

TEST(Command, CallOutsideTheFilterEndsTheProcess)
{
#if !defined(ECHOSWEEP_LINUX_PIECES) || defined(ECHOSWEEP_SANITIZED)
    GTEST_SKIP() << "this build does not confine itself";
#else
    struct call_case {
        const char* call;
        int status;
    };
    const call_case cases[] = {
        {"allowed", 0},
        {"getppid", 128 + SIGSYS},
        {"write-to-socket", 128 + SIGSYS},
        {"other-option", 128 + SIGSYS},
    };
    for (const auto& c : cases) {
        spawn_options options;
        options.program = CONFINED_CALL_PATH;
        options.arguments = {"confined_call", c.call};
        const process_result result = run_process(options, "", TIMEOUT);
        EXPECT_EQ(result.output, "confined\n") << c.call;
        EXPECT_EQ(result.status, c.status) << c.call;
    }
#endif
}

} // namespace
