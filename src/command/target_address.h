#pragma once

#include <array>
#include <cstdint>

#include "system_socket.h"

// One address of the list, of either family. The zone of a link-local IPv6
// address is the interface it lies on, by index and by name; every other
// address has zone 0 and no name. An answered entry keeps its family and
// has its address zeroed (0.0.0.0 or ::), which no datagram comes from.
struct target_address {
    sa_family_t family; // AF_INET or AF_INET6
    in_addr_t ipv4;     // in network byte order, as inet_aton stores it
    in6_addr ipv6;
    std::uint32_t zone;
    std::array<char, IF_NAMESIZE> zone_name;
};

inline target_address ipv4_target(in_addr_t address)
{
    target_address target{};
    target.family = AF_INET;
    target.ipv4 = address;
    return target;
}

// Only a link-local address needs its zone, and a reply from any other
// comes without one; so only there is one kept, in the list and of a source.
inline bool needs_zone(const in6_addr& address)
{
    return IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_MC_LINKLOCAL(&address);
}

inline target_address ipv6_target(const in6_addr& address, std::uint32_t zone = 0)
{
    target_address target{};
    target.family = AF_INET6;
    target.ipv6 = address;
    target.zone = zone;
    return target;
}

// Whether a datagram from source comes from the entry's address: the same
// family and address, and for a link-local entry with a zone, from that
// zone. One without a zone goes out where the kernel routes it, and its
// answer comes from there.
bool is_from_entry(const target_address& entry, const target_address& source);

// The same family and address, whatever the zones.
bool is_same_address(const target_address& a, const target_address& b);

// 0.0.0.0 or ::, the mark of an answered entry.
bool is_unspecified(const target_address& address);

void mark_answered(target_address& address);

// Whether any reply can ever match a request to the address. Not the
// unspecified one, and not a multicast group: its members answer, if at
// all, from their own addresses, and a list of such lines would have
// every host of the link answer each one.
bool can_answer(const target_address& address);
