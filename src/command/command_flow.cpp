#include "command/command_flow.h"

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "command/confinement.h"
#include "command/output_stream.h"
#include "command/privilege.h"
#include "command/raw_socket.h"
#include "command/standard_streams.h"
#include "command/target_list.h"
#include "prober/datagram_io.h"
#include "prober/echo_request.h"
#include "prober/probe_family.h"
#include "prober/probe_run.h"
#include "prober/kernel_stamp.h"
#include "prober/reply_filter.h"
#include "prober/run_token.h"
#include "prober/socket_calls.h"
#include "prober/socket_filter.h"

namespace {

constexpr const char* FALLBACK_PROGRAM_NAME = "echosweep";

// One message line: its pieces written as one where they fit the line,
// so that it goes out in one write; a longer one, as a name may be, piece
// by piece, so that it is still whole, its newline last.
void say(const char* first, const char* second, const char* third = "", const char* fourth = "")
{
    static char line[1024];
    const int length = std::snprintf(line, sizeof line, "%s%s%s%s\n", first, second, third, fourth);
    if (length < 0)
        return;
    if (static_cast<std::size_t>(length) < sizeof line) {
        write_message(stderr, std::string_view(line, static_cast<std::size_t>(length)));
        return;
    }
    for (const char* piece : {first, second, third, fourth, "\n"})
        write_message(stderr, piece);
}

int report_failure(const char* call, int error)
{
    say(call, ": ", error_text(error));
    return 1;
}

int report_open_failure(const char* program_name, int error, const privilege_state& state)
{
    // Linux refuses an unprivileged raw socket with EPERM, the BSDs and an
    // unelevated Windows process with EACCES; either way the install is
    // what is missing, unless Linux tells what took its privilege away.
    if (error != EPERM && error != EACCES)
        return report_failure("socket", error);
    // Linux hands an empty argument vector over as one empty name.
    const bool named = program_name != nullptr && program_name[0] != '\0';
    say(named ? program_name : FALLBACK_PROGRAM_NAME,
        error == EPERM ? refused_privilege_text(state) : missing_privilege_text());
    return 1;
}

// What every family's socket gets before the list is known: the kernel
// queues nothing, since no request has gone out and nothing can be an
// answer yet (without a filter the command still works, only with a fuller
// queue); and it stamps arrivals and departures, so that round trips run
// from when the kernel let a request out to when it took the reply in.
// Returns the call that failed, if any; dropping tells whether the kernel
// took the filter that drops everything.
privilege_drop set_up_socket(int socket, const probe_family& family, bool& dropping)
{
    family.pass_answer_types(socket);
    dropping = attach_socket_filter(socket, every_datagram_filter(FILTER_DROP));
    enable_kernel_stamps(socket);
    make_room_for_full_list(socket);
    sockaddr_storage any{};
    target_address unspecified{};
    unspecified.family = static_cast<sa_family_t>(family.domain);
    const socklen_t length = family.socket_address(unspecified, any);
    if (const int error = bind_socket(socket, any, length))
        return {"bind", error};
    return {nullptr, 0};
}

bool holds_ipv6(const target_list& targets)
{
    for (std::size_t i = 0; i < targets.count; ++i)
        if (targets.entries[i].family == AF_INET6)
            return true;
    return false;
}

} // namespace

int run_command(const char* program_name, probe_outcome* figures)
{
    bool output_closed = false;
    if (const int error = prepare_standard_streams(output_closed))
        return report_failure("open: /dev/null", error);

    // The right to raw sockets is in force for their opening alone.
    raise_socket_privilege();
    const opened_socket opened = open_raw_socket(IPV4_FAMILY.domain, IPV4_FAMILY.protocol);
    raw_socket socket(opened.descriptor);
    // Without its own socket the IPv6 targets go unprobed, and the IPv4 run
    // is the same as ever.
    const opened_socket opened6 = open_raw_socket(IPV6_FAMILY.domain, IPV6_FAMILY.protocol);
    raw_socket socket6(opened6.descriptor);
    privilege_drop ipv6_failure{socket6.is_open() ? nullptr : "socket", opened6.error};
    // What should have given the right to raw sockets, for the one line
    // that says what took it away: read only for a refusal, and before
    // privilege goes, since set-user-ID root's effective identity is part
    // of it.
    const privilege_state started_with =
        !socket.is_open() && opened.error == EPERM ? read_privilege_state() : privilege_state{};

    // Privilege goes before anything else is looked at, whatever the open gave.
    const privilege_drop drop = give_up_privilege();
    if (drop.failed_call != nullptr)
        return report_failure(drop.failed_call, drop.error);
    if (!socket.is_open())
        return report_open_failure(program_name, opened.error, started_with);
    // Tells this run's replies from those of another with the same
    // identifier, as in a twin container whose process is also number 1.
    const run_identity identity{echo_identifier(), read_run_token()};
    probe_filters dropping{};
    const privilege_drop set_up = set_up_socket(socket.descriptor, IPV4_FAMILY, dropping[0]);
    if (set_up.failed_call != nullptr)
        return report_failure(set_up.failed_call, set_up.error);
    if (socket6.is_open()) {
        const privilege_drop set_up6 = set_up_socket(socket6.descriptor, IPV6_FAMILY, dropping[1]);
        if (set_up6.failed_call != nullptr) {
            ipv6_failure = set_up6;
            socket6.close_now();
        }
    }

    // Before the first request, so that its replies are stamped as they come.
    await_arrival_stamps();

    // The standard streams get their buffers now, so that the C library
    // need not allocate them, nor ask the kernel about the streams, once
    // the process is confined.
    static char input_buffer[BUFSIZ];
    static char output_buffer[BUFSIZ];
    // The C library takes any buffer it is given in a mode it knows; were
    // it to refuse, it would allocate one under confinement. It need not
    // say why, so errno is cleared first.
    errno = 0;
    if (std::setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer) != 0 ||
        std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer) != 0)
        return report_failure("setvbuf", errno != 0 ? errno : EINVAL);
    // Everything that needs more than the run itself is done: from here on
    // the input and the datagrams are read by a process that can do little
    // else.
    const probe_sockets sockets{socket.descriptor, socket6.descriptor};
    const privilege_drop confined = confine(sockets);
    if (confined.failed_call != nullptr)
        return report_failure(confined.failed_call, confined.error);

    output_stream output{stdout, output_closed ? EBADF : 0};
    target_list targets = read_target_list(stdin, output, stderr, zone_lookup{socket.descriptor});
    // A list cut short by a failed read is not the list the user wrote.
    if (targets.read_error != 0)
        return report_failure("read", targets.read_error);
    if (ipv6_failure.failed_call != nullptr && holds_ipv6(targets))
        say("IPv6 addresses not probed: ", ipv6_failure.failed_call, ": ",
            error_text(ipv6_failure.error));
    // A socket with nothing to send is not waited on.
    if (!holds_ipv6(targets))
        socket6.close_now();
    const probe_outcome outcome =
        run_probe({socket.descriptor, socket6.descriptor}, dropping, targets, output, identity);
    if (figures != nullptr)
        *figures = outcome;
    if (outcome.failed_call != nullptr)
        return report_failure(outcome.failed_call, outcome.error);
    socket.close_now();
    socket6.close_now();

    write_flushed(output, "\n");
    if (reader_went_away(output.first_error))
        return 1;
    if (output.first_error != 0)
        return report_failure("write", output.first_error);
    return 0;
}
