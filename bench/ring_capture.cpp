// The wire reference that leaves the kernel's receive stamping as it finds
// it: an AF_PACKET receive ring (PACKET_RX_RING, TPACKET_V2), read through
// its mapping, and no SO_TIMESTAMP* or SO_TIMESTAMPING option on any of its
// sockets. Linux stamps receptions for the whole host only while some
// socket asks for it; the ring's header carries a stamp either way: the
// skb's own when the kernel took one, else a reading of the clock in the
// ring's receive path, and the frame's status says which.
//
// ring_capture OUTPUT_FILE SECONDS [on|off]
//
// Every millisecond it sends itself a UDP datagram over loopback, whose
// frames tell whether the kernel stamps arrivals at that moment. With on or
// off, it first waits, for 15 s at most, until they say so. It prints
// "ready on" or "ready off", the state last seen, once it captures; on
// SIGTERM, or after SECONDS, it writes one line per datagram to OUTPUT_FILE:
//   packet NANOSECONDS out|in SOURCE DESTINATION TYPE IDENTIFIER kernel|ring
//   probe NANOSECONDS kernel|ring      its own datagram, as it arrived
//   loopback NANOSECONDS kernel|ring   any other UDP datagram over loopback, as it arrived
// where kernel is the kernel's stamp and ring the ring's own reading, and
// last "ring_drops N", the frames the ring had no room for.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame.h"

namespace {

volatile std::sig_atomic_t stop = 0;

constexpr unsigned BLOCK_SIZE = 1u << 20, BLOCKS = 32, FRAME_SIZE = 2048;
constexpr unsigned FRAMES = BLOCK_SIZE / FRAME_SIZE * BLOCKS;
constexpr double PROBE_EVERY = 0.001, AWAIT_AT_MOST = 15.0;

enum class kind { packet, probe, loopback };

struct entry {
    kind what;
    bool kernel_stamp;
    frame_record frame;
};

struct ring {
    int socket = -1;
    unsigned char* frames = nullptr;
    unsigned next = 0;
};

struct prober {
    int socket = -1;
    sockaddr_in self{};
    unsigned loopback_index = 0;
    double next = 0;
    bool last_stamped = false;
    bool seen = false; // a probe has come back since the last was sent
};

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Cooked packets of all protocols, as the other capture takes them, into
// a ring of 2 KiB frames.
bool open_ring(ring& r)
{
    r.socket = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    if (r.socket < 0)
        return false;
    const int version = TPACKET_V2;
    tpacket_req request{};
    request.tp_block_size = BLOCK_SIZE;
    request.tp_block_nr = BLOCKS;
    request.tp_frame_size = FRAME_SIZE;
    request.tp_frame_nr = FRAMES;
    if (setsockopt(r.socket, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
        setsockopt(r.socket, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0)
        return false;
    void* mapped = mmap(nullptr, std::size_t{BLOCK_SIZE} * BLOCKS, PROT_READ | PROT_WRITE,
                        MAP_SHARED, r.socket, 0);
    if (mapped == MAP_FAILED)
        return false;
    r.frames = static_cast<unsigned char*>(mapped);
    return true;
}

// A plain UDP socket on loopback that sends to itself.
bool open_prober(prober& p)
{
    p.socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    p.loopback_index = if_nametoindex("lo");
    p.self.sin_family = AF_INET;
    p.self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof p.self;
    return p.socket >= 0 && p.loopback_index != 0 &&
           bind(p.socket, reinterpret_cast<const sockaddr*>(&p.self), sizeof p.self) == 0 &&
           getsockname(p.socket, reinterpret_cast<sockaddr*>(&p.self), &length) == 0;
}

void send_probe(prober& p)
{
    char drained[16];
    while (recv(p.socket, drained, sizeof drained, 0) >= 0) {
    }
    sendto(p.socket, "p", 1, 0, reinterpret_cast<const sockaddr*>(&p.self), sizeof p.self);
    p.next = now() + PROBE_EVERY;
}

// A UDP datagram over loopback as it arrives: its source port, or 0.
std::uint16_t loopback_udp_port(const prober& p, const sockaddr_ll& link, const unsigned char* data,
                                std::size_t length)
{
    if (link.sll_ifindex != static_cast<int>(p.loopback_index) ||
        link.sll_pkttype == PACKET_OUTGOING || link.sll_protocol != htons(ETH_P_IP) ||
        length < 28 || (data[0] >> 4) != 4 || data[9] != IPPROTO_UDP)
        return 0;
    std::uint16_t port;
    std::memcpy(&port, data + static_cast<std::size_t>(data[0] & 0x0F) * 4, 2);
    return port;
}

std::int64_t frame_nanoseconds(const tpacket2_hdr& header)
{
    return static_cast<std::int64_t>(header.tp_sec) * 1'000'000'000LL + header.tp_nsec;
}

// What one frame is, if the file is to hold it.
bool classify(prober& p, const tpacket2_hdr& header, entry& e)
{
    const auto* base = reinterpret_cast<const unsigned char*>(&header);
    sockaddr_ll link;
    std::memcpy(&link, base + TPACKET_ALIGN(sizeof header), sizeof link);
    const unsigned char* data = base + header.tp_net;
    e.kernel_stamp = (header.tp_status & TP_STATUS_TS_SOFTWARE) != 0;
    e.frame.nanoseconds = frame_nanoseconds(header);
    e.frame.outgoing = link.sll_pkttype == PACKET_OUTGOING;
    if (const std::uint16_t port = loopback_udp_port(p, link, data, header.tp_snaplen)) {
        e.what = port == p.self.sin_port ? kind::probe : kind::loopback;
        if (e.what == kind::probe) {
            p.last_stamped = e.kernel_stamp;
            p.seen = true;
        }
        return true;
    }
    e.what = kind::packet;
    return parse_frame(link.sll_protocol, data, header.tp_snaplen, e.frame);
}

// Takes every frame the kernel has handed over, and gives each back.
void read_ring(ring& r, prober& p, std::vector<entry>& entries)
{
    for (;;) {
        auto* header = reinterpret_cast<tpacket2_hdr*>(r.frames + std::size_t{r.next} * FRAME_SIZE);
        if ((__atomic_load_n(&header->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0)
            return;
        entry e{};
        if (classify(p, *header, e))
            entries.push_back(e);
        __atomic_store_n(&header->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        r.next = (r.next + 1) % FRAMES;
    }
}

// Probes until the kernel's stamping is in the state asked for (on 1, off
// 0, either -1), or the time is up; the state last seen.
bool await_state(ring& r, prober& p, std::vector<entry>& entries, int wanted)
{
    const double end = now() + AWAIT_AT_MOST;
    do {
        p.seen = false;
        send_probe(p);
        while (now() < p.next)
            read_ring(r, p, entries);
    } while (!(p.seen && (wanted < 0 || p.last_stamped == (wanted == 1))) && now() < end);
    // The file keeps, of the wait, only its last probe.
    std::vector<entry> last;
    for (const entry& e : entries)
        if (e.what == kind::probe)
            last.assign(1, e);
    entries = last;
    return p.last_stamped;
}

const char* stamp_name(bool kernel_stamp)
{
    return kernel_stamp ? "kernel" : "ring";
}

bool write_entries(const char* path, const std::vector<entry>& entries, unsigned drops)
{
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr)
        return false;
    for (const entry& e : entries) {
        const long long ns = static_cast<long long>(e.frame.nanoseconds);
        if (e.what != kind::packet) {
            std::fprintf(out, "%s %lld %s\n", e.what == kind::probe ? "probe" : "loopback", ns,
                         stamp_name(e.kernel_stamp));
            continue;
        }
        char source[INET6_ADDRSTRLEN], destination[INET6_ADDRSTRLEN];
        inet_ntop(e.frame.family, e.frame.source, source, sizeof source);
        inet_ntop(e.frame.family, e.frame.destination, destination, sizeof destination);
        std::fprintf(out, "packet %lld %s %s %s %u %u %s\n", ns, e.frame.outgoing ? "out" : "in",
                     source, destination, e.frame.type, e.frame.identifier,
                     stamp_name(e.kernel_stamp));
    }
    std::fprintf(out, "ring_drops %u\n", drops);
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: ring_capture OUTPUT_FILE SECONDS [on|off]\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stop = 1; });
    ring r;
    prober p;
    if (!open_ring(r) || !open_prober(p)) {
        std::perror("ring_capture");
        return 1;
    }
    std::vector<entry> entries;
    entries.reserve(1 << 20);
    const int wanted = argc < 4 ? -1 : std::strcmp(argv[3], "on") == 0 ? 1 : 0;
    const bool stamping = await_state(r, p, entries, wanted);
    std::printf("ready %s\n", stamping ? "on" : "off");
    std::fflush(stdout);

    // Never asleep, as the other capture: a packet socket with a sleeper
    // wakes it from within the sender's own transmit. Reading the mapping
    // needs no system call at all.
    const double end = now() + std::atof(argv[2]);
    while (!stop && now() < end) {
        if (now() >= p.next)
            send_probe(p);
        read_ring(r, p, entries);
    }
    read_ring(r, p, entries);
    tpacket_stats statistics{};
    socklen_t length = sizeof statistics;
    getsockopt(r.socket, SOL_PACKET, PACKET_STATISTICS, &statistics, &length);
    if (!write_entries(argv[1], entries, statistics.tp_drops)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
