#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "system_socket.h"

// How the zones of link-local addresses are read and written: the kernel
// is asked about the one interface a zone names, through a socket the
// command already holds, and only when a line has a zone; a list without
// one costs nothing.
struct zone_lookup {
    int socket;
};

// The index of the interface of that name, 0 where there is none. Linux
// asks by ioctl on the socket, so that the confined command can still ask;
// other systems by if_nametoindex.
std::uint32_t interface_index(int socket, const char* name);

// The name of the interface with that index, if there is one.
bool interface_name(int socket, std::uint32_t index, std::array<char, IF_NAMESIZE>& name);

// The interface a zone names: a decimal index, or an interface's name.
std::optional<std::uint32_t> zone_index(const zone_lookup& lookup, std::string_view zone);

// The name of the interface with that index, or its index in decimal where
// there is no such interface, as getnameinfo writes it.
std::array<char, IF_NAMESIZE> zone_name(const zone_lookup& lookup, std::uint32_t index);
