#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "system_socket.h"

#include "prober/echo_request.h"
#include "prober/kernel_stamp.h"

// The most datagrams one call moves, where the system moves several.
constexpr std::size_t MAX_BATCH = 64;
// An IPv4 error is at most 576 bytes (RFC 1812), and must come whole for
// its checksum to be checked; an ICMPv6 error's quote may be cut.
constexpr std::size_t RECEIVE_BUFFER_SIZE = 576;

struct outgoing_request {
    std::array<std::uint8_t, ECHO_REQUEST_SIZE> bytes;
    sockaddr_storage destination;
    socklen_t destination_length;
};

// One datagram as a receive left it: its bytes, its source and the
// control messages beside it, which message describes for the readers of
// control messages.
struct incoming_datagram {
    std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> bytes;
    std::size_t length;
    sockaddr_storage source;
    alignas(cmsghdr) std::array<char, STAMP_CONTROL_SIZE> control;
    msghdr message;
};

struct send_result {
    std::size_t sent; // from the first on, in order
    int error;        // why the next one did not go, when none went
};

// A send that failed for want of memory or room, or that a signal cut
// short, goes again on the next turn; any other error is for good.
inline bool is_retried_send_error(int error)
{
    return error == ENOBUFS || error == ENOMEM || error == EAGAIN || error == EWOULDBLOCK ||
           error == EINTR;
}

// What the kernel charges at most against a raw socket's send buffer for
// one request while it holds it, as Linux does for a neighbour whose link
// address it is still asking for (measured there: 768 bytes for IPv4, 832
// for IPv6).
constexpr std::size_t HELD_REQUEST_COST = 1024;

// The send buffer to ask for so that a full list's requests can all be
// held at once, or 0 where the current one, as getsockopt reports it,
// already takes them: Linux refuses a raw socket's send (ENOBUFS) only
// past twice that size, and doubles what it is asked for.
int send_buffer_to_ask(int current);

// What the kernel charges at most against a raw socket's receive buffer for
// one datagram it queues there: a reply, or on Linux a request's transmit
// stamp on the error queue, which shares the buffer (measured on Linux 7.3:
// 832 bytes for each, in both families; a stamp without its copy of the
// request, SOF_TIMESTAMPING_OPT_TSONLY, is charged the same).
constexpr std::size_t QUEUED_DATAGRAM_COST = 1024;

// The receive buffer to ask for so that a full list's replies and their
// requests' stamps can all wait at once, or 0 where the current one, as
// getsockopt reports it, already holds them. A kernel that lets a list's
// held requests out together when their neighbour resolves (or a run kept
// off the processor between its sends and its reads) queues them all
// before the run reads any; Linux's default of 212,992 bytes holds 200
// stamps and 56 replies. Linux doubles what it is asked for; the systems
// that do not (the BSDs, Windows) give no transmit stamps, so there the
// same figure holds a list's replies.
int receive_buffer_to_ask(int current);

// Raises the socket's send buffer, then its receive buffer, that far where
// they must; a system that refuses, or caps them lower (Linux at
// net.core.rmem_max), leaves them smaller, and the run goes on: the sends it
// then refuses are retried, and a smaller receive buffer still holds every
// answer of a short list, or of one whose requests are not held back.
void make_room_for_full_list(int socket);

// How many requests one call of send_requests can send.
std::size_t send_batch_size();

// Sends the first requests with one call where the system can (Linux's
// sendmmsg), else the first alone with sendto. When fewer went than were
// given and none failed, the rest are for the next call.
send_result send_requests(int socket, std::span<const outgoing_request> requests);

// Takes what is waiting, up to batch.size() datagrams, without waiting:
// from the receive queue, or from the error queue, where Linux returns each
// request it stamped. Returns how many; 0 when nothing was there.
std::size_t receive_datagrams(int socket, std::span<incoming_datagram> batch, bool error_queue);
