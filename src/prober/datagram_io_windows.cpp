#include "prober/datagram_io.h"

#include "windows_error.h"

// One datagram per call, and no error queue, as on POSIX.

namespace {

SOCKET handle_of(int socket)
{
    return static_cast<SOCKET>(static_cast<unsigned>(socket));
}

} // namespace

std::size_t send_batch_size()
{
    return 1;
}

send_result send_requests(int socket, std::span<const outgoing_request> requests)
{
    if (requests.empty())
        return {0, 0};
    const outgoing_request& request = requests[0];
    if (sendto(handle_of(socket), reinterpret_cast<const char*>(request.bytes.data()),
               static_cast<int>(request.bytes.size()), 0,
               reinterpret_cast<const sockaddr*>(&request.destination),
               request.destination_length) == SOCKET_ERROR)
        return {0, windows_error(static_cast<unsigned long>(WSAGetLastError()))};
    return {1, 0};
}

// The socket does not block (see open_raw_socket); nothing there is an
// error that ends the read.
std::size_t receive_datagrams(int socket, std::span<incoming_datagram> batch, bool error_queue)
{
    if (batch.empty() || error_queue)
        return 0;
    incoming_datagram& datagram = batch[0];
    datagram.message = {};
    int source_length = sizeof datagram.source;
    const int received =
        recvfrom(handle_of(socket), reinterpret_cast<char*>(datagram.bytes.data()),
                 static_cast<int>(datagram.bytes.size()), 0,
                 reinterpret_cast<sockaddr*>(&datagram.source), &source_length);
    // A longer datagram fills the buffer with its first part, as on
    // POSIX, and says so with WSAEMSGSIZE.
    if (received == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE)
        return 0;
    datagram.length =
        received == SOCKET_ERROR ? datagram.bytes.size() : static_cast<std::size_t>(received);
    return 1;
}
