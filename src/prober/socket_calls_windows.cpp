#include "prober/socket_calls.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "prober/datagram_io.h"
#include "windows_error.h"

// A SOCKET is a handle, and Windows keeps 32 significant bits in every
// handle (so that 32- and 64-bit processes can share them): it fits the
// int that every other system uses for a descriptor.

namespace {

constexpr std::size_t MAX_DISCARDED = 4096;

SOCKET handle_of(int socket)
{
    return static_cast<SOCKET>(static_cast<unsigned>(socket));
}

int last_socket_error()
{
    return windows_error(static_cast<unsigned long>(WSAGetLastError()));
}

// Winsock works only once a process has asked for a version of it.
// Returns 0, or the error.
int start_winsock()
{
    static bool started = false;
    if (started)
        return 0;
    WSADATA data;
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data))
        return windows_error(static_cast<unsigned long>(error));
    started = true;
    return 0;
}

} // namespace

// Windows's recv has no flag to not wait: the socket is made
// non-blocking instead, which a raw socket's send never needs.
opened_socket open_raw_socket(int domain, int protocol)
{
    if (const int error = start_winsock())
        return {-1, error};
    const SOCKET handle = ::socket(domain, SOCK_RAW, protocol);
    if (handle == INVALID_SOCKET)
        return {-1, last_socket_error()};
    u_long non_blocking = 1;
    if (ioctlsocket(handle, FIONBIO, &non_blocking) != 0) {
        const int error = last_socket_error();
        closesocket(handle);
        return {-1, error};
    }
    return {static_cast<int>(handle), 0};
}

int bind_socket(int socket, const sockaddr_storage& address, socklen_t length)
{
    if (bind(handle_of(socket), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return last_socket_error();
    return 0;
}

void close_socket(int socket)
{
    closesocket(handle_of(socket));
}

void discard_queued(int socket)
{
    std::array<char, RECEIVE_BUFFER_SIZE> datagram;
    for (std::size_t i = 0; i < MAX_DISCARDED; ++i)
        if (recv(handle_of(socket), datagram.data(), static_cast<int>(datagram.size()), 0) < 0)
            return;
}

// WSAPoll is given the open sockets alone, and none at all is a pause.
bool wait_for_datagrams(std::span<const int> sockets, int milliseconds,
                        std::span<socket_events> events)
{
    const std::size_t count = std::min({sockets.size(), events.size(), MAX_WAITED});
    std::array<WSAPOLLFD, MAX_WAITED> waits{};
    std::array<std::size_t, MAX_WAITED> slot_of{};
    ULONG watched = 0;
    for (std::size_t i = 0; i < count; ++i) {
        events[i] = {};
        if (sockets[i] < 0)
            continue;
        waits[watched] = {handle_of(sockets[i]), POLLRDNORM, 0};
        slot_of[watched++] = i;
    }
    if (watched == 0) {
        Sleep(static_cast<DWORD>(milliseconds));
        return false;
    }
    if (WSAPoll(waits.data(), watched, milliseconds) <= 0)
        return false;
    for (ULONG i = 0; i < watched; ++i)
        events[slot_of[i]] = {(waits[i].revents & POLLRDNORM) != 0,
                              (waits[i].revents & POLLERR) != 0};
    return true;
}

namespace {

struct socket_error_text {
    int code;
    const char* text;
};

// The socket errors the command's own calls may meet, in POSIX's words,
// for a system that has no text for them (Wine has none), and the
// command's own code, which no system has.
constexpr socket_error_text SOCKET_ERROR_TEXTS[] = {
    {WSAEACCES, "Permission denied"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAEPROTONOSUPPORT, "Protocol not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAENETDOWN, "Network is down"},
    {WSAENOBUFS, "No buffer space available"},
    {WSANOTINITIALISED, "Winsock is not started"},
    {static_cast<int>(NOT_IN_FORCE_WHEN_READ_BACK), "not in force when read back"},
};

} // namespace

// A C library error by strerror; one of Windows's own as the system words
// it, on one line, else as POSIX does.
const char* error_text(int error)
{
    if (error >= 0)
        return std::strerror(error);
    static char text[256];
    const DWORD code = static_cast<DWORD>(-error);
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == '.' || text[length - 1] == ' '))
        text[--length] = '\0';
    if (length > 0)
        return text;
    for (const socket_error_text& known : SOCKET_ERROR_TEXTS)
        if (static_cast<DWORD>(known.code) == code)
            return known.text;
    std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(code));
    return text;
}

void make_room_for_full_list(int socket)
{
    int current = 0;
    int length = sizeof current;
    if (getsockopt(handle_of(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&current),
                   &length) != 0)
        return;
    const int asked = send_buffer_to_ask(current);
    if (asked != 0)
        setsockopt(handle_of(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&asked),
                   sizeof asked);
}
