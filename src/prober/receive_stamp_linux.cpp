#include "prober/receive_stamp.h"

#include <cstring>

// Linux stamps to the nanosecond.
bool enable_receive_stamps(int socket)
{
    const int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

std::optional<timespec> receive_stamp(const msghdr& message)
{
    for (const cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(control))) {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_TIMESTAMPNS ||
            control->cmsg_len < CMSG_LEN(sizeof(timespec)))
            continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(control), sizeof stamp);
        return stamp;
    }
    return std::nullopt;
}
