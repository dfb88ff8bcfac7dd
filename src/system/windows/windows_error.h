#pragma once

#include <cerrno>

#include <winsock2.h>

// A measure of confinement that was taken without an error, but is not in
// force when read back; bit 29 marks a code as the application's own.
constexpr unsigned long NOT_IN_FORCE_WHEN_READ_BACK = 0x2000'0001;

// Windows's own error codes (GetLastError, WSAGetLastError) travel as
// negative numbers, so that they are never taken for the C library's;
// the few the shared code tells apart become the C library's values.
inline int windows_error(unsigned long code)
{
    switch (code) {
    case WSAEACCES:
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case WSAENOBUFS:
        return ENOBUFS;
    case WSAEWOULDBLOCK:
        return EWOULDBLOCK;
    case WSAEINTR:
        return EINTR;
    default:
        return -static_cast<int>(code);
    }
}
