#pragma once

#include <cerrno>

#include <winsock2.h>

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
