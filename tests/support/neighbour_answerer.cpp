// A router's link-address answers, sent from user space so that the tests
// decide when they come:
//
//   neighbour_answerer INTERFACE IPV4 IPV6 DELAY_MICROSECONDS UNANSWERED SECONDS
//
// On INTERFACE it answers each ARP request for IPV4 and each neighbour
// solicitation for IPV6 after DELAY_MICROSECONDS, but leaves the first
// UNANSWERED requests of each family without an answer, so that only the
// kernel's retry of a second later is answered. The kernel's own answers on
// that link are to be suppressed by the caller (nftables). It writes
// "ready" once it listens, and exits after SECONDS, or when killed.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/ip6.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t ETHERNET_HEADER = 14;
constexpr std::size_t ARP_SIZE = 28;
constexpr std::size_t IPV6_HEADER = 40;
constexpr std::size_t SOLICITATION_SIZE = 24;  // type to target
constexpr std::size_t ADVERTISEMENT_SIZE = 32; // with its link-address option

struct link_setup {
    int socket;
    int index;
    std::array<std::uint8_t, 6> address;
    in_addr ipv4;
    in6_addr ipv6;
};

double seconds_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void wait_microseconds(long microseconds)
{
    const timespec pause{microseconds / 1'000'000, (microseconds % 1'000'000) * 1000};
    nanosleep(&pause, nullptr);
}

std::uint16_t load16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

void store16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void send_frame(const link_setup& link, const std::uint8_t* frame, std::size_t length)
{
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = link.index;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame, 6);
    const auto* address = reinterpret_cast<const sockaddr*>(&to);
    if (sendto(link.socket, frame, length, 0, address, sizeof to) < 0)
        std::perror("neighbour_answerer: sendto");
}

// Ethernet header towards the asker, from the link's own address.
void start_frame(const link_setup& link, const std::uint8_t* request, std::uint8_t* frame,
                 std::uint16_t type)
{
    std::memcpy(frame, request + 6, 6);
    std::memcpy(frame + 6, link.address.data(), 6);
    store16(frame + 12, type);
}

// A request for our IPv4 address: the answer, or nothing.
bool is_arp_request(const link_setup& link, const std::uint8_t* frame, std::size_t length)
{
    const std::uint8_t* arp = frame + ETHERNET_HEADER;
    return length >= ETHERNET_HEADER + ARP_SIZE && load16(frame + 12) == ETH_P_ARP &&
           load16(arp) == 1 && load16(arp + 2) == ETH_P_IP && arp[4] == 6 && arp[5] == 4 &&
           load16(arp + 6) == 1 && std::memcmp(arp + 24, &link.ipv4, 4) == 0;
}

void answer_arp(const link_setup& link, const std::uint8_t* request)
{
    std::array<std::uint8_t, ETHERNET_HEADER + ARP_SIZE> frame{};
    start_frame(link, request, frame.data(), ETH_P_ARP);
    const std::uint8_t* asked = request + ETHERNET_HEADER;
    std::uint8_t* arp = frame.data() + ETHERNET_HEADER;
    std::memcpy(arp, asked, 6); // hardware and protocol types, sizes
    store16(arp + 6, 2);
    std::memcpy(arp + 8, link.address.data(), 6);
    std::memcpy(arp + 14, &link.ipv4, 4);
    std::memcpy(arp + 18, asked + 8, 10); // the asker's addresses
    send_frame(link, frame.data(), frame.size());
}

bool is_solicitation(const link_setup& link, const std::uint8_t* frame, std::size_t length)
{
    const std::uint8_t* ip = frame + ETHERNET_HEADER;
    const std::uint8_t* icmp = ip + IPV6_HEADER;
    if (length < ETHERNET_HEADER + IPV6_HEADER + SOLICITATION_SIZE ||
        load16(frame + 12) != ETH_P_IPV6 || ip[6] != IPPROTO_ICMPV6 ||
        icmp[0] != ND_NEIGHBOR_SOLICIT || std::memcmp(icmp + 8, &link.ipv6, 16) != 0)
        return false;
    // Duplicate address detection asks from no address; no one answers it.
    static const std::array<std::uint8_t, 16> unspecified{};
    return std::memcmp(ip + 8, unspecified.data(), 16) != 0;
}

std::uint16_t icmpv6_checksum(const std::uint8_t* ip, const std::uint8_t* icmp, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 8; i < 40; i += 2) // source and destination
        sum += load16(ip + i);
    sum += static_cast<std::uint32_t>(length) + IPPROTO_ICMPV6;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += load16(icmp + i);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void answer_solicitation(const link_setup& link, const std::uint8_t* request)
{
    std::array<std::uint8_t, ETHERNET_HEADER + IPV6_HEADER + ADVERTISEMENT_SIZE> frame{};
    start_frame(link, request, frame.data(), ETH_P_IPV6);
    const std::uint8_t* asked = request + ETHERNET_HEADER;
    std::uint8_t* ip = frame.data() + ETHERNET_HEADER;
    std::uint8_t* icmp = ip + IPV6_HEADER;
    ip[0] = 0x60;
    store16(ip + 4, ADVERTISEMENT_SIZE);
    ip[6] = IPPROTO_ICMPV6;
    ip[7] = 255;
    std::memcpy(ip + 8, &link.ipv6, 16);
    std::memcpy(ip + 24, asked + 8, 16); // to the asker
    icmp[0] = ND_NEIGHBOR_ADVERT;
    icmp[4] = 0x60; // solicited, override
    std::memcpy(icmp + 8, &link.ipv6, 16);
    icmp[24] = ND_OPT_TARGET_LINKADDR;
    icmp[25] = 1;
    std::memcpy(icmp + 26, link.address.data(), 6);
    store16(icmp + 2, icmpv6_checksum(ip, icmp, ADVERTISEMENT_SIZE));
    send_frame(link, frame.data(), frame.size());
}

bool open_link(const char* name, link_setup& link)
{
    link.socket = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    ifreq request{};
    const int length = std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    const bool whole = length > 0 && static_cast<std::size_t>(length) < sizeof request.ifr_name;
    if (link.socket < 0 || !whole || ioctl(link.socket, SIOCGIFINDEX, &request) != 0)
        return false;
    link.index = request.ifr_ifindex;
    if (ioctl(link.socket, SIOCGIFHWADDR, &request) != 0)
        return false;
    std::memcpy(link.address.data(), request.ifr_hwaddr.sa_data, 6);
    sockaddr_ll here{};
    here.sll_family = AF_PACKET;
    here.sll_protocol = htons(ETH_P_ALL);
    here.sll_ifindex = link.index;
    const int on = 1;
    return bind(link.socket, reinterpret_cast<const sockaddr*>(&here), sizeof here) == 0 &&
           setsockopt(link.socket, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on) == 0;
}

// A whole number of at most `most`, or -1.
long number_of(const char* text, long most)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= most ? value : -1;
}

} // namespace

int main(int argc, char** argv)
{
    link_setup link{};
    const long delay = argc == 7 ? number_of(argv[4], 1'000'000) : -1;
    const long unanswered = argc == 7 ? number_of(argv[5], 1000) : -1;
    const long seconds = argc == 7 ? number_of(argv[6], 600) : -1;
    if (delay < 0 || unanswered < 0 || seconds < 0 ||
        inet_pton(AF_INET, argv[2], &link.ipv4) != 1 ||
        inet_pton(AF_INET6, argv[3], &link.ipv6) != 1) {
        std::fputs("usage: neighbour_answerer INTERFACE IPV4 IPV6 DELAY_MICROSECONDS "
                   "UNANSWERED SECONDS\n",
                   stderr);
        return 2;
    }
    const double end = seconds_now() + static_cast<double>(seconds);
    if (!open_link(argv[1], link)) {
        std::perror("neighbour_answerer");
        return 1;
    }
    if (std::puts("ready") < 0 || std::fflush(stdout) != 0)
        return 1;
    std::array<long, 2> asked{}; // requests seen, of each family
    std::array<std::uint8_t, 2048> frame;
    while (seconds_now() < end) {
        pollfd wait{link.socket, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0)
            continue;
        const ssize_t length = recv(link.socket, frame.data(), frame.size(), MSG_DONTWAIT);
        if (length <= 0)
            continue;
        const auto size = static_cast<std::size_t>(length);
        const bool arp = is_arp_request(link, frame.data(), size);
        if (!arp && !is_solicitation(link, frame.data(), size))
            continue;
        if (asked[arp ? 0 : 1]++ < unanswered)
            continue;
        wait_microseconds(delay);
        if (arp)
            answer_arp(link, frame.data());
        else
            answer_solicitation(link, frame.data());
    }
    return 0;
}
