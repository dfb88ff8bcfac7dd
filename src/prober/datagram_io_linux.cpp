#include "prober/datagram_io.h"

#include <algorithm>
#include <cerrno>

namespace {

// Measured on the test network: see the README's cost figures.
constexpr std::size_t SEND_BATCH = 32;

} // namespace

std::size_t send_batch_size()
{
    return SEND_BATCH;
}

send_result send_requests(int socket, std::span<const outgoing_request> requests)
{
    const std::size_t count = std::min(requests.size(), MAX_BATCH);
    std::array<iovec, MAX_BATCH> parts;
    std::array<mmsghdr, MAX_BATCH> messages{};
    for (std::size_t i = 0; i < count; ++i) {
        // sendmmsg takes the buffers as writable; it only reads them.
        parts[i] = {const_cast<std::uint8_t*>(requests[i].bytes.data()), requests[i].bytes.size()};
        msghdr& message = messages[i].msg_hdr;
        message.msg_name = const_cast<sockaddr_storage*>(&requests[i].destination);
        message.msg_namelen = requests[i].destination_length;
        message.msg_iov = &parts[i];
        message.msg_iovlen = 1;
    }
    const int sent = sendmmsg(socket, messages.data(), static_cast<unsigned>(count), 0);
    if (sent < 0)
        return {0, errno};
    return {static_cast<std::size_t>(sent), 0};
}

std::size_t receive_datagrams(int socket, std::span<incoming_datagram> batch, bool error_queue)
{
    const std::size_t count = std::min(batch.size(), MAX_BATCH);
    std::array<iovec, MAX_BATCH> parts;
    std::array<mmsghdr, MAX_BATCH> messages{};
    for (std::size_t i = 0; i < count; ++i) {
        incoming_datagram& datagram = batch[i];
        parts[i] = {datagram.bytes.data(), datagram.bytes.size()};
        msghdr& message = messages[i].msg_hdr;
        message.msg_name = &datagram.source;
        message.msg_namelen = sizeof datagram.source;
        message.msg_iov = &parts[i];
        message.msg_iovlen = 1;
        message.msg_control = datagram.control.data();
        message.msg_controllen = datagram.control.size();
    }
    const int flags = MSG_DONTWAIT | (error_queue ? MSG_ERRQUEUE : 0);
    const int received =
        recvmmsg(socket, messages.data(), static_cast<unsigned>(count), flags, nullptr);
    if (received <= 0)
        return 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
        batch[i].message = messages[i].msg_hdr;
        // The data's place is known; the record must not point at this frame.
        batch[i].message.msg_iov = nullptr;
        batch[i].message.msg_iovlen = 0;
        batch[i].length = messages[i].msg_len;
    }
    return static_cast<std::size_t>(received);
}
