#include "prober/probe_run.h"

#include <array>
#include <cstdint>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "prober/deadline.h"
#include "prober/echo_request.h"
#include "prober/kernel_stamp.h"
#include "prober/nanoseconds.h"
#include "prober/reply.h"
#include "prober/reply_filter.h"
#include "prober/round_trip.h"
#include "prober/socket_address.h"
#include "prober/socket_filter.h"

namespace {

// Far more than a receive queue of the default size holds.
constexpr std::size_t MAX_DISCARDED = 4096;

struct probe_state {
    int socket;
    target_list& targets;
    output_stream& output;
    run_identity identity;
    timespec started;
    std::size_t send_index;
    std::size_t answered;
    // Read just before each send; replaced by the kernel's transmit stamp
    // once that has come.
    std::array<timespec, MAX_TARGETS> send_time_table;
    // The same moments as times of day, as the kernel's arrival stamps are:
    // whether a datagram came before a request is told on one clock, with
    // no translation between clocks in between to blur it.
    std::array<timespec, MAX_TARGETS> left_time_of_day;
    // The entry of each successful send, by its number among them: the
    // kernel numbers its transmit stamps so.
    std::array<std::size_t, MAX_TARGETS> entry_of_send;
    std::size_t sends_succeeded;
};

timespec read_clock(clockid_t clock)
{
    timespec time{};
    clock_gettime(clock, &time);
    return time;
}

// A clock that never steps, so no change of the system time shows up in a
// round trip.
timespec now()
{
    return read_clock(CLOCK_MONOTONIC);
}

// A kernel stamp on the run's clock, by the time of day read now, beside
// the monotonic reading just taken.
std::optional<timespec> stamp_on_run_clock(const probe_state& state,
                                           const std::optional<timespec>& stamp,
                                           const timespec& monotonic_now)
{
    return stamp_on_monotonic_clock(stamp, read_clock(CLOCK_REALTIME), monotonic_now,
                                    state.started);
}

// Whatever is queued before the first request goes out cannot answer it.
// Bounded, so that a host that keeps sending cannot hold the run here.
void discard_queued(int socket)
{
    std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> datagram;
    for (std::size_t i = 0; i < MAX_DISCARDED; ++i)
        if (recv(socket, datagram.data(), datagram.size(), MSG_DONTWAIT) < 0)
            return;
}

// Once the list is known the kernel queues only what the run would take as
// an answer, where it has a filter; and on every system nothing that came
// before is kept.
void narrow_to_list(int socket, const target_list& targets, const run_identity& identity)
{
    attach_socket_filter(socket, listed_source_filter(targets, identity));
    discard_queued(socket);
}

void send_next(probe_state& state)
{
    std::array<std::uint8_t, ECHO_REQUEST_SIZE> request;
    // The sequence names the entry, so that each reply is timed against its
    // own request even when a host is listed twice.
    fill_echo_request(request, state.identity, static_cast<std::uint16_t>(state.send_index));
    const sockaddr_in destination = ipv4_socket_address(state.targets.entries[state.send_index]);
    // Taken before the send: a near host's reply is often in and stamped
    // before sendto has returned.
    state.left_time_of_day[state.send_index] = read_clock(CLOCK_REALTIME);
    state.send_time_table[state.send_index] = now();
    // A failed send counts as sent: the target simply stays silent.
    if (sendto(state.socket, request.data(), request.size(), 0,
               reinterpret_cast<const sockaddr*>(&destination), sizeof destination) >= 0)
        state.entry_of_send[state.sends_succeeded++] = state.send_index;
    ++state.send_index;
}

// Returns how many transmit stamps were waiting.
std::size_t take_transmit_stamps(probe_state& state)
{
    std::size_t taken = 0;
    transmit_stamp stamp;
    for (; taken < MAX_TARGETS && read_transmit_stamp(state.socket, stamp); ++taken) {
        if (stamp.send_number >= state.sends_succeeded)
            continue;
        const timespec monotonic_now = now();
        const auto left = stamp_on_run_clock(state, stamp.time_of_day, monotonic_now);
        const std::size_t entry = state.entry_of_send[stamp.send_number];
        const timespec next = entry + 1 < state.send_index ? state.send_time_table[entry + 1]
                                                          : monotonic_now;
        state.send_time_table[entry] = transmit_time(left, state.send_time_table[entry], next);
        if (left && nanoseconds_of(state.send_time_table[entry]) == nanoseconds_of(*left))
            state.left_time_of_day[entry] = *stamp.time_of_day;
    }
    return taken;
}

void receive_one(probe_state& state)
{
    std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> datagram;
    sockaddr_in source{};
    iovec data{datagram.data(), datagram.size()};
    alignas(cmsghdr) std::array<char, STAMP_CONTROL_SIZE> control;
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    // Not waiting: readiness may have been an error alone.
    const ssize_t received = recvmsg(state.socket, &message, MSG_DONTWAIT);
    if (received < 0)
        return;
    const timespec monotonic_now = now();
    const std::optional<timespec> arrival = receive_stamp(message);
    const timespec received_at =
        stamp_on_run_clock(state, arrival, monotonic_now).value_or(monotonic_now);

    const auto kind =
        read_reply(std::span(datagram.data(), static_cast<std::size_t>(received)), state.identity);
    if (!kind)
        return;
    const auto entry = answered_entry(state.targets, state.send_index, source.sin_addr.s_addr, *kind);
    if (!entry)
        return;
    const bool after_request =
        arrival ? arrived_after_request(state.left_time_of_day[*entry], *arrival)
                : arrived_after_request(state.send_time_table[*entry], received_at);
    if (!after_request)
        return;

    std::array<char, RESULT_LINE_SIZE> line;
    const std::size_t length = format_result_line(
        line, state.targets.entries[*entry],
        round_trip_microseconds(state.send_time_table[*entry], received_at));
    write_flushed(state.output, std::string_view(line.data(), length));
    ++state.answered;
    state.targets.entries[*entry] = htonl(INADDR_ANY);
}

} // namespace

void run_probe(int socket, target_list& targets, output_stream& output,
               const run_identity& identity)
{
    if (targets.count == 0)
        return;
    probe_state state{socket, targets, output, identity, now(), 0, 0, {}, {}, {}, 0};
    // Each wait lasts at most until the deadline, so the run ends on time
    // whatever arrives and with no signal to catch; and poll, unlike a
    // select set, takes a descriptor of any value.
    const timespec deadline = deadline_after(state.started, DEADLINE_SECONDS);
    narrow_to_list(socket, targets, state.identity);
    while (state.answered < targets.count) {
        const int left = milliseconds_left(now(), deadline);
        if (left == 0)
            break;
        pollfd wait{socket, POLLIN, 0};
        if (state.send_index < targets.count)
            wait.events |= POLLOUT;
        if (poll(&wait, 1, left) <= 0)
            continue;
        // Transmit stamps come first, so that a reply is never timed before
        // the stamp of its request has been taken. A pending socket error
        // also shows as POLLERR; reading clears it. A datagram already
        // waiting is read before the next request goes out, so that it is
        // not left in the queue behind a send.
        const bool stamps = (wait.revents & POLLERR) && take_transmit_stamps(state) > 0;
        if ((wait.revents & POLLIN) || ((wait.revents & POLLERR) && !stamps))
            receive_one(state);
        if (wait.revents & POLLOUT)
            send_next(state);
    }
}
