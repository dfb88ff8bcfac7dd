#include "prober/socket_filter.h"

#include <sys/socket.h>

#include "prober/classic_bpf_linux.h"

bool attach_socket_filter(int socket, const reply_filter& filter)
{
    std::array<sock_filter, MAX_FILTER_LENGTH> program;
    const sock_fprog attached =
        as_kernel_program(std::span(filter.program.data(), filter.length), program);
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &attached, sizeof attached) == 0;
}
