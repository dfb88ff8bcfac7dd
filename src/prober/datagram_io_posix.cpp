#include "prober/datagram_io.h"

#include <cerrno>

// POSIX moves one datagram per call, and keeps no error queue.
std::size_t send_batch_size()
{
    return 1;
}

send_result send_requests(int socket, std::span<const outgoing_request> requests)
{
    if (requests.empty())
        return {0, 0};
    const outgoing_request& request = requests[0];
    if (sendto(socket, request.bytes.data(), request.bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&request.destination),
               request.destination_length) < 0)
        return {0, errno};
    return {1, 0};
}

std::size_t receive_datagrams(int socket, std::span<incoming_datagram> batch, bool error_queue)
{
    if (batch.empty() || error_queue)
        return 0;
    incoming_datagram& datagram = batch[0];
    iovec part{datagram.bytes.data(), datagram.bytes.size()};
    msghdr& message = datagram.message;
    message = {};
    message.msg_name = &datagram.source;
    message.msg_namelen = sizeof datagram.source;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = datagram.control.data();
    message.msg_controllen = datagram.control.size();
    const ssize_t received = recvmsg(socket, &message, MSG_DONTWAIT);
    if (received < 0)
        return 0;
    // The data's place is known; the record must not point at this frame.
    message.msg_iov = nullptr;
    message.msg_iovlen = 0;
    datagram.length = static_cast<std::size_t>(received);
    return 1;
}
