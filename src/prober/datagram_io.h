#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <netinet/in.h>
#include <sys/socket.h>

#include "prober/echo_request.h"
#include "prober/kernel_stamp.h"

// The most datagrams one call moves, where the system moves several.
constexpr std::size_t MAX_BATCH = 64;
constexpr std::size_t RECEIVE_BUFFER_SIZE = 256;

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
