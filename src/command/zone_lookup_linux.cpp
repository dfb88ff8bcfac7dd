#include "command/zone_lookup.h"

#include <cstring>

#include <sys/ioctl.h>

// The C library's if_nametoindex and if_indextoname open a socket of their
// own for the same ioctl, which the confined command may not.
std::uint32_t interface_index(int socket, const char* name)
{
    ifreq request{};
    std::memcpy(request.ifr_name, name, strnlen(name, sizeof request.ifr_name - 1));
    if (ioctl(socket, SIOCGIFINDEX, &request) != 0 || request.ifr_ifindex <= 0)
        return 0;
    return static_cast<std::uint32_t>(request.ifr_ifindex);
}

bool interface_name(int socket, std::uint32_t index, std::array<char, IF_NAMESIZE>& name)
{
    ifreq request{};
    request.ifr_ifindex = static_cast<int>(index);
    if (index > INT32_MAX || ioctl(socket, SIOCGIFNAME, &request) != 0)
        return false;
    name = {};
    std::memcpy(name.data(), request.ifr_name, strnlen(request.ifr_name, name.size() - 1));
    return true;
}
