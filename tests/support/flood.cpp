// Other ICMP traffic on a busy host, for the tests and the benchmark.
//
// flood ping TARGET SECONDS
//     A flood ping from another program: echo requests with an identifier
//     of its own, the next one sent as each reply comes back, a few in
//     flight, or after 10 ms without one. Run it beside the command.
// flood unrelated DESTINATION SECONDS SOURCE...
//     Timestamp requests to DESTINATION from each SOURCE in turn, back to
//     back. Run it where the sources are local addresses.
// flood udp DESTINATION SECONDS
//     A UDP datagram to a closed port of DESTINATION, IPv4 or IPv6, every
//     half millisecond: each draws a port unreachable from the host.
//
// It prints "ready" once it floods, stops by itself after SECONDS (at most
// 30), and then prints "packets N per-second R": the replies received, or
// the datagrams sent.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "prober/echo_request.h"
#include "support/host_tool.h"

namespace {

constexpr const char* TOOL = "flood";

constexpr double MAX_SECONDS = 30;
constexpr int IN_FLIGHT = 4;
constexpr std::uint16_t FLOOD_IDENTIFIER_MASK = 0x5A5A;

void report(unsigned long packets, double seconds)
{
    std::printf("packets %lu per-second %.0f\n", packets,
                static_cast<double>(packets) / std::max(seconds, 1e-3));
    std::fflush(stdout);
}

void ready()
{
    std::printf("ready\n");
    std::fflush(stdout);
}

void flood_ping(in_addr_t target, double seconds)
{
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw < 0)
        fail(TOOL, "socket");
    const auto identifier = static_cast<std::uint16_t>(getpid() ^ FLOOD_IDENTIFIER_MASK);
    std::array<std::uint8_t, ECHO_REQUEST_SIZE> request;
    fill_echo_request(request, run_identity{identifier, {}}, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = target;
    auto send_one = [&] {
        sendto(raw, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    ready();
    const double start = now();
    unsigned long replies = 0;
    for (int i = 0; i < IN_FLIGHT; ++i)
        send_one();
    while (now() < start + seconds) {
        pollfd wait{raw, POLLIN, 0};
        if (poll(&wait, 1, 10) <= 0) {
            send_one();
            continue;
        }
        std::array<std::uint8_t, 256> datagram;
        const ssize_t got = recv(raw, datagram.data(), datagram.size(), 0);
        if (got < 28)
            continue;
        const std::size_t header = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
        std::uint16_t reply_identifier;
        std::memcpy(&reply_identifier, &datagram[header + 4], 2);
        if (datagram[header] == ICMP_ECHO_REPLY_TYPE && reply_identifier == identifier) {
            ++replies;
            send_one();
        }
    }
    report(replies, now() - start);
}

void flood_unrelated(in_addr_t destination, double seconds, const std::vector<in_addr_t>& sources)
{
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (raw < 0)
        fail(TOOL, "socket");
    // IPv4 header, then a 20-byte timestamp request.
    std::array<std::uint8_t, 40> packet{};
    packet[0] = 0x45;
    packet[8] = 64;
    packet[9] = IPPROTO_ICMP;
    std::memcpy(&packet[16], &destination, 4);
    packet[20] = 13;
    const std::uint16_t checksum = internet_checksum(std::span(packet).subspan(20));
    std::memcpy(&packet[22], &checksum, 2);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    ready();
    const double start = now();
    unsigned long sent = 0;
    while (now() < start + seconds) {
        for (in_addr_t source : sources) {
            std::memcpy(&packet[12], &source, 4);
            if (sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) > 0)
                ++sent;
        }
    }
    report(sent, now() - start);
}

void flood_udp(const char* destination, double seconds)
{
    sockaddr_storage to{};
    socklen_t length = sizeof(sockaddr_in);
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&to);
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&to);
    constexpr std::uint16_t CLOSED_PORT = 9; // discard, which no test host runs
    if (inet_pton(AF_INET, destination, &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(CLOSED_PORT);
    } else if (inet_pton(AF_INET6, destination, &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(CLOSED_PORT);
        length = sizeof(sockaddr_in6);
    } else {
        std::fprintf(stderr, "flood: not an address: %s\n", destination);
        std::exit(2);
    }
    const int udp = socket(to.ss_family, SOCK_DGRAM, 0);
    if (udp < 0)
        fail(TOOL, "socket");
    ready();
    const double start = now();
    unsigned long sent = 0;
    const timespec pause{0, 500'000};
    while (now() < start + seconds) {
        if (sendto(udp, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), length) > 0)
            ++sent;
        nanosleep(&pause, nullptr);
    }
    report(sent, now() - start);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: flood ping TARGET SECONDS | unrelated DESTINATION SECONDS "
                             "SOURCE... | udp DESTINATION SECONDS\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    if (mode == "udp") {
        flood_udp(argv[2], std::clamp(std::atof(argv[3]), 0.0, MAX_SECONDS));
        return 0;
    }
    const in_addr_t address = address_argument(TOOL, argv[2]);
    const double seconds = std::clamp(std::atof(argv[3]), 0.0, MAX_SECONDS);
    if (mode == "ping") {
        flood_ping(address, seconds);
        return 0;
    }
    std::vector<in_addr_t> sources;
    for (int i = 4; i < argc; ++i)
        sources.push_back(address_argument(TOOL, argv[i]));
    if (mode != "unrelated" || sources.empty()) {
        std::fprintf(stderr, "flood: unknown mode or no sources\n");
        return 2;
    }
    flood_unrelated(address, seconds, sources);
    return 0;
}
