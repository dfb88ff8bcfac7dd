#include "prober/datagram_io.h"

#include "command/target_list.h"

int send_buffer_to_ask(int current)
{
    constexpr std::size_t needed = MAX_TARGETS * HELD_REQUEST_COST;
    if (current > 0 && 2 * static_cast<std::size_t>(current) >= needed)
        return 0;
    return static_cast<int>(needed);
}
