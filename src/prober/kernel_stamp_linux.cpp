#include "prober/kernel_stamp.h"

#include <cerrno>

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>

#include "prober/control_message.h"
#include "prober/round_trip.h"
#include "prober/stamp_key_linux.h"

namespace {

constexpr unsigned SOFTWARE_STAMPS = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;

} // namespace

// Arrivals are stamped to the nanosecond. Requests are stamped by software
// as the device takes them, and each stamp comes back on the error queue
// with a copy of its request, whose sequence names its entry: unlike a
// count of sends, that holds also when a send the kernel had numbered fails.
bool enable_kernel_stamps(int socket)
{
    const int on = 1;
    const bool arrivals = setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &SOFTWARE_STAMPS, sizeof SOFTWARE_STAMPS);
    return arrivals;
}

// The key each send gives names the entry, as the copy's sequence did, and
// holds as well when a send fails: the kernel's own count of sends is not
// used.
bool key_transmit_stamps(int socket, const stamp_check& check)
{
    const unsigned keyed = SOFTWARE_STAMPS | SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
    return check.keys_taken &&
           setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &keyed, sizeof keyed) == 0;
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

namespace {

// The record of a transmit stamp; each family's error queue has its own
// level and type for it.
std::optional<sock_extended_err> stamp_record(const msghdr& message)
{
    auto error = control_record<sock_extended_err>(message, SOL_IP, IP_RECVERR);
    if (!error)
        error = control_record<sock_extended_err>(message, SOL_IPV6, IPV6_RECVERR);
    if (!error || error->ee_errno != ENOMSG || error->ee_origin != SO_EE_ORIGIN_TIMESTAMPING)
        return std::nullopt;
    return error;
}

} // namespace

std::optional<timespec> transmit_stamp(const msghdr& message)
{
    if (!stamp_record(message))
        return std::nullopt;
    return software_stamp(message);
}

std::optional<std::uint32_t> transmit_key(const msghdr& message)
{
    const auto record = stamp_record(message);
    if (!record || record->ee_info != SCM_TSTAMP_SND)
        return std::nullopt;
    return record->ee_data;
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

// The first datagram to itself carries a key for its transmit stamp (none
// is asked for, so none comes): a kernel that takes keys sends it, and one
// that does not refuses the message (EINVAL), and it goes again without.
bool send_to_self(int socket, const sockaddr_in& self, bool with_key, bool& keys_taken)
{
    if (with_key) {
        iovec part{nullptr, 0};
        msghdr message{};
        message.msg_name = const_cast<sockaddr_in*>(&self);
        message.msg_namelen = sizeof self;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        stamp_key_room room;
        give_stamp_key(message, room, 0);
        keys_taken = sendmsg(socket, &message, 0) == 0;
        if (keys_taken || errno != EINVAL)
            return keys_taken;
    }
    return sendto(socket, "", 0, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0;
}

// Sends datagrams to the socket's own address over loopback, one at a
// time, until one comes stamped on arrival or the checks run out.
bool stamps_come_on(int socket, const sockaddr_in& self, bool& keys_taken)
{
    bool waiting_for_one = false;
    for (int check = 0; check < STAMP_CHECKS; ++check) {
        if (!waiting_for_one && !send_to_self(socket, self, check == 0, keys_taken))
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

stamp_check await_arrival_stamps()
{
    stamp_check check{false, false};
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return check;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof self;
    const int on = 1;
    // A key is taken only on a socket that asks for keys.
    const unsigned keys = SOF_TIMESTAMPING_OPT_ID;
    setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &keys, sizeof keys);
    check.on_arrival =
        setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 &&
        bind(socket, reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0 &&
        getsockname(socket, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
        stamps_come_on(socket, self, check.keys_taken);
    close(socket);
    return check;
}
