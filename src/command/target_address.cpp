#include "command/target_address.h"

#include <cstring>

bool is_from_entry(const target_address& entry, const target_address& source)
{
    return is_same_address(entry, source) &&
           (entry.family == AF_INET || entry.zone == 0 || entry.zone == source.zone);
}

bool is_same_address(const target_address& a, const target_address& b)
{
    if (a.family != b.family)
        return false;
    if (a.family == AF_INET)
        return a.ipv4 == b.ipv4;
    return std::memcmp(&a.ipv6, &b.ipv6, sizeof a.ipv6) == 0;
}

bool is_unspecified(const target_address& address)
{
    if (address.family == AF_INET)
        return address.ipv4 == htonl(INADDR_ANY);
    return IN6_IS_ADDR_UNSPECIFIED(&address.ipv6);
}

void mark_answered(target_address& address)
{
    address.ipv4 = htonl(INADDR_ANY);
    address.ipv6 = in6addr_any;
}

bool can_answer(const target_address& address)
{
    if (is_unspecified(address))
        return false;
    if (address.family == AF_INET)
        return !IN_MULTICAST(ntohl(address.ipv4));
    return !IN6_IS_ADDR_MULTICAST(&address.ipv6);
}
