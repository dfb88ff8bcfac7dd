#include "command/zone_lookup.h"

#include <cstring>

#include "prober/decimal_text.h"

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

std::optional<std::uint32_t> zone_index(const zone_lookup& lookup, std::string_view zone)
{
    // An index names an interface only where there is one.
    std::array<char, IF_NAMESIZE> name{};
    if (const auto index = decimal_index(zone))
        return interface_name(lookup.socket, *index, name) ? index : std::nullopt;
    if (zone.empty() || zone.size() >= IF_NAMESIZE)
        return std::nullopt;
    std::memcpy(name.data(), zone.data(), zone.size());
    const std::uint32_t index = interface_index(lookup.socket, name.data());
    if (index == 0)
        return std::nullopt;
    return index;
}

std::array<char, IF_NAMESIZE> zone_name(const zone_lookup& lookup, std::uint32_t index)
{
    std::array<char, IF_NAMESIZE> name{};
    if (!interface_name(lookup.socket, index, name))
        write_decimal(name, index);
    return name;
}
