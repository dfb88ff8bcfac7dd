// The target list reader over arbitrary bytes, checked against a model of
// the rule: each line is cut at 127 characters, and one with more than 127
// before its newline is skipped whole unless white space or a NUL lies
// among them; its text ends at the first NUL, inet_aton decides, else
// inet_pton for IPv6 on the text up to its first white space, with a zone
// after '%' that names an interface, as if_nametoindex takes it, or gives
// the index of one, as if_indextoname knows it; an IPv4-mapped address is
// its IPv4 address; reading stops at the line after the 200th address.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::vector<target_address> expected_entries(const std::uint8_t* data, std::size_t size)
{
    std::vector<target_address> entries;
    std::size_t position = 0;
    while (position < size && entries.size() < MAX_TARGETS) {
        const std::uint8_t* newline =
            std::find(data + position, data + size, static_cast<std::uint8_t>('\n'));
        const std::size_t line_end = newline == data + size ? size : newline - data + 1;
        const std::size_t length = line_end - position;
        const std::size_t before_newline = newline == data + size ? length : length - 1;
        const std::string piece(reinterpret_cast<const char*>(data + position),
                                std::min(length, LINE_BUFFER_SIZE - 1));
        position = line_end;
        if (before_newline > LINE_BUFFER_SIZE - 1 &&
            piece.find_first_of(std::string(" \t\n\v\f\r\0", 7)) == std::string::npos)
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
