#include "prober/kernel_stamp.h"

#include <sys/time.h>

#include "prober/control_message.h"

// SO_TIMESTAMP is what the BSDs, macOS and Cygwin share: microseconds, as
// fine as the printed round trip. They give no transmit stamps.
bool enable_kernel_stamps(int socket)
{
    const int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == 0;
}

bool gives_transmit_stamps()
{
    return false;
}

// SO_TIMESTAMP cuts a stamp down to the microsecond, and a loopback reply
// can come within a microsecond of the send.
std::int64_t stamp_cut_nanoseconds()
{
    return 999;
}

std::optional<timespec> receive_stamp(const msghdr& message)
{
    const auto stamp = control_record<timeval>(message, SOL_SOCKET, SCM_TIMESTAMP);
    if (!stamp)
        return std::nullopt;
    return timespec{stamp->tv_sec, static_cast<long>(stamp->tv_usec) * 1000};
}

std::optional<timespec> transmit_stamp(const msghdr&)
{
    return std::nullopt;
}

bool await_arrival_stamps()
{
    return true;
}
