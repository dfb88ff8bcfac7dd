#include "command/zone_lookup.h"

// iphlpapi's, by the interface's alias; they need no socket.
std::uint32_t interface_index(int, const char* name)
{
    return if_nametoindex(name);
}

bool interface_name(int, std::uint32_t index, std::array<char, IF_NAMESIZE>& name)
{
    name = {};
    return if_indextoname(index, name.data()) != nullptr;
}
