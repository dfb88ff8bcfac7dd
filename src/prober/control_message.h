#pragma once

#include <cstring>
#include <optional>

#include <sys/socket.h>

// The record of the first control message of one receive with this level
// and type that is long enough for it, copied out, or none.
// musl's CMSG_NXTHDR compares a size with a pointer difference inside the
// macro itself; the warning is about the C library's header, not this code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
template <typename Record>
std::optional<Record> control_record(const msghdr& message, int level, int type)
{
    for (const cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(control))) {
        if (control->cmsg_level != level || control->cmsg_type != type ||
            control->cmsg_len < CMSG_LEN(sizeof(Record)))
            continue;
        Record record;
        std::memcpy(&record, CMSG_DATA(control), sizeof record);
        return record;
    }
    return std::nullopt;
}
#pragma GCC diagnostic pop
