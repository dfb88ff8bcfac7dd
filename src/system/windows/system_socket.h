#pragma once

// The system's socket types, constants and address conversions, for the
// shared code: Windows's, under the POSIX names that code uses. CMake puts
// this folder or the POSIX one on the include path.

#include <cstdint>

#include <winsock2.h>
#include <ws2tcpip.h>
// if_nametoindex, if_indextoname and IF_NAMESIZE.
#include <iphlpapi.h>
// WSAMSG's control messages.
#include <mswsock.h>
// ntdll's RtlIpv4StringToAddressA, which parses the same loose forms as
// inet_aton ("10.1", octal and hex parts).
#include <mstcpip.h>

using sa_family_t = ADDRESS_FAMILY;
using in_addr_t = std::uint32_t;
// A receive's control messages; Windows gives none the run reads.
using msghdr = WSAMSG;
using cmsghdr = WSACMSGHDR;

// As POSIX's inet_aton: nonzero when the whole text is an IPv4 address.
inline int inet_aton(const char* text, in_addr* address)
{
    char* end = nullptr;
    return RtlIpv4StringToAddressA(text, FALSE, &end, address) == 0 && *end == '\0';
}
