// The yardstick for the command's cost: the simplest sweep that still
// times by the kernel. It sends one echo request to every listed address
// back to back with sendto, then waits with poll and reads each reply with
// recvmsg and its SO_TIMESTAMPNS stamp, and writes one flushed line per
// host that answers. No filter, no transmit stamps, no check beyond the
// source, the type and the identifier.
//
// minimal_sweep < LIST
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "prober/echo_request.h"

namespace {

constexpr std::size_t MAX_HOSTS = 200;

long long nanoseconds(const timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

long long clock_now(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return nanoseconds(t);
}

} // namespace

int main()
{
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw < 0) {
        std::perror("socket");
        return 1;
    }
    const int on = 1;
    setsockopt(raw, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    std::array<in_addr_t, MAX_HOSTS> hosts{};
    std::array<long long, MAX_HOSTS> sent{};
    std::array<bool, MAX_HOSTS> answered{};
    std::size_t count = 0;
    char line[128];
    while (count < MAX_HOSTS && std::fgets(line, sizeof line, stdin) != nullptr) {
        in_addr address{};
        if (inet_aton(line, &address) != 0)
            hosts[count++] = address.s_addr;
    }
    const auto identifier = static_cast<std::uint16_t>(getpid());
    std::array<std::uint8_t, ECHO_REQUEST_SIZE> request;
    fill_echo_request(request, run_identity{identifier, {}}, 0);
    const long long deadline = clock_now(CLOCK_MONOTONIC) + 3'000'000'000LL;
    for (std::size_t i = 0; i < count; ++i) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = hosts[i];
        sent[i] = clock_now(CLOCK_REALTIME);
        sendto(raw, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::size_t left = count;
    while (left > 0) {
        const long long remaining = deadline - clock_now(CLOCK_MONOTONIC);
        if (remaining <= 0)
            break;
        pollfd wait{raw, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(remaining / 1'000'000 + 1)) <= 0)
            continue;
        std::array<std::uint8_t, 256> datagram;
        sockaddr_in from{};
        iovec part{datagram.data(), datagram.size()};
        alignas(cmsghdr) char control[128];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(raw, &message, 0);
        const std::size_t header = got > 0 ? (datagram[0] & 0x0Fu) * 4u : 0;
        if (got < static_cast<ssize_t>(header + 8) || datagram[header] != 0 ||
            std::memcmp(&datagram[header + 4], &identifier, 2) != 0)
            continue;
        long long arrived = clock_now(CLOCK_REALTIME);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                arrived = nanoseconds(stamp);
            }
        for (std::size_t i = 0; i < count; ++i) {
            if (answered[i] || hosts[i] != from.sin_addr.s_addr)
                continue;
            answered[i] = true;
            --left;
            std::printf("%s %lld\n", inet_ntoa(from.sin_addr), (arrived - sent[i]) / 1000);
            std::fflush(stdout);
            break;
        }
    }
    return 0;
}
