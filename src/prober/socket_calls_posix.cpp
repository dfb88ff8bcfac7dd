#include "prober/socket_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "prober/datagram_io.h"

namespace {

// Far more than a receive queue of the default size holds.
constexpr std::size_t MAX_DISCARDED = 4096;

} // namespace

// Every receive asks not to wait (MSG_DONTWAIT), so the socket itself
// stays blocking.
opened_socket open_raw_socket(int domain, int protocol)
{
    const int descriptor = ::socket(domain, SOCK_RAW, protocol);
    return {descriptor, descriptor < 0 ? errno : 0};
}

int bind_socket(int socket, const sockaddr_storage& address, socklen_t length)
{
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), length) < 0)
        return errno;
    return 0;
}

void close_socket(int socket)
{
    close(socket);
}

void discard_queued(int socket)
{
    std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> datagram;
    for (std::size_t i = 0; i < MAX_DISCARDED; ++i)
        if (recv(socket, datagram.data(), datagram.size(), MSG_DONTWAIT) < 0)
            return;
}

// poll, unlike a select set, takes a descriptor of any value, and passes
// over -1.
bool wait_for_datagrams(std::span<const int> sockets, int milliseconds,
                        std::span<socket_events> events)
{
    const std::size_t count = std::min({sockets.size(), events.size(), MAX_WAITED});
    std::array<pollfd, MAX_WAITED> waits;
    for (std::size_t i = 0; i < count; ++i)
        waits[i] = {sockets[i], POLLIN, 0};
    if (poll(waits.data(), count, milliseconds) <= 0)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        events[i] = {(waits[i].revents & POLLIN) != 0, (waits[i].revents & POLLERR) != 0};
    return true;
}

// poll reports an error whatever it was asked for, so asking for nothing
// leaves the error alone to end the wait.
bool wait_for_error_queue(int socket, int milliseconds)
{
    pollfd wait{socket, 0, 0};
    return poll(&wait, 1, milliseconds) > 0 && (wait.revents & POLLERR) != 0;
}

const char* error_text(int error)
{
    return std::strerror(error);
}

namespace {

void raise_buffer(int socket, int option, int (*to_ask)(int current))
{
    int current = 0;
    socklen_t length = sizeof current;
    if (getsockopt(socket, SOL_SOCKET, option, &current, &length) != 0)
        return;
    const int asked = to_ask(current);
    if (asked != 0)
        setsockopt(socket, SOL_SOCKET, option, &asked, sizeof asked);
}

} // namespace

void make_room_for_full_list(int socket)
{
    raise_buffer(socket, SO_SNDBUF, send_buffer_to_ask);
    raise_buffer(socket, SO_RCVBUF, receive_buffer_to_ask);
}

const char* missing_privilege_text()
{
    return " must be installed suid root";
}
