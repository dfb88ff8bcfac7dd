#include "prober/datagram_io.h"

#include "command/target_list.h"

int send_buffer_to_ask(int current)
{
    constexpr std::size_t needed = MAX_TARGETS * HELD_REQUEST_COST;
    if (current > 0 && 2 * static_cast<std::size_t>(current) >= needed)
        return 0;
    return static_cast<int>(needed);
}

void make_room_for_full_list(int socket)
{
    int current = 0;
    socklen_t length = sizeof current;
    if (getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &current, &length) != 0)
        return;
    const int asked = send_buffer_to_ask(current);
    if (asked != 0)
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
}
