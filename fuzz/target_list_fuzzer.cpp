// The target list reader over arbitrary bytes, checked against a model of
// the rule: each line is cut at 127 characters, and one with more than 127
// before its newline is skipped whole unless white space or a NUL lies
// among them; its text ends at the first NUL, inet_aton decides, else
// inet_pton for IPv6 on the text up to its first white space, with a zone
// after '%' that names an interface, as if_nametoindex takes it, or gives
// the index of one, as if_indextoname knows it; an IPv4-mapped address is
// its IPv4 address; reading stops at the line after the 200th address.
// The bytes are first decoded: a UTF-8 byte order mark at the very start is
// dropped; behind a UTF-16 one (little- or big-endian) each code unit is one
// character, and one outside ASCII, or a lone last byte, makes its line
// hold no address.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include "command/target_list.h"

namespace {

bool ipv6_model(std::string text, target_address& entry)
{
    text = text.substr(0, text.find_first_of(" \t\n\v\f\r"));
    const std::size_t percent = text.find('%');
    in6_addr address{};
    if (inet_pton(AF_INET6, text.substr(0, percent).c_str(), &address) != 1)
        return false;
    unsigned long zone = 0;
    if (percent != std::string::npos) {
        const std::string name = text.substr(percent + 1);
        const bool decimal = !name.empty() && name.size() <= 10 &&
                             name.find_first_not_of("0123456789") == std::string::npos;
        zone = decimal ? std::stoul(name) : if_nametoindex(name.c_str());
        char known[IF_NAMESIZE];
        if (zone == 0 || zone > 0xFFFFFFFFul ||
            if_indextoname(static_cast<unsigned>(zone), known) == nullptr)
            return false;
    }
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr_t ipv4;
        std::memcpy(&ipv4, &address.s6_addr[12], sizeof ipv4);
        entry = ipv4_target(ipv4);
        return true;
    }
    const bool link_local = IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_MC_LINKLOCAL(&address);
    entry = ipv6_target(address, link_local ? static_cast<std::uint32_t>(zone) : 0);
    return true;
}

bool same_entry(const target_address& a, const target_address& b)
{
    return a.family == b.family && a.ipv4 == b.ipv4 &&
           std::memcmp(&a.ipv6, &b.ipv6, sizeof a.ipv6) == 0 && a.zone == b.zone;
}

// The input's characters, as the model reads them: -1 for one that is not
// ASCII in UTF-16.
std::vector<int> decoded(const std::uint8_t* data, std::size_t size)
{
    const auto starts_with = [&](std::initializer_list<std::uint8_t> mark) {
        return size >= mark.size() && std::equal(mark.begin(), mark.end(), data);
    };
    std::vector<int> characters;
    if (starts_with({0xFF, 0xFE}) || starts_with({0xFE, 0xFF})) {
        const bool little = data[0] == 0xFF;
        for (std::size_t i = 2; i < size; i += 2) {
            if (i + 1 == size) {
                characters.push_back(-1);
                break;
            }
            const unsigned unit = little ? data[i] | data[i + 1] << 8 : data[i] << 8 | data[i + 1];
            characters.push_back(unit < 0x80 ? static_cast<int>(unit) : -1);
        }
        return characters;
    }
    const std::size_t mark = starts_with({0xEF, 0xBB, 0xBF}) ? 3 : 0;
    characters.assign(data + mark, data + size);
    return characters;
}

std::vector<target_address> expected_entries(const std::uint8_t* data, std::size_t size)
{
    const std::vector<int> text = decoded(data, size);
    std::vector<target_address> entries;
    auto position = text.begin();
    while (position != text.end() && entries.size() < MAX_TARGETS) {
        const auto newline = std::find(position, text.end(), '\n');
        const auto line_end = newline == text.end() ? newline : newline + 1;
        const std::size_t length = static_cast<std::size_t>(line_end - position);
        const std::size_t before_newline = newline == text.end() ? length : length - 1;
        const bool foreign = std::find(position, line_end, -1) != line_end;
        const std::string piece(position, position + std::min(length, LINE_BUFFER_SIZE - 1));
        position = line_end;
        if (foreign || (before_newline > LINE_BUFFER_SIZE - 1 &&
                        piece.find_first_of(std::string(" \t\n\v\f\r\0", 7)) == std::string::npos))
            continue;
        in_addr address{};
        target_address entry{};
        if (inet_aton(piece.c_str(), &address) != 0)
            entries.push_back(ipv4_target(address.s_addr));
        else if (ipv6_model(piece.c_str(), entry))
            entries.push_back(entry);
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    static const zone_lookup zones{socket(AF_INET, SOCK_DGRAM, 0)};
    if (size == 0)
        return 0;
    std::vector<char> bytes(data, data + size);
    std::FILE* input = fmemopen(bytes.data(), bytes.size(), "r");
    if (input == nullptr)
        std::abort();
    output_stream output{sink, 0};
    const target_list targets = read_target_list(input, output, sink, zones);
    std::fclose(input);

    const std::vector<target_address> expected = expected_entries(data, size);
    if (targets.count > MAX_TARGETS || targets.count != expected.size() ||
        !std::equal(expected.begin(), expected.end(), targets.entries.begin(), same_entry))
        std::abort();
    return 0;
}
