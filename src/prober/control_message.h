#pragma once

#include <cstddef>

#include <sys/socket.h>

// The first control message of one receive with this level and type that is
// long enough for its record, or none.
inline const cmsghdr* find_control_message(const msghdr& message, int level, int type,
                                           std::size_t record_size)
{
    for (const cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(control)))
        if (control->cmsg_level == level && control->cmsg_type == type &&
            control->cmsg_len >= CMSG_LEN(record_size))
            return control;
    return nullptr;
}
