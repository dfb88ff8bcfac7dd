#include "prober/socket_calls.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

#include <windows.h>
// timeBeginPeriod, winmm's.
#include <timeapi.h>

#include "prober/datagram_io.h"
#include "prober/socket_wait_windows.h"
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

namespace {

// CreateWaitableTimerExW's flag for a timer that keeps to its time rather
// than to the system's tick (about 15.6 ms by default), from Windows 10
// 1803 on; mingw-w64's headers may lack it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x2
#endif

// A read that failed, or a wait that did, is tried again after this
// pause at most, so that neither can spin.
constexpr DWORD FAILED_PAUSE_MILLISECONDS = 10;

// Each socket's event, which Winsock sets when a datagram is there to read,
// and whether its last read failed.
struct watched_socket {
    SOCKET handle;
    WSAEVENT event;
    bool read_failed;
};

// The run's sockets, and a pair more for a run whose sockets were closed
// and opened again.
std::array<watched_socket, 2 * MAX_WAITED> watched_sockets{};

watched_socket* watched_entry(SOCKET handle)
{
    for (watched_socket& entry : watched_sockets)
        if (entry.event != nullptr && entry.handle == handle)
            return &entry;
    return nullptr;
}

// The socket's event, made and tied to it the first time; null where
// Winsock refuses.
watched_socket* watch(SOCKET handle)
{
    if (watched_socket* found = watched_entry(handle))
        return found;
    for (watched_socket& entry : watched_sockets) {
        if (entry.event != nullptr)
            continue;
        // NOLINTNEXTLINE(misc-misplaced-const): the handle is what stays the same
        const WSAEVENT event = WSACreateEvent();
        if (event == WSA_INVALID_EVENT)
            return nullptr;
        if (WSAEventSelect(handle, event, FD_READ) != 0) {
            WSACloseEvent(event);
            return nullptr;
        }
        entry = {handle, event, false};
        return &entry;
    }
    return nullptr;
}

// The timer every wait ends on: a high-resolution one where Windows has
// them, else one that keeps to the tick, which timeBeginPeriod makes 1 ms
// for the time of each wait.
struct wait_timer {
    HANDLE handle;
    bool high_resolution;
};

wait_timer run_timer()
{
    static wait_timer timer{nullptr, false};
    if (timer.handle != nullptr)
        return timer;
    timer.handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    timer.high_resolution = timer.handle != nullptr;
    if (timer.handle == nullptr)
        timer.handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    return timer;
}

// Waits on the handles and, past them, the timer set to the time given;
// the index of the handle that ended the wait, handles.size() for the
// timer, or -1 where the wait failed.
int wait_on(std::span<HANDLE> handles, int milliseconds)
{
    const wait_timer timer = run_timer();
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10'000;
    if (milliseconds > 0 && (timer.handle == nullptr ||
                             !SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)))
        return -1;
    handles[handles.size() - 1] = timer.handle;
    const DWORD count = static_cast<DWORD>(milliseconds > 0 ? handles.size() : handles.size() - 1);
    if (!timer.high_resolution)
        timeBeginPeriod(1);
    const DWORD woken = count == 0 ? WAIT_TIMEOUT
                                   : WaitForMultipleObjects(count, handles.data(), FALSE,
                                                            milliseconds > 0 ? INFINITE : 0);
    if (!timer.high_resolution)
        timeEndPeriod(1);
    if (woken == WAIT_TIMEOUT)
        return static_cast<int>(handles.size() - 1);
    if (woken >= WAIT_OBJECT_0 + count)
        return -1;
    if (milliseconds > 0 && woken != WAIT_OBJECT_0 + count - 1)
        CancelWaitableTimer(timer.handle);
    return static_cast<int>(woken - WAIT_OBJECT_0);
}

} // namespace

void close_socket(int socket)
{
    if (watched_socket* entry = watched_entry(handle_of(socket))) {
        WSACloseEvent(entry->event);
        *entry = {};
    }
    closesocket(handle_of(socket));
}

void note_read_failed(int socket, bool failed)
{
    if (watched_socket* entry = watched_entry(handle_of(socket)))
        entry->read_failed = failed;
}

// A datagram too long for the buffer is still taken off the queue.
void discard_queued(int socket)
{
    std::array<char, RECEIVE_BUFFER_SIZE> datagram;
    for (std::size_t i = 0; i < MAX_DISCARDED; ++i)
        if (recv(handle_of(socket), datagram.data(), static_cast<int>(datagram.size()), 0) < 0 &&
            WSAGetLastError() != WSAEMSGSIZE)
            return;
}

// Windows keeps no error queue of stamps.
bool wait_for_error_queue(int, int)
{
    return false;
}

namespace {

// Where the wait itself cannot be made, or a socket's last read failed,
// the wait is a pause, and every socket is read after it: what came is
// still taken, and nothing spins.
bool pause_then_read_all(std::span<const int> sockets, int milliseconds,
                         std::span<socket_events> events)
{
    Sleep(std::min(static_cast<DWORD>(milliseconds), FAILED_PAUSE_MILLISECONDS));
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i] = {sockets[i] >= 0, false};
    return true;
}

} // namespace

// Each open socket's event and the run's timer are waited on together:
// WSAPoll's timeout keeps to the system's tick, which would make the 1 ms
// pause before a send goes again about 15 ms. What the events say is read
// back with WSAEnumNetworkEvents, which also clears them.
bool wait_for_datagrams(std::span<const int> sockets, int milliseconds,
                        std::span<socket_events> events)
{
    const std::size_t count = std::min({sockets.size(), events.size(), MAX_WAITED});
    std::array<HANDLE, MAX_WAITED + 1> handles{};
    std::array<watched_socket*, MAX_WAITED> entries{};
    std::size_t used = 0;
    bool read_failed = false;
    for (std::size_t i = 0; i < count; ++i) {
        events[i] = {};
        if (sockets[i] < 0)
            continue;
        watched_socket* entry = watch(handle_of(sockets[i]));
        if (entry == nullptr)
            return pause_then_read_all(sockets.first(count), milliseconds, events.first(count));
        read_failed = read_failed || entry->read_failed;
        entries[i] = entry;
        handles[used++] = entry->event;
    }
    if (read_failed)
        return pause_then_read_all(sockets.first(count), milliseconds, events.first(count));
    const int woken = wait_on(std::span(handles.data(), used + 1), milliseconds);
    if (woken < 0)
        return pause_then_read_all(sockets.first(count), milliseconds, events.first(count));
    if (static_cast<std::size_t>(woken) == used)
        return false;
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        WSANETWORKEVENTS found{};
        if (entries[i] == nullptr ||
            WSAEnumNetworkEvents(entries[i]->handle, entries[i]->event, &found) != 0)
            continue;
        events[i].readable = (found.lNetworkEvents & FD_READ) != 0;
        events[i].failed = events[i].readable && found.iErrorCode[FD_READ_BIT] != 0;
        any = any || events[i].readable;
    }
    return any;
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
    const int written = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(),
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
    if (std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(code)) < 0)
        return "Windows error";
    return text;
}

const char* missing_privilege_text()
{
    return ": the requested operation requires elevation (run it from a terminal started as "
           "administrator)";
}

namespace {

void raise_buffer(int socket, int option, int (*to_ask)(int current))
{
    int current = 0;
    int length = sizeof current;
    if (getsockopt(handle_of(socket), SOL_SOCKET, option, reinterpret_cast<char*>(&current),
                   &length) != 0)
        return;
    const int asked = to_ask(current);
    if (asked != 0)
        setsockopt(handle_of(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&asked),
                   sizeof asked);
}

} // namespace

// Winsock keeps what a socket has queued within SO_RCVBUF too, and drops
// what comes past it, so a list's replies get room the same way.
void make_room_for_full_list(int socket)
{
    raise_buffer(socket, SO_SNDBUF, send_buffer_to_ask);
    raise_buffer(socket, SO_RCVBUF, receive_buffer_to_ask);
}
