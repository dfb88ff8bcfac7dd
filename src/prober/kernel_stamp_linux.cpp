#include "prober/kernel_stamp.h"

#include <array>
#include <cerrno>

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>

#include "prober/control_message.h"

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
    return control_record<timespec>(message, SOL_SOCKET, SCM_TIMESTAMPNS);
}

namespace {

// A software stamp comes first in the three of scm_timestamping.
std::optional<timespec> software_stamp(const msghdr& message)
{
    const auto stamps = control_record<scm_timestamping>(message, SOL_SOCKET, SCM_TIMESTAMPING);
    if (!stamps || (stamps->ts[0].tv_sec == 0 && stamps->ts[0].tv_nsec == 0))
        return std::nullopt;
    return stamps->ts[0];
}

// The number of the send a stamp belongs to, in the error record beside it.
std::optional<std::uint32_t> send_number(const msghdr& message)
{
    const auto error = control_record<sock_extended_err>(message, SOL_IP, IP_RECVERR);
    if (!error || error->ee_errno != ENOMSG || error->ee_origin != SO_EE_ORIGIN_TIMESTAMPING)
        return std::nullopt;
    return error->ee_data;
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
    // A record with no number of its own belongs to no send.
    const std::optional<std::uint32_t> number = send_number(message);
    stamp = {number.value_or(0), number ? software_stamp(message) : std::nullopt};
    return true;
}
