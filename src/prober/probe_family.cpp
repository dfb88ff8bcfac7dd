#include "prober/probe_family.h"

#include <algorithm>
#include <cstring>

#include "prober/decimal_text.h"
#include "prober/socket_address.h"
#include "prober/socket_filter.h"

namespace {

socklen_t ipv4_destination(const target_address& target, sockaddr_storage& address)
{
    const sockaddr_in ipv4 = ipv4_socket_address(target.ipv4);
    std::memcpy(&address, &ipv4, sizeof ipv4);
    return sizeof ipv4;
}

socklen_t ipv6_destination(const target_address& target, sockaddr_storage& address)
{
    const sockaddr_in6 ipv6 = ipv6_socket_address(target.ipv6, target.zone);
    std::memcpy(&address, &ipv6, sizeof ipv6);
    return sizeof ipv6;
}

target_address ipv4_source(const sockaddr_storage& address)
{
    sockaddr_in ipv4;
    std::memcpy(&ipv4, &address, sizeof ipv4);
    return ipv4_target(ipv4.sin_addr.s_addr);
}

// The kernel names the arrival interface of every source; only one that
// needs it keeps it, as in the list.
target_address ipv6_source(const sockaddr_storage& address)
{
    sockaddr_in6 ipv6;
    std::memcpy(&ipv6, &address, sizeof ipv6);
    return ipv6_target(ipv6.sin6_addr, needs_zone(ipv6.sin6_addr) ? ipv6.sin6_scope_id : 0);
}

void ipv4_text(const target_address& address, std::span<char, ADDRESS_TEXT_SIZE> text)
{
    // Dotted decimal by hand: the C library's inet_ntop formats it with
    // sprintf.
    std::uint8_t bytes[4];
    std::memcpy(bytes, &address.ipv4, sizeof bytes);
    std::size_t end = 0;
    for (std::uint8_t byte : bytes) {
        if (end != 0)
            text[end++] = '.';
        end += write_decimal(text.subspan(end), byte);
    }
    text[end] = '\0';
}

void ipv6_text(const target_address& address, std::span<char, ADDRESS_TEXT_SIZE> text)
{
    inet_ntop(AF_INET6, &address.ipv6, text.data(), static_cast<socklen_t>(text.size()));
    if (address.zone == 0)
        return;
    const std::size_t length = std::strlen(text.data());
    text[length] = '%';
    std::memcpy(&text[length + 1], address.zone_name.data(),
                std::min(address.zone_name.size(), text.size() - length - 1));
    text[text.size() - 1] = '\0';
}

// An IPv4 raw socket has no such filter on every system; the socket filter
// does the same there.
void pass_every_type(int) {}

} // namespace

const probe_family IPV4_FAMILY{AF_INET,
                               IPPROTO_ICMP,
                               ICMP_ECHO_REQUEST_TYPE,
                               fill_echo_request,
                               ipv4_destination,
                               ipv4_source,
                               read_reply,
                               pass_every_type,
                               any_source_filter,
                               listed_source_filter,
                               ipv4_text};

const probe_family IPV6_FAMILY{AF_INET6,
                               IPPROTO_ICMPV6,
                               ICMP6_ECHO_REQUEST_TYPE,
                               fill_echo6_request,
                               ipv6_destination,
                               ipv6_source,
                               read_reply_ipv6,
                               pass_icmp6_answer_types,
                               any_source_filter_ipv6,
                               listed_source_filter_ipv6,
                               ipv6_text};

const std::array<const probe_family*, FAMILY_COUNT> PROBE_FAMILIES{&IPV4_FAMILY, &IPV6_FAMILY};

std::size_t family_slot(const target_address& address)
{
    return address.family == AF_INET6 ? 1 : 0;
}
