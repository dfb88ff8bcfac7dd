#include "prober/kernel_stamp.h"

#include <cstring>

#include <sys/time.h>

// SO_TIMESTAMP is what the BSDs, macOS and Cygwin share: microseconds, as
// fine as the printed round trip. They give no transmit stamps.
bool enable_kernel_stamps(int socket)
{
    const int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == 0;
}

std::optional<timespec> receive_stamp(const msghdr& message)
{
    for (const cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(control))) {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_TIMESTAMP ||
            control->cmsg_len < CMSG_LEN(sizeof(timeval)))
            continue;
        timeval stamp;
        std::memcpy(&stamp, CMSG_DATA(control), sizeof stamp);
        return timespec{stamp.tv_sec, static_cast<long>(stamp.tv_usec) * 1000};
    }
    return std::nullopt;
}

bool read_transmit_stamp(int, transmit_stamp&)
{
    return false;
}
