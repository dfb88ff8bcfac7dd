#include "prober/socket_filter.h"

#include <linux/filter.h>
#include <sys/socket.h>

bool attach_socket_filter(int socket, const reply_filter& filter)
{
    std::array<sock_filter, MAX_FILTER_LENGTH> program;
    for (std::size_t i = 0; i < filter.length; ++i) {
        const filter_instruction& instruction = filter.program[i];
        program[i] = {instruction.code, instruction.jump_if_true, instruction.jump_if_false,
                      instruction.operand};
    }
    const sock_fprog attached{static_cast<unsigned short>(filter.length), program.data()};
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &attached, sizeof attached) == 0;
}
