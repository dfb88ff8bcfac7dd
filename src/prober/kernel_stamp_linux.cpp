#include "prober/kernel_stamp.h"

#include <cerrno>

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>

#include "prober/control_message.h"

// Arrivals are stamped to the nanosecond. Requests are stamped by software
// as the device takes them, and each stamp comes back on the error queue
// with a copy of its request, whose sequence names its entry: unlike a
// count of sends, that holds also when a send the kernel had numbered fails.
bool enable_kernel_stamps(int socket)
{
    const int on = 1;
    const bool arrivals = setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    const unsigned transmissions = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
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

} // namespace

std::optional<timespec> transmit_stamp(const msghdr& message)
{
    // Each family's error queue has its own level and type for the record.
    auto error = control_record<sock_extended_err>(message, SOL_IP, IP_RECVERR);
    if (!error)
        error = control_record<sock_extended_err>(message, SOL_IPV6, IPV6_RECVERR);
    if (!error || error->ee_errno != ENOMSG || error->ee_origin != SO_EE_ORIGIN_TIMESTAMPING)
        return std::nullopt;
    return software_stamp(message);
}
