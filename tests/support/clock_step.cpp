// Preloaded into the command: its readings of the time of day are off by
// CLOCK_STEP_SECONDS until its first echo request has been sent, and right
// from then on, as though the system clock were stepped just as the
// request left (a positive step: set back by that much). With
// CLOCK_STEP_WITHOUT_TRANSMIT_STAMPS set, a request for transmit stamps is
// taken and ignored, as by a system that gives none. Only the
// process's own readings change; the host's clock and the kernel's stamps
// are left as they are. The real calls are looked up before main, while
// the process is not yet confined.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstdlib>

namespace {

using clock_call = int (*)(clockid_t, timespec*);
using sendmmsg_call = int (*)(int, mmsghdr*, unsigned, int);
using sendto_call = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
using setsockopt_call = int (*)(int, int, int, const void*, socklen_t);

clock_call real_clock_gettime;
sendmmsg_call real_sendmmsg;
sendto_call real_sendto;
setsockopt_call real_setsockopt;
bool without_transmit_stamps;
time_t step_seconds;
std::atomic<bool> stepped{false};

__attribute__((constructor)) void find_real_calls()
{
    real_clock_gettime = reinterpret_cast<clock_call>(dlsym(RTLD_NEXT, "clock_gettime"));
    real_sendmmsg = reinterpret_cast<sendmmsg_call>(dlsym(RTLD_NEXT, "sendmmsg"));
    real_sendto = reinterpret_cast<sendto_call>(dlsym(RTLD_NEXT, "sendto"));
    real_setsockopt = reinterpret_cast<setsockopt_call>(dlsym(RTLD_NEXT, "setsockopt"));
    without_transmit_stamps = std::getenv("CLOCK_STEP_WITHOUT_TRANSMIT_STAMPS") != nullptr;
    const char* step = std::getenv("CLOCK_STEP_SECONDS");
    step_seconds = step ? std::atol(step) : 0;
}

// The stamping check's datagram to itself over loopback is no request.
bool is_request_destination(const sockaddr* destination)
{
    if (destination == nullptr)
        return false;
    if (destination->sa_family == AF_INET6)
        return true;
    return destination->sa_family == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(destination)->sin_addr.s_addr !=
               htonl(INADDR_LOOPBACK);
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time)
{
    const int result = real_clock_gettime(clock, time);
    if (result == 0 && clock == CLOCK_REALTIME && !stepped.load())
        time->tv_sec += step_seconds;
    return result;
}

extern "C" int sendmmsg(int socket, mmsghdr* messages, unsigned count, int flags)
{
    const int result = real_sendmmsg(socket, messages, count, flags);
    if (count > 0 &&
        is_request_destination(static_cast<const sockaddr*>(messages[0].msg_hdr.msg_name)))
        stepped.store(true);
    return result;
}

extern "C" ssize_t sendto(int socket, const void* bytes, size_t length, int flags,
                          const sockaddr* destination, socklen_t destination_length)
{
    const ssize_t result =
        real_sendto(socket, bytes, length, flags, destination, destination_length);
    if (is_request_destination(destination))
        stepped.store(true);
    return result;
}

extern "C" int setsockopt(int socket, int level, int option, const void* value, socklen_t length)
{
#ifdef SO_TIMESTAMPING
    if (without_transmit_stamps && level == SOL_SOCKET && option == SO_TIMESTAMPING)
        return 0;
#endif
    return real_setsockopt(socket, level, option, value, length);
}
