#include "prober/socket_filter.h"

#include <cerrno>

#include <netinet/icmp6.h>
#include <sys/socket.h>

#include "prober/classic_bpf_linux.h"

bool attach_socket_filter(int socket, const reply_filter& filter)
{
    std::array<sock_filter, MAX_FILTER_LENGTH> program;
    const sock_fprog attached =
        as_kernel_program(std::span(filter.program.data(), filter.length), program);
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &attached, sizeof attached) == 0;
}

int detach_socket_filter(int socket)
{
    // The kernel reads an int before it looks at which option it is, and
    // then has no use for it.
    const int unused = 0;
    if (setsockopt(socket, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0 ||
        errno == ENOENT)
        return 0;
    return errno;
}

void pass_icmp6_answer_types(int socket)
{
    icmp6_filter types;
    ICMP6_FILTER_SETBLOCKALL(&types);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &types);
    for (int type = 1; type < 128; ++type)
        ICMP6_FILTER_SETPASS(type, &types);
    setsockopt(socket, IPPROTO_ICMPV6, ICMP6_FILTER, &types, sizeof types);
}
