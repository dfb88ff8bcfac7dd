#pragma once

#include <cstdint>

#include "system_socket.h"

// A zeroed IPv4 socket address with only family and address set; the port
// stays zero.
inline sockaddr_in ipv4_socket_address(in_addr_t address)
{
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_addr.s_addr = address;
    return socket_address;
}

// The same for IPv6, with the zone of a link-local address.
inline sockaddr_in6 ipv6_socket_address(const in6_addr& address, std::uint32_t zone)
{
    sockaddr_in6 socket_address{};
    socket_address.sin6_family = AF_INET6;
    socket_address.sin6_addr = address;
    socket_address.sin6_scope_id = zone;
    return socket_address;
}
