#include "command/command_flow.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "command/confinement.h"
#include "command/output_stream.h"
#include "command/privilege.h"
#include "command/raw_socket.h"
#include "command/target_list.h"
#include "prober/echo_request.h"
#include "prober/probe_run.h"
#include "prober/kernel_stamp.h"
#include "prober/reply_filter.h"
#include "prober/run_token.h"
#include "prober/socket_address.h"
#include "prober/socket_filter.h"

namespace {

constexpr const char* FALLBACK_PROGRAM_NAME = "echosweep";

int report_failure(const char* call, int error)
{
    std::fprintf(stderr, "%s: %s\n", call, std::strerror(error));
    return 1;
}

// A descriptor among 0, 1 and 2 that the caller left closed would be taken
// by the socket, and the command would read its targets from the network or
// write its results into the socket. Each closed one gets /dev/null instead.
// Returns false when that fails; sets output_closed when it was standard
// output, whose results are then lost.
bool fill_standard_descriptors(bool& output_closed)
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (open("/dev/null", O_RDWR) != descriptor)
            return false;
        if (descriptor == STDOUT_FILENO)
            output_closed = true;
    }
    return true;
}

int report_open_failure(const char* program_name, int error)
{
    // Linux refuses an unprivileged raw socket with EPERM, the BSDs with
    // EACCES; either way the install is what is missing.
    if (error != EPERM && error != EACCES)
        return report_failure("socket", error);
    // Linux hands an empty argument vector over as one empty name.
    const bool named = program_name != nullptr && program_name[0] != '\0';
    std::fprintf(stderr, "%s must be installed suid root\n",
                 named ? program_name : FALLBACK_PROGRAM_NAME);
    return 1;
}

} // namespace

int run_command(const char* program_name)
{
    bool output_closed = false;
    if (!fill_standard_descriptors(output_closed))
        return report_failure("open: /dev/null", errno);

    raw_socket socket(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    const int open_error = errno;

    // Privilege goes before anything else is looked at, whatever the open gave.
    const privilege_drop drop = give_up_privilege();
    if (drop.failed_call != nullptr)
        return report_failure(drop.failed_call, drop.error);
    if (!socket.is_open())
        return report_open_failure(program_name, open_error);
    // Tells this run's replies from those of another with the same
    // identifier, as in a twin container whose process is also number 1.
    const run_identity identity{echo_identifier(), read_run_token()};
    // Every raw ICMP socket gets a copy of all ICMP the host receives; from
    // now on the kernel keeps what can never be an answer out of its queue.
    // Without a filter the command still works, only with a fuller queue.
    attach_socket_filter(socket.descriptor, any_source_filter(identity));
    // Round trips run from when the kernel let a request out to when it took
    // the reply in, not from when the command got round to either.
    enable_kernel_stamps(socket.descriptor);

    const sockaddr_in any = ipv4_socket_address(htonl(INADDR_ANY));
    if (bind(socket.descriptor, reinterpret_cast<const sockaddr*>(&any), sizeof any) < 0)
        return report_failure("bind", errno);

    // The standard streams get their buffers now, so that the C library
    // need not allocate them, nor ask the kernel about the streams, once
    // the process is confined.
    static char input_buffer[BUFSIZ];
    static char output_buffer[BUFSIZ];
    std::setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer);
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    // Everything that needs more than the run itself is done: from here on
    // the input and the datagrams are read by a process that can do little
    // else.
    const privilege_drop confined = confine(socket.descriptor);
    if (confined.failed_call != nullptr)
        return report_failure(confined.failed_call, confined.error);

    output_stream output{stdout, output_closed ? EBADF : 0};
    target_list targets = read_target_list(stdin, output, stderr);
    run_probe(socket.descriptor, targets, output, identity);
    socket.close_now();

    write_flushed(output, "\n");
    if (output.first_error != 0)
        return report_failure("write", output.first_error);
    return 0;
}
