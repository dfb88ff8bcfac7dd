#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <net/if.h>

constexpr std::size_t MAX_INTERFACES = 64;

// The host's interfaces by index and name, read once while the command may
// still ask the kernel for them, so that the zone of a link-local address
// can be read and written once it may not.
struct interface_table {
    struct entry {
        std::uint32_t index;
        std::array<char, IF_NAMESIZE> name;
    };
    std::array<entry, MAX_INTERFACES> entries;
    std::size_t count;
};

// The host's interfaces, as many as the table holds; none where the system
// cannot say.
interface_table read_interface_table();

// The interface a zone names: a decimal index, or the name of one of the
// table's interfaces.
std::optional<std::uint32_t> zone_index(const interface_table& interfaces, std::string_view zone);

// The name of the interface with that index, or its index in decimal where
// the table has no such interface, as getnameinfo writes it.
std::array<char, IF_NAMESIZE> zone_name(const interface_table& interfaces, std::uint32_t index);
