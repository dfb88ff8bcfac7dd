#include "prober/kernel_stamp.h"

#include <cerrno>

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <linux/time_types.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>

#include "prober/control_message.h"
#include "prober/round_trip.h"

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

bool gives_transmit_stamps()
{
    return true;
}

// To the nanosecond, as the clocks are read.
std::int64_t stamp_cut_nanoseconds()
{
    return 0;
}

namespace {

// With a 64-bit time_t, SO_TIMESTAMPNS and SO_TIMESTAMPING are the options
// whose stamps run past 2038: on a 32-bit system the headers then name the
// kernel's _NEW ones (Linux 5.1), whose records are __kernel_timespec and
// scm_timestamping64, two 64-bit integers a stamp in the machine's own byte
// order; a 64-bit system's own options write that same layout. The records
// are read as the kernel's types, so no C library's padding of its timespec
// comes into it. A 32-bit time_t would ask for the old 32-bit stamps, which
// wrap in January 2038.
static_assert(sizeof(time_t) == 8, "a 32-bit time_t ends in 2038: build with _TIME_BITS=64");
static_assert(sizeof(__kernel_timespec) == 16 && sizeof(scm_timestamping64) == 48);

timespec timespec_of(const __kernel_timespec& stamp)
{
    timespec time{};
    time.tv_sec = static_cast<time_t>(stamp.tv_sec);
    time.tv_nsec = static_cast<long>(stamp.tv_nsec);
    return time;
}

} // namespace

std::optional<timespec> receive_stamp(const msghdr& message)
{
    const auto stamp = control_record<__kernel_timespec>(message, SOL_SOCKET, SCM_TIMESTAMPNS);
    if (!stamp)
        return std::nullopt;
    return timespec_of(*stamp);
}

namespace {

// A software stamp comes first in the three of the record.
std::optional<timespec> software_stamp(const msghdr& message)
{
    const auto stamps = control_record<scm_timestamping64>(message, SOL_SOCKET, SCM_TIMESTAMPING);
    if (!stamps || (stamps->ts[0].tv_sec == 0 && stamps->ts[0].tv_nsec == 0))
        return std::nullopt;
    return timespec_of(stamps->ts[0]);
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

namespace {

// Looks for the datagram every millisecond, 10 times at most.
constexpr int STAMP_CHECKS = 10;
constexpr timespec BETWEEN_CHECKS{0, 1'000'000};

enum class look { stamped_on_arrival, stamped_when_read, not_there_yet, failed };

// Reads the datagram to itself back, if it has come, and tells whether its
// stamp is earlier than a clock read just before the receive. Under load
// the kernel hands a loopback delivery to its soft-interrupt thread, so
// the datagram may not be there yet at the first look.
look read_back(int socket)
{
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    alignas(cmsghdr) std::array<char, STAMP_CONTROL_SIZE> control;
    char byte;
    iovec part{&byte, sizeof byte};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (recvmsg(socket, &message, MSG_DONTWAIT) < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? look::not_there_yet : look::failed;
    const std::optional<timespec> stamp = receive_stamp(message);
    return stamp && stamped_on_arrival(*stamp, before) ? look::stamped_on_arrival
                                                       : look::stamped_when_read;
}

// Sends datagrams to the socket's own address over loopback, one at a
// time, until one comes stamped on arrival or the checks run out.
bool stamps_come_on(int socket, const sockaddr_in& self)
{
    bool waiting_for_one = false;
    for (int check = 0; check < STAMP_CHECKS; ++check) {
        if (!waiting_for_one &&
            sendto(socket, "", 0, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self) < 0)
            return false;
        const look seen = read_back(socket);
        if (seen == look::stamped_on_arrival)
            return true;
        if (seen == look::failed)
            return false;
        waiting_for_one = seen == look::not_there_yet;
        nanosleep(&BETWEEN_CHECKS, nullptr);
    }
    return false;
}

} // namespace

bool await_arrival_stamps()
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof self;
    const int on = 1;
    const bool stamped = setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 &&
                         bind(socket, reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0 &&
                         getsockname(socket, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
                         stamps_come_on(socket, self);
    close(socket);
    return stamped;
}
