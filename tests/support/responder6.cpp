// The IPv6 side of the test responder: a host that answers ICMPv6 echo
// requests as told, and sends ICMPv6 of its own. It runs as root in the
// responder namespace, where the kernel answers no echo request itself.
//
// responder6 [--mode reply|silent|first-sweep-only|damaged] [--delay MS]
//            [--chatter ADDRESS] [--chatter-for SECONDS]
//            [--client ADDRESS] [--lifetime SECONDS] [--report-late]
//
// first-sweep-only answers only the requests whose identifier and first 8
// bytes of data are those of the first request seen; damaged answers with
// a checksum that is wrong by one bit. --chatter sends, from
// that address to the client, for --chatter-for seconds (2) from the start,
// every informational message a listed host may send on a link: neighbour
// solicitations and advertisements, router solicitations, multicast
// listener queries and reports, node information, and unassigned types.
// Replies and chatter leave with the IPv6 header written here, so that any
// address of fd00:18:4::/64 can be their source. It prints "ready" once it
// listens. --report-late prints how late each reply left (see
// report_lateness).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "prober/echo_request.h"
#include "support/host_tool.h"

namespace {

constexpr const char* TOOL = "responder6";
constexpr std::array<std::uint8_t, 9> CHATTER_TYPES = {133, 135, 136, 130, 131, 143, 139, 200, 255};

struct settings {
    std::string mode = "reply";
    double delay = 0;
    in6_addr chatter{};
    bool chattering = false;
    double chatter_for = 2;
    in6_addr client{};
    double lifetime = 20;
    bool report_late = false;
};

in6_addr address6_argument(const char* text)
{
    in6_addr address{};
    if (inet_pton(AF_INET6, text, &address) != 1) {
        std::fprintf(stderr, "%s: not an IPv6 address: %s\n", TOOL, text);
        std::exit(2);
    }
    return address;
}

settings parse(int argc, char** argv)
{
    settings s;
    s.client = address6_argument("fd00:18:3::1");
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--report-late") {
            s.report_late = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        ++i;
        if (flag == "--mode")
            s.mode = value;
        else if (flag == "--delay")
            s.delay = std::atof(value) / 1000;
        else if (flag == "--chatter") {
            s.chatter = address6_argument(value);
            s.chattering = true;
        } else if (flag == "--chatter-for")
            s.chatter_for = std::atof(value);
        else if (flag == "--client")
            s.client = address6_argument(value);
        else if (flag == "--lifetime")
            s.lifetime = std::atof(value);
        else {
            std::fprintf(stderr, "%s: unknown flag %s\n", TOOL, argv[i - 1]);
            std::exit(2);
        }
    }
    return s;
}

struct packet {
    double due;
    in6_addr source;
    in6_addr destination;
    std::vector<std::uint8_t> icmp;
    bool damaged = false;
};

// The ICMPv6 checksum covers a pseudo-header of both addresses, the length
// and the next header, 58.
void set_checksum(const in6_addr& source, const in6_addr& destination,
                  std::vector<std::uint8_t>& icmp)
{
    icmp[2] = icmp[3] = 0;
    std::vector<std::uint8_t> covered(40 + icmp.size(), 0);
    std::memcpy(&covered[0], &source, 16);
    std::memcpy(&covered[16], &destination, 16);
    const auto length = htonl(static_cast<std::uint32_t>(icmp.size()));
    std::memcpy(&covered[32], &length, 4);
    covered[39] = IPPROTO_ICMPV6;
    std::copy(icmp.begin(), icmp.end(), covered.begin() + 40);
    const std::uint16_t sum = internet_checksum(covered);
    std::memcpy(&icmp[2], &sum, sizeof sum);
}

void send_packet(int raw, packet p)
{
    set_checksum(p.source, p.destination, p.icmp);
    if (p.damaged)
        p.icmp[3] ^= 0x01;
    std::array<std::uint8_t, 1280> bytes{};
    bytes[0] = 0x60;
    const auto length = htons(static_cast<std::uint16_t>(p.icmp.size()));
    std::memcpy(&bytes[4], &length, 2);
    bytes[6] = IPPROTO_ICMPV6;
    bytes[7] = 64; // below 255, so no kernel takes it for real neighbour discovery
    std::memcpy(&bytes[8], &p.source, 16);
    std::memcpy(&bytes[24], &p.destination, 16);
    std::copy(p.icmp.begin(), p.icmp.end(), bytes.begin() + 40);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = p.destination;
    sendto(raw, bytes.data(), 40 + p.icmp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The destination of a request, from its packet information.
bool destination_of(msghdr& message, in6_addr& destination)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IPV6 || c->cmsg_type != IPV6_PKTINFO)
            continue;
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        destination = info.ipi6_addr;
        return true;
    }
    return false;
}

void receive(int listener, const settings& s, std::vector<packet>& pending)
{
    std::array<std::uint8_t, 2048> bytes;
    alignas(cmsghdr) char control[256];
    sockaddr_in6 from{};
    iovec io{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(listener, &message, MSG_DONTWAIT);
    in6_addr target{};
    if (got < 8 || bytes[0] != ICMP6_ECHO_REQUEST || !destination_of(message, target))
        return;
    const double arrived = arrival_time(message);
    std::vector<std::uint8_t> icmp(bytes.begin(), bytes.begin() + got);
    if (s.mode == "silent" || (s.mode == "first-sweep-only" && !of_first_sweep(icmp)))
        return;
    icmp[0] = ICMP6_ECHO_REPLY;
    pending.push_back(
        {arrived + s.delay, target, from.sin6_addr, std::move(icmp), s.mode == "damaged"});
}

void send_due(int raw, const settings& s, std::vector<packet>& pending)
{
    const double t = now();
    auto due = std::stable_partition(pending.begin(), pending.end(),
                                     [t](const packet& p) { return p.due > t; });
    for (auto p = due; p != pending.end(); ++p) {
        send_packet(raw, *p);
        if (s.report_late)
            report_lateness(p->due);
    }
    if (s.report_late && due != pending.end())
        std::fflush(stdout);
    pending.erase(due, pending.end());
}

} // namespace

int main(int argc, char** argv)
{
    const settings s = parse(argc, argv);
    const int listener = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    const int raw = socket(AF_INET6, SOCK_RAW, IPPROTO_RAW);
    if (listener < 0 || raw < 0)
        fail(TOOL, "socket");
    icmp6_filter requests;
    ICMP6_FILTER_SETBLOCKALL(&requests);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &requests);
    setsockopt(listener, IPPROTO_ICMPV6, ICMP6_FILTER, &requests, sizeof requests);
    int on = 1;
    setsockopt(listener, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    setsockopt(listener, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    int buffer = 4 << 20;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<packet> pending;
    const double start = now();
    std::size_t chatter_sent = 0;
    while (now() < start + s.lifetime) {
        const double t = now();
        const bool chattering = s.chattering && t < start + s.chatter_for;
        double wait = 0.05;
        for (const auto& p : pending)
            wait = std::min(wait, p.due - t);
        if (chattering)
            wait = 0.0002;
        pollfd p{listener, POLLIN, 0};
        poll(&p, 1, std::max(0, static_cast<int>(wait * 1000) - 1));
        if (p.revents & POLLIN)
            receive(listener, s, pending);
        send_due(raw, s, pending);
        if (chattering) {
            std::vector<std::uint8_t> message(24, 0);
            message[0] = CHATTER_TYPES[chatter_sent++ % CHATTER_TYPES.size()];
            std::memcpy(&message[8], &s.chatter, 16); // a target field, for the ND types
            send_packet(raw, {0, s.chatter, s.client, std::move(message)});
        }
    }
    return 0;
}
