#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr uid_t NOBODY = 65534;

[[noreturn]] void child_fails(const char* step)
{
    std::fprintf(stderr, "test child: %s: %s\n", step, std::strerror(errno));
    _exit(127);
}

void enter_fresh_namespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        child_fails("unshare");
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (probe < 0 || ioctl(probe, SIOCGIFFLAGS, &request) != 0)
        child_fails("SIOCGIFFLAGS");
    request.ifr_flags |= IFF_UP;
    if (ioctl(probe, SIOCSIFFLAGS, &request) != 0)
        child_fails("SIOCSIFFLAGS");
    close(probe);
}

void enter_namespace(const std::string& name)
{
    const std::string path = "/run/netns/" + name;
    const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0 || setns(handle, CLONE_NEWNET) != 0)
        child_fails(path.c_str());
    close(handle);
}

void become_nobody()
{
    if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
        setresuid(NOBODY, NOBODY, NOBODY) != 0)
        child_fails("dropping to nobody");
}

[[noreturn]] void exec_child(const spawn_options& options, int in, int out, int err)
{
    if (options.network_namespace.empty())
        enter_fresh_namespace();
    else
        enter_namespace(options.network_namespace);
    if (!options.output_path.empty()) {
        out = open(options.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0)
            child_fails(options.output_path.c_str());
    }
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        child_fails("dup2");
    // Nothing the test runner left open reaches the command.
    close_range(3, ~0u, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.before_exec)
        options.before_exec();
    if (options.as_nobody)
        become_nobody();

    std::vector<char*> argv;
    for (const auto& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The added entries come first: getenv takes the first of a name.
    std::vector<char*> envp;
    for (const auto& entry : options.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    for (char** entry = environ; *entry != nullptr; ++entry)
        envp.push_back(*entry);
    envp.push_back(nullptr);
    execve(options.program.c_str(), argv.data(), envp.data());
    child_fails("execve");
}

void split_lines(child_process& child, double now)
{
    std::size_t end;
    while ((end = child.pending.find('\n')) != std::string::npos) {
        child.lines.push_back({now - child.started, child.pending.substr(0, end)});
        child.pending.erase(0, end + 1);
    }
}

// Reads what is there on either pipe; false once both are closed.
bool pump(child_process& child, std::string& output, std::string& errors, double timeout)
{
    pollfd pipes[2] = {{child.output, POLLIN, 0}, {child.errors, POLLIN, 0}};
    if (child.output < 0 && child.errors < 0)
        return false;
    if (poll(pipes, 2, static_cast<int>(timeout * 1000)) <= 0)
        return true;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        if (pipes[i].fd < 0 || pipes[i].revents == 0)
            continue;
        const ssize_t got = read(pipes[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
            close(pipes[i].fd);
            (i == 0 ? child.output : child.errors) = -1;
            continue;
        }
        if (i == 0) {
            output.append(buffer, static_cast<std::size_t>(got));
            child.pending.append(buffer, static_cast<std::size_t>(got));
            split_lines(child, monotonic_seconds());
        } else {
            errors.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return true;
}

} // namespace

double monotonic_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

child_process spawn_process(const spawn_options& options)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    std::fflush(nullptr);
    child_process child;
    child.started = monotonic_seconds();
    child.pid = fork();
    if (child.pid == 0)
        exec_child(options, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child.input = in[1];
    child.output = out[0];
    child.errors = err[0];
    return child;
}

std::optional<std::string> read_output_line(child_process& child, double timeout_seconds)
{
    const double give_up = monotonic_seconds() + timeout_seconds;
    std::size_t seen = child.lines.size();
    std::string ignored_output, ignored_errors;
    while (child.lines.size() == seen && monotonic_seconds() < give_up)
        if (!pump(child, ignored_output, ignored_errors, give_up - monotonic_seconds()))
            break;
    if (child.lines.size() == seen)
        return std::nullopt;
    return child.lines[seen].text;
}

void send_input(child_process& child, const std::string& input)
{
    signal(SIGPIPE, SIG_IGN);
    if (child.input < 0)
        return;
    if (!input.empty() && write(child.input, input.data(), input.size()) < 0)
        std::perror("writing the child's input");
    close(child.input);
    child.input = -1;
}

process_result finish_process(child_process& child, const std::string& input,
                              double timeout_seconds)
{
    send_input(child, input);
    process_result result;
    for (const auto& line : child.lines)
        result.output += line.text + "\n";
    result.output += child.pending;
    const double give_up = child.started + timeout_seconds;
    while (monotonic_seconds() < give_up &&
           pump(child, result.output, result.errors, give_up - monotonic_seconds())) {
    }
    int status = 0;
    pid_t done;
    while ((done = waitpid(child.pid, &status, WNOHANG)) == 0 && monotonic_seconds() < give_up)
        usleep(500);
    result.seconds = monotonic_seconds() - child.started;
    if (done == 0) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        result.timed_out = true;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (int* fd : {&child.output, &child.errors})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    result.lines = child.lines;
    return result;
}

process_result run_process(const spawn_options& options, const std::string& input,
                           double timeout_seconds)
{
    child_process child = spawn_process(options);
    return finish_process(child, input, timeout_seconds);
}

std::string file_text(const std::string& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}
