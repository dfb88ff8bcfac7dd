#include "prober/kernel_stamp.h"

#include <cstring>

// Windows stamps no datagram of a raw socket: each time is read by the
// command around the call that moved its datagram.
bool enable_kernel_stamps(int)
{
    return false;
}

bool await_arrival_stamps()
{
    return true;
}

// The time of day read right after the datagram's recvfrom, which
// receive_datagrams (datagram_io_windows.cpp) leaves where the control
// messages would be.
std::optional<timespec> receive_stamp(const msghdr& message)
{
    if (message.Control.buf == nullptr || message.Control.len != sizeof(timespec))
        return std::nullopt;
    timespec stamp;
    std::memcpy(&stamp, message.Control.buf, sizeof stamp);
    return stamp;
}

std::optional<timespec> transmit_stamp(const msghdr&)
{
    return std::nullopt;
}

bool gives_transmit_stamps()
{
    return false;
}

// There are no stamps: every time is a reading of the clock.
std::int64_t stamp_cut_nanoseconds()
{
    return 0;
}
