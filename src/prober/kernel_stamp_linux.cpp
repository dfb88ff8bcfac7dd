#include "prober/kernel_stamp.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>

// Arrivals are stamped to the nanosecond. Requests are stamped by software
// as the device takes them, each stamp coming back alone on the error
// queue with the number of the send it belongs to.
bool enable_kernel_stamps(int socket)
{
    const int on = 1;
    const bool arrivals = setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    const unsigned transmissions = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                                   SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
    setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &transmissions, sizeof transmissions);
    return arrivals;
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

namespace {

// A software stamp comes first in the three of scm_timestamping.
void take_time(const cmsghdr& control, transmit_stamp& stamp)
{
    if (control.cmsg_len < CMSG_LEN(sizeof(scm_timestamping)))
        return;
    scm_timestamping stamps;
    std::memcpy(&stamps, CMSG_DATA(&control), sizeof stamps);
    if (stamps.ts[0].tv_sec != 0 || stamps.ts[0].tv_nsec != 0)
        stamp.time_of_day = stamps.ts[0];
}

bool take_send_number(const cmsghdr& control, transmit_stamp& stamp)
{
    if (control.cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
        return false;
    sock_extended_err error;
    std::memcpy(&error, CMSG_DATA(&control), sizeof error);
    if (error.ee_errno != ENOMSG || error.ee_origin != SO_EE_ORIGIN_TIMESTAMPING)
        return false;
    stamp.send_number = error.ee_data;
    return true;
}

} // namespace

bool read_transmit_stamp(int socket, transmit_stamp& stamp)
{
    std::array<std::uint8_t, 64> data;
    iovec part{data.data(), data.size()};
    alignas(cmsghdr) std::array<char, STAMP_CONTROL_SIZE> control;
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return false;
    stamp = {};
    bool numbered = false;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(&message, const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING)
            take_time(*c, stamp);
        else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR)
            numbered = take_send_number(*c, stamp);
    }
    // A record with no number of its own belongs to no send.
    if (!numbered)
        stamp.time_of_day.reset();
    return true;
}
