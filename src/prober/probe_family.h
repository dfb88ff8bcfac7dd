#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "system_socket.h"

#include "command/target_address.h"
#include "command/target_list.h"
#include "prober/echo_request.h"
#include "prober/reply.h"
#include "prober/reply_filter.h"

// What a run does differently for the targets of one address family, each
// a plain function of its own, filled once per family: the loop around the
// sockets calls them and never asks which family it has.
struct probe_family {
    int domain;                // AF_INET or AF_INET6
    int protocol;              // IPPROTO_ICMP or IPPROTO_ICMPV6
    std::uint8_t request_type; // how the kernel's copy of a request is found
    void (*fill_request)(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request,
                         const run_identity& identity, std::uint16_t sequence);
    // The destination of a request, and its length.
    socklen_t (*socket_address)(const target_address& target, sockaddr_storage& address);
    // The address a datagram came from, as the list would hold it.
    target_address (*source_address)(const sockaddr_storage& address);
    std::optional<reply_kind> (*read_reply)(std::span<const std::uint8_t> datagram,
                                            const run_identity& identity);
    // Where the socket can have the kernel drop ICMP types by themselves,
    // it passes only those that read_reply may take.
    void (*pass_answer_types)(int socket);
    reply_filter (*any_source_filter)(const run_identity& identity);
    reply_filter (*listed_source_filter)(const target_list& targets, const run_identity& identity);
    // The address's standard text form, a link-local one with its zone.
    void (*write_text)(const target_address& address, std::span<char, ADDRESS_TEXT_SIZE> text);
};

extern const probe_family IPV4_FAMILY;
extern const probe_family IPV6_FAMILY;

// The families in the order their sockets are opened.
constexpr std::size_t FAMILY_COUNT = 2;
extern const std::array<const probe_family*, FAMILY_COUNT> PROBE_FAMILIES;

// Where the family's entry sits in PROBE_FAMILIES.
std::size_t family_slot(const target_address& address);

inline const probe_family& family_of(const target_address& address)
{
    return *PROBE_FAMILIES[family_slot(address)];
}
