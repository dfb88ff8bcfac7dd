#include "prober/datagram_io.h"

#include "command/target_list.h"

int send_buffer_to_ask(int current)
{
    constexpr std::size_t needed = MAX_TARGETS * HELD_REQUEST_COST;
    if (current > 0 && 2 * static_cast<std::size_t>(current) >= needed)
        return 0;
    return static_cast<int>(needed);
}

int receive_buffer_to_ask(int current)
{
    // A reply and a stamp for each entry.
    constexpr std::size_t needed = MAX_TARGETS * 2 * QUEUED_DATAGRAM_COST;
    if (current > 0 && static_cast<std::size_t>(current) >= needed)
        return 0;
    return static_cast<int>(needed / 2);
}
