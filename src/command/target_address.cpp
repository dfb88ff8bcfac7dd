#include "command/target_address.h"

#include <cstring>

bool is_from_entry(const target_address& entry, const target_address& source)
{
    if (entry.family != source.family)
        return false;
    if (entry.family == AF_INET)
        return entry.ipv4 == source.ipv4;
    return std::memcmp(&entry.ipv6, &source.ipv6, sizeof entry.ipv6) == 0 &&
           (entry.zone == 0 || entry.zone == source.zone);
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
