#include "prober/datagram_io.h"

#include <cstring>

#include "prober/socket_wait_windows.h"
#include "prober/system_clock.h"
#include "windows_error.h"

// One datagram per send, and no error queue, as on POSIX.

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

// Every datagram queued is read at once, up to the batch, and each is
// stamped with the time of day right after its own recvfrom: Windows
// stamps none, and one read per wait would time each later datagram of a
// burst with its wait in the queue. The stamp travels where the control
// messages would, for receive_stamp (kernel_stamp_windows.cpp). The socket
// does not block (see open_raw_socket).
std::size_t receive_datagrams(int socket, std::span<incoming_datagram> batch, bool error_queue)
{
    if (error_queue)
        return 0;
    std::size_t count = 0;
    while (count < batch.size()) {
        incoming_datagram& datagram = batch[count];
        int source_length = sizeof datagram.source;
        const int received =
            recvfrom(handle_of(socket), reinterpret_cast<char*>(datagram.bytes.data()),
                     static_cast<int>(datagram.bytes.size()), 0,
                     reinterpret_cast<sockaddr*>(&datagram.source), &source_length);
        const timespec arrived = time_of_day_now();
        // A longer datagram fills the buffer with its first part, as on
        // POSIX, and says so with WSAEMSGSIZE.
        const int error = received == SOCKET_ERROR ? WSAGetLastError() : 0;
        if (error != 0 && error != WSAEMSGSIZE) {
            note_read_failed(socket, error != WSAEWOULDBLOCK);
            break;
        }
        datagram.length = error != 0 ? datagram.bytes.size() : static_cast<std::size_t>(received);
        datagram.message = {};
        std::memcpy(datagram.control.data(), &arrived, sizeof arrived);
        datagram.message.Control = {static_cast<ULONG>(sizeof arrived), datagram.control.data()};
        ++count;
    }
    if (count == batch.size())
        note_read_failed(socket, false);
    return count;
}
