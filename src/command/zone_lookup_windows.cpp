#include "command/zone_lookup.h"

#include "prober/decimal_text.h"

// Windows users name an interface by its alias ("Ethernet", as the
// network settings show it) or by its index ("%12", as ipconfig and
// route print write it); if_nametoindex knows neither, only the internal
// name ("ethernet_32769"). These iphlpapi calls need no socket.
std::uint32_t interface_index(int, const char* name)
{
    wchar_t alias[IF_NAMESIZE];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, alias, IF_NAMESIZE) == 0)
        return 0;
    NET_LUID luid{};
    NET_IFINDEX index = 0;
    if (ConvertInterfaceAliasToLuid(alias, &luid) != NO_ERROR ||
        ConvertInterfaceLuidToIndex(&luid, &index) != NO_ERROR)
        return 0;
    return index;
}

// A zone is written back as the interface's index, as Windows writes it.
bool interface_name(int, std::uint32_t index, std::array<char, IF_NAMESIZE>& name)
{
    NET_LUID luid{};
    if (ConvertInterfaceIndexToLuid(index, &luid) != NO_ERROR)
        return false;
    name = {};
    write_decimal(name, index);
    return true;
}
