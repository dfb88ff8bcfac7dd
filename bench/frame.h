#pragma once

// What both captures take from a cooked frame (the IP header first): an
// ICMP or ICMPv6 datagram's addresses, type and echo identifier.

#include <arpa/inet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

struct frame_record {
    std::int64_t nanoseconds;
    bool outgoing;
    int family;
    std::uint8_t source[16], destination[16];
    std::uint8_t type;
    std::uint16_t identifier;
};

inline bool parse_ipv4(const unsigned char* frame, std::size_t length, frame_record& r)
{
    if (length < 20 || (frame[0] >> 4) != 4 || frame[9] != IPPROTO_ICMP)
        return false;
    const std::size_t header = static_cast<std::size_t>(frame[0] & 0x0F) * 4;
    if (length < header + 8)
        return false;
    r.family = AF_INET;
    std::memcpy(r.source, frame + 12, 4);
    std::memcpy(r.destination, frame + 16, 4);
    r.type = frame[header];
    std::memcpy(&r.identifier, frame + header + 4, 2);
    return true;
}

// ICMPv6 right after the fixed header, as every echo is sent.
inline bool parse_ipv6(const unsigned char* frame, std::size_t length, frame_record& r)
{
    if (length < 40 + 8 || (frame[0] >> 4) != 6 || frame[6] != IPPROTO_ICMPV6)
        return false;
    r.family = AF_INET6;
    std::memcpy(r.source, frame + 8, 16);
    std::memcpy(r.destination, frame + 24, 16);
    r.type = frame[40];
    std::memcpy(&r.identifier, frame + 40 + 4, 2);
    return true;
}

inline bool parse_frame(std::uint16_t protocol, const unsigned char* frame, std::size_t length,
                        frame_record& r)
{
    if (protocol == htons(ETH_P_IP))
        return parse_ipv4(frame, length, r);
    return protocol == htons(ETH_P_IPV6) && parse_ipv6(frame, length, r);
}
