#include "prober/socket_filter.h"

// No socket filter on this system: the command's own check sees everything.
bool attach_socket_filter(int, const reply_filter&)
{
    return false;
}

int detach_socket_filter(int)
{
    return 0;
}

void pass_icmp6_answer_types(int) {}
