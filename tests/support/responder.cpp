// A test host that answers echo requests as told: after a delay, from the
// wrong address, with the wrong identifier, twice, or not at all; and that
// can send ICMP of its own. It runs as root in its own network namespace,
// where the kernel answers no echo request itself.
//
// responder [--mode reply|foreign-id|request|unlisted|twice|silent|short|
//                  altered-data|first-sweep-only|drop-first|damaged]
//           [--header-words N] [--delay MS] [--delay-by-address] [--burst N]
//           [--chatter ADDRESS] [--chatter-type TYPE] [--chatter-for SECONDS]
//           [--flood SECONDS]
//           [--flood-from ADDRESS] [--client ADDRESS] [--log FILE] [--lifetime SECONDS]
//           [--error own|udp|foreign-id|foreign-token|other-host] [--error-type T[,T...]]
//           [--report-late]
//
// altered-data returns the identifier but changes the data; damaged sends
// the reply with its checksum wrong by one bit; first-sweep-only
// answers only the requests whose data opens as the first request's did,
// so only one of two sweeps with the same identifier; drop-first answers
// every request but the first. --chatter sends ICMP of the given type from
// that address to the client for --chatter-for seconds (2) from the start.
// --error answers with an ICMP error in place of the reply, of type 3
// (or of each --error-type in turn, one per request), that quotes the
// request as it came, or altered: as if it were UDP, with another
// identifier or token, or sent to another host. It prints "ready" once it
// listens. --log writes one line per echo request
// received: its destination, then its ICMP bytes in hex. --report-late
// prints how late each reply left (see report_lateness).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "prober/echo_request.h"
#include "support/datagram.h"
#include "support/host_tool.h"

namespace {

constexpr const char* TOOL = "responder";

const in_addr_t UNLISTED_SOURCE = inet_addr("198.18.4.250");
constexpr std::size_t MAX_PENDING = 8192;

struct settings {
    std::string mode = "reply";
    double delay = 0;
    bool delay_by_address = false;
    bool report_late = false;
    std::size_t burst = 0;
    std::size_t header_words = 5;
    in_addr_t chatter = 0;
    std::uint8_t chatter_type = 13;
    double chatter_for = 2;
    double flood = 0;
    in_addr_t flood_from = UNLISTED_SOURCE;
    in_addr_t client = inet_addr("198.18.3.1");
    std::FILE* log = nullptr;
    double lifetime = 20;
    std::string error;
    std::vector<std::uint8_t> error_types{3};
};

struct packet {
    double due;
    in_addr_t source;
    in_addr_t destination;
    std::vector<std::uint8_t> icmp;
    std::size_t header_words;
};

// "9,10,13": the types in that order.
std::vector<std::uint8_t> type_list(const char* text)
{
    std::vector<std::uint8_t> types;
    for (char* end = nullptr;; text = end + 1) {
        types.push_back(static_cast<std::uint8_t>(std::strtol(text, &end, 10)));
        if (*end != ',')
            return types;
    }
}

settings parse(int argc, char** argv)
{
    settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (flag == "--delay-by-address") {
            s.delay_by_address = true;
            continue;
        }
        if (flag == "--report-late") {
            s.report_late = true;
            continue;
        }
        ++i;
        if (flag == "--mode")
            s.mode = value;
        else if (flag == "--delay")
            s.delay = std::atof(value) / 1000;
        else if (flag == "--burst")
            s.burst = static_cast<std::size_t>(std::atoi(value));
        else if (flag == "--header-words")
            s.header_words = static_cast<std::size_t>(std::clamp(std::atoi(value), 5, 15));
        else if (flag == "--chatter")
            s.chatter = address_argument(TOOL, value);
        else if (flag == "--chatter-type")
            s.chatter_type = static_cast<std::uint8_t>(std::atoi(value));
        else if (flag == "--chatter-for")
            s.chatter_for = std::atof(value);
        else if (flag == "--flood-from")
            s.flood_from = address_argument(TOOL, value);
        else if (flag == "--flood")
            s.flood = std::atof(value);
        else if (flag == "--client")
            s.client = address_argument(TOOL, value);
        else if (flag == "--lifetime")
            s.lifetime = std::atof(value);
        else if (flag == "--error")
            s.error = value;
        else if (flag == "--error-type")
            s.error_types = type_list(value);
        else if (flag == "--log") {
            s.log = std::fopen(value, "w");
            if (s.log == nullptr)
                fail(TOOL, value);
        } else {
            std::fprintf(stderr, "responder: unknown flag %s\n", argv[i - 1]);
            std::exit(2);
        }
    }
    return s;
}

void send_packet(int raw, const packet& p)
{
    std::array<std::uint8_t, 1024> bytes{};
    const std::size_t header = p.header_words * 4;
    bytes[0] = static_cast<std::uint8_t>(0x40 | p.header_words);
    bytes[8] = 64;
    bytes[9] = IPPROTO_ICMP;
    std::memcpy(&bytes[12], &p.source, 4);
    std::memcpy(&bytes[16], &p.destination, 4);
    for (std::size_t i = 20; i < header; ++i)
        bytes[i] = 1; // IP option: no operation
    std::copy(p.icmp.begin(), p.icmp.end(), bytes.begin() + static_cast<long>(header));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = p.destination;
    sendto(raw, bytes.data(), header + p.icmp.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
}

std::vector<std::uint8_t> icmp_of_type(std::uint8_t type, std::uint16_t identifier,
                                       std::size_t size)
{
    std::vector<std::uint8_t> icmp(size, 0);
    icmp[0] = type;
    std::memcpy(&icmp[4], &identifier, sizeof identifier);
    set_icmp_checksum(icmp);
    return icmp;
}

std::size_t requests_seen = 0;

// An error from the target about the request, whose IPv4 header and ICMP
// bytes came as given, quoted whole as Linux quotes, or altered by kind.
std::vector<std::uint8_t> error_about(const settings& s, const std::uint8_t* header,
                                      std::vector<std::uint8_t> request)
{
    std::vector<std::uint8_t> quote(header, header + 20);
    if (s.error == "udp")
        quote[9] = IPPROTO_UDP;
    else if (s.error == "other-host")
        quote[19] ^= 0x01;
    else if (s.error == "foreign-id")
        request[4] ^= 0x5A;
    else if (s.error == "foreign-token" && request.size() > 8)
        request[8] ^= 0xFF;
    quote.insert(quote.end(), request.begin(), request.end());
    std::vector<std::uint8_t> icmp(8, 0);
    icmp[0] = s.error_types[(requests_seen - 1) % s.error_types.size()];
    icmp[1] = 1; // host unreachable
    icmp.insert(icmp.end(), quote.begin(), quote.end());
    set_icmp_checksum(icmp);
    return icmp;
}

// What goes back for one echo request, by mode.
void answer(const settings& s, std::vector<packet>& pending, double arrived, in_addr_t client,
            in_addr_t target, const std::uint8_t* header, std::vector<std::uint8_t> icmp)
{
    if (s.mode == "silent" || (s.mode == "drop-first" && requests_seen == 1) ||
        (s.mode == "first-sweep-only" && !of_first_sweep(icmp)))
        return;
    double delay = s.delay;
    if (s.delay_by_address)
        delay = (ntohl(target) & 0xFF) / 1000.0;
    if (!s.error.empty()) {
        if (pending.size() < MAX_PENDING)
            pending.push_back({arrived + delay, target, client,
                               error_about(s, header, std::move(icmp)), s.header_words});
        return;
    }
    packet reply{arrived + delay, target, client, icmp, s.header_words};
    reply.icmp[0] = 0;
    if (s.mode == "foreign-id")
        reply.icmp[4] ^= 0x5A;
    else if (s.mode == "request")
        reply.icmp[0] = 8;
    else if (s.mode == "unlisted")
        reply.source = UNLISTED_SOURCE;
    else if (s.mode == "short")
        reply.icmp.resize(4);
    else if (s.mode == "altered-data" && reply.icmp.size() > 8)
        reply.icmp[8] ^= 0xFF;
    if (reply.icmp.size() >= 4)
        set_icmp_checksum(reply.icmp);
    if (s.mode == "damaged" && reply.icmp.size() >= 4)
        reply.icmp[3] ^= 0x01;
    const int copies = s.mode == "twice" ? 2 : 1;
    for (int i = 0; i < copies && pending.size() < MAX_PENDING; ++i)
        pending.push_back(reply);
}

void log_request(const settings& s, in_addr_t target, const std::vector<std::uint8_t>& icmp)
{
    if (s.log == nullptr)
        return;
    in_addr text{};
    text.s_addr = target;
    std::fprintf(s.log, "%s ", inet_ntoa(text));
    for (std::uint8_t byte : icmp)
        std::fprintf(s.log, "%02x", byte);
    std::fprintf(s.log, "\n");
    std::fflush(s.log);
}

void receive(int listener, const settings& s, std::vector<packet>& pending)
{
    std::array<std::uint8_t, 2048> bytes;
    char control[128];
    iovec io{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(listener, &message, MSG_DONTWAIT);
    if (got < 20)
        return;
    const double arrived = arrival_time(message);
    const std::size_t header = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
    if (static_cast<std::size_t>(got) < header + 8 || bytes[header] != 8)
        return;
    in_addr_t client, target;
    std::memcpy(&client, &bytes[12], 4);
    std::memcpy(&target, &bytes[16], 4);
    std::vector<std::uint8_t> icmp(bytes.begin() + static_cast<long>(header), bytes.begin() + got);
    ++requests_seen;
    log_request(s, target, icmp);
    answer(s, pending, arrived, client, target, bytes.data(), std::move(icmp));
}

// Sends what is due, or everything once a burst is complete.
void send_due(int raw, const settings& s, std::vector<packet>& pending)
{
    const bool burst_held = s.burst > 0 && requests_seen < s.burst;
    if (burst_held)
        return;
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
    const int listener = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (listener < 0 || raw < 0)
        fail(TOOL, "socket");
    int buffer = 4 << 20;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<packet> pending;
    pending.reserve(MAX_PENDING);
    const double start = now();
    const double end = start + s.lifetime;
    double next_chatter = start;
    std::size_t flooded = 0;
    while (now() < end) {
        const double t = now();
        const bool flooding = t < start + s.flood && flooded < 50'000'000;
        const bool chattering = s.chatter != 0 && t < start + s.chatter_for;
        double wait = 0.05;
        for (const auto& p : pending)
            wait = std::min(wait, p.due - t);
        if (flooding || chattering)
            wait = 0;
        pollfd p{listener, POLLIN, 0};
        // The last 2 ms before a reply is due are spent spinning: a sleep
        // that ends late would send late replies together.
        poll(&p, 1, std::max(0, static_cast<int>(wait * 1000) - 2));
        if (p.revents & POLLIN)
            receive(listener, s, pending);
        send_due(raw, s, pending);
        if (flooding) {
            // Replies meant for another program and pings of the source's own;
            // from an unlisted source, unrelated ICMP too.
            send_packet(raw, {0, s.flood_from, s.client, icmp_of_type(0, 0x7777, 64), 5});
            send_packet(raw, {0, s.flood_from, s.client, icmp_of_type(8, 0x7777, 64), 5});
            if (s.flood_from == UNLISTED_SOURCE)
                send_packet(raw, {0, s.flood_from, s.client, icmp_of_type(13, 0, 20), 5});
            ++flooded;
        }
        if (chattering && t >= next_chatter) {
            send_packet(raw, {0, s.chatter, s.client, icmp_of_type(s.chatter_type, 0, 20), 5});
            next_chatter = t + 0.0001;
        }
    }
    return 0;
}
