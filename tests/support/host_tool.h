#pragma once

// What the test network's own tools share: the responder and the flood.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <time.h>

inline double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Ends the tool after a failed call, named with the system's reason.
[[noreturn]] inline void fail(const char* tool, const char* what)
{
    std::fprintf(stderr, "%s: %s: %s\n", tool, what, std::strerror(errno));
    std::exit(1);
}

inline in_addr_t address_argument(const char* tool, const char* text)
{
    in_addr address{};
    if (inet_aton(text, &address) == 0) {
        std::fprintf(stderr, "%s: not an address: %s\n", tool, text);
        std::exit(2);
    }
    return address.s_addr;
}

// When the kernel took the request in, on the monotonic clock: a reply is
// due its delay after that, however late this loop got to the request, so
// replies keep the spacing their requests had on the wire.
inline double arrival_time(msghdr& message)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_TIMESTAMPNS)
            continue;
        timespec stamp, real;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        clock_gettime(CLOCK_REALTIME, &real);
        const double waited = static_cast<double>(real.tv_sec - stamp.tv_sec) +
                              static_cast<double>(real.tv_nsec - stamp.tv_nsec) / 1e9;
        return now() - waited;
    }
    return now();
}

// With --report-late, one line per reply or error sent, "late N": how
// many microseconds after it was due it left. A busy machine wakes a host
// late, and a test bounds the round trip reported by what the host really
// took, not by what it was told.
inline void report_lateness(double due)
{
    std::printf("late %ld\n", static_cast<long>((now() - due) * 1e6));
}

// Whether a request carries the identifier and the first 8 bytes of data,
// where the run's token is, that the first request seen carried.
inline bool of_first_sweep(const std::vector<std::uint8_t>& icmp)
{
    static std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> mark(icmp.begin() + 4, icmp.begin() + 6);
    if (icmp.size() >= 16)
        mark.insert(mark.end(), icmp.begin() + 8, icmp.begin() + 16);
    if (first.empty())
        first = mark;
    return mark == first;
}
