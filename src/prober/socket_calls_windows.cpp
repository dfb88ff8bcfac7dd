#include "prober/socket_calls.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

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
// for a system that has no text for them (Wine has none).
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
};

// The system's words for one of its errors, as UTF-8 on one line, without
// the full stop; empty where it has none. FormatMessageW, since the ANSI
// code page FormatMessageA writes in is neither UTF-8 nor the console's.
bool system_text(DWORD code, std::span<char> text)
{
    static wchar_t wide[256];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, wide, static_cast<DWORD>(std::size(wide)),
                                  nullptr);
    while (length > 0 && (wide[length - 1] == L'\n' || wide[length - 1] == L'\r' ||
                          wide[length - 1] == L'.' || wide[length - 1] == L' '))
        --length;
    if (length == 0)
        return false;
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(),
                            static_cast<int>(text.size() - 1), nullptr, nullptr);
    if (written <= 0)
        return false;
    text[static_cast<std::size_t>(written)] = '\0';
    return true;
}

} // namespace

// A C library error by strerror; one of Windows's own as the system words
// it, else as POSIX does.
const char* error_text(int error)
{
    if (error >= 0)
        return std::strerror(error);
    static char text[512];
    const DWORD code = static_cast<DWORD>(-error);
    if (system_text(code, text))
        return text;
    for (const socket_error_text& known : SOCKET_ERROR_TEXTS)
        if (static_cast<DWORD>(known.code) == code)
            return known.text;
    std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(code));
    return text;
}

const char* missing_privilege_text()
{
    return ": the requested operation requires elevation (run it from a terminal started as "
           "administrator)";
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
