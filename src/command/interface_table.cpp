#include "command/interface_table.h"

#include <cstdio>
#include <cstring>

interface_table read_interface_table()
{
    interface_table table{};
    struct if_nameindex* const interfaces = if_nameindex();
    if (interfaces == nullptr)
        return table;
    for (const struct if_nameindex* i = interfaces; i->if_index != 0 && table.count < MAX_INTERFACES; ++i) {
        interface_table::entry& kept = table.entries[table.count++];
        kept.index = i->if_index;
        std::strncpy(kept.name.data(), i->if_name, kept.name.size() - 1);
    }
    if_freenameindex(interfaces);
    return table;
}

namespace {

std::optional<std::uint32_t> decimal_index(std::string_view zone)
{
    if (zone.empty() || zone.size() > 10)
        return std::nullopt;
    std::uint64_t index = 0;
    for (char c : zone) {
        if (c < '0' || c > '9')
            return std::nullopt;
        index = index * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (index == 0 || index > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(index);
}

} // namespace

std::optional<std::uint32_t> zone_index(const interface_table& interfaces, std::string_view zone)
{
    if (const auto index = decimal_index(zone))
        return index;
    for (std::size_t i = 0; i < interfaces.count; ++i)
        if (zone == std::string_view(interfaces.entries[i].name.data()))
            return interfaces.entries[i].index;
    return std::nullopt;
}

std::array<char, IF_NAMESIZE> zone_name(const interface_table& interfaces, std::uint32_t index)
{
    for (std::size_t i = 0; i < interfaces.count; ++i)
        if (interfaces.entries[i].index == index)
            return interfaces.entries[i].name;
    std::array<char, IF_NAMESIZE> name{};
    std::snprintf(name.data(), name.size(), "%lu", static_cast<unsigned long>(index));
    return name;
}
