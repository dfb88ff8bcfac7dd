#pragma once

#include <netinet/in.h>

// A zeroed IPv4 socket address with only family and address set; the port
// stays zero.
inline sockaddr_in ipv4_socket_address(in_addr_t address)
{
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_addr.s_addr = address;
    return socket_address;
}
