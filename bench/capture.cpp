// The wire reference: every ICMP and ICMPv6 datagram on the interfaces of
// the namespace it runs in, with the kernel's own timestamps, taken by an AF_PACKET
// socket. It also watches /proc/net/raw for datagrams that raw sockets
// dropped because their receive queue was full.
//
// capture OUTPUT_FILE SECONDS
//
// Prints "ready" once it captures; on SIGTERM, or after SECONDS, it writes
// one line per datagram to OUTPUT_FILE:
//   packet NANOSECONDS out|in SOURCE DESTINATION TYPE IDENTIFIER
// and last the lines "drops N", the raw sockets' drops seen while it ran,
// and "queue BYTES", the deepest receive queue of one of them.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "frame.h"

namespace {

volatile std::sig_atomic_t stop = 0;

using record = frame_record;

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

unsigned long deepest_queue = 0; // bytes waiting in one raw socket, at most

// The drops column of /proc/net/raw, by socket inode, and the deepest
// receive queue.
void sample_drops(std::map<unsigned long, unsigned long>& drops)
{
    std::FILE* raw = std::fopen("/proc/net/raw", "r");
    if (raw == nullptr)
        return;
    char line[512];
    if (std::fgets(line, sizeof line, raw) == nullptr) { // the header
        std::fclose(raw);
        return;
    }
    while (std::fgets(line, sizeof line, raw) != nullptr) {
        // sl local rem st tx:rx tr:tm retrnsmt uid timeout inode ref pointer drops
        unsigned long inode = 0, dropped = 0, queued = 0, sending = 0;
        char skip[14][64];
        if (std::sscanf(line, "%63s %63s %63s %63s %lx:%lx %63s %63s %63s %63s %lu %63s %63s %lu",
                        skip[0], skip[1], skip[2], skip[3], &sending, &queued, skip[6], skip[7],
                        skip[8], skip[9], &inode, skip[11], skip[12], &dropped) != 14)
            continue;
        drops[inode] = std::max(drops[inode], dropped);
        deepest_queue = std::max(deepest_queue, queued);
    }
    std::fclose(raw);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: capture OUTPUT_FILE SECONDS\n");
        return 2;
    }
    const double end = now() + std::atof(argv[2]);
    std::signal(SIGTERM, [](int) { stop = 1; });
    // Cooked packets, the IP header first whatever the link; all protocols,
    // since only such a socket sees outgoing packets too.
    const int sock = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    if (sock < 0) {
        std::perror("socket");
        return 1;
    }
    int buffer = 64 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    std::vector<record> records;
    records.reserve(1 << 20);
    std::map<unsigned long, unsigned long> drops;
    std::printf("ready\n");
    std::fflush(stdout);

    // The capture never sleeps: a packet socket with a sleeper wakes it from
    // within the sender's own transmit, between the capture's stamp and the
    // device, and so would lengthen the very path it measures.
    double next_sample = now();
    while (!stop && now() < end) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            if (now() >= next_sample) {
                sample_drops(drops);
                next_sample = now() + 0.001;
            }
            continue;
        }
        unsigned char frame[2048];
        char control[256];
        sockaddr_ll from{};
        iovec io{frame, sizeof frame};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(sock, &message, MSG_DONTWAIT);
        record r{};
        if (got <= 0 || !parse_frame(from.sll_protocol, frame, static_cast<std::size_t>(got), r))
            continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                timespec stamp;
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                r.nanoseconds = stamp.tv_sec * 1'000'000'000LL + stamp.tv_nsec;
            }
        r.outgoing = from.sll_pkttype == PACKET_OUTGOING;
        records.push_back(r);
        if (records.size() % 64 == 0)
            sample_drops(drops);
    }
    sample_drops(drops);

    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    for (const record& r : records) {
        char source[INET6_ADDRSTRLEN], destination[INET6_ADDRSTRLEN];
        inet_ntop(r.family, r.source, source, sizeof source);
        inet_ntop(r.family, r.destination, destination, sizeof destination);
        std::fprintf(out, "packet %lld %s %s %s %u %u\n", static_cast<long long>(r.nanoseconds),
                     r.outgoing ? "out" : "in", source, destination, r.type, r.identifier);
    }
    unsigned long total = 0;
    for (const auto& [inode, dropped] : drops)
        total += dropped;
    std::fprintf(out, "drops %lu\n", total);
    std::fprintf(out, "queue %lu\n", deepest_queue);
    return std::fclose(out) == 0 ? 0 : 1;
}
