#pragma once

#include <cstdint>
#include <cstring>

#include <sys/socket.h>

// The control message that gives a send's transmit stamp a key of the
// sender's choosing: SCM_TS_OPT_ID, which Linux 6.13 added and numbers so
// on every architecture the command is built for; older headers lack it.
// An older kernel, or one that numbers it otherwise, refuses the message
// as one it does not know (EINVAL).
#ifdef SCM_TS_OPT_ID
constexpr int STAMP_KEY_MESSAGE = SCM_TS_OPT_ID;
#else
constexpr int STAMP_KEY_MESSAGE = 81;
#endif

struct stamp_key_room {
    alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(std::uint32_t))];
};

// The message's control messages become the key alone, held in room.
inline void give_stamp_key(msghdr& message, stamp_key_room& room, std::uint32_t key)
{
    std::memset(room.bytes, 0, sizeof room.bytes);
    message.msg_control = room.bytes;
    message.msg_controllen = sizeof room.bytes;
    cmsghdr* control = CMSG_FIRSTHDR(&message);
    control->cmsg_level = SOL_SOCKET;
    control->cmsg_type = STAMP_KEY_MESSAGE;
    control->cmsg_len = CMSG_LEN(sizeof key);
    std::memcpy(CMSG_DATA(control), &key, sizeof key);
}
