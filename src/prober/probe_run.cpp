#include "prober/probe_run.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "prober/datagram_io.h"
#include "prober/deadline.h"
#include "prober/echo_request.h"
#include "prober/kernel_stamp.h"
#include "prober/nanoseconds.h"
#include "prober/reply.h"
#include "prober/reply_filter.h"
#include "prober/round_trip.h"
#include "prober/socket_calls.h"
#include "prober/socket_filter.h"
#include "prober/system_clock.h"

namespace {

// The pause before a send that the system refused for want of room goes
// again: held requests leave its queue as address resolution ends.
constexpr int RETRY_MILLISECONDS = 1;
// Reads of what is queued once the deadline has come: each takes up to a
// batch from each socket, and a host that keeps sending cannot hold the
// run.
constexpr int LAST_READS = 8;
// How long a reply read before its request's transmit stamp waits for it.
constexpr std::int64_t STAMP_WAIT_NANOSECONDS = 1'000'000;
constexpr int STAMP_WAIT_MILLISECONDS = 1;

// When a request left, on the clock that never steps, as every arrival is
// taken onto: both the round trip and whether a datagram came after its
// request are told there.
struct send_time {
    // Read just before the call that sent the request; replaced by the
    // kernel's transmit stamp once that has come.
    timespec at;
    // How far `at` may be off, in nanoseconds: 0 for the clock's own
    // reading, the carrying over's for a stamp.
    std::int64_t error;
    // Whether `at` is the stamp, and whether the stamp has come at all: one
    // that cannot belong to this send (see transmit_time) is not used.
    bool stamped;
    bool stamp_came;
};

struct probe_state {
    probe_sockets sockets;
    target_list& targets;
    output_stream& output;
    run_identity identity;
    timespec started;
    // DEADLINE_SECONDS after the first request was handed to the kernel:
    // the run ends then, and nothing that arrived later is an answer. Until
    // that send, the same time after the run began.
    timespec deadline;
    // For each family, the next of its entries to send: all of its entries
    // before are sent. Each family's requests go out in input order, in
    // batches of their own, the two families' batches taking turns.
    std::array<std::size_t, FAMILY_COUNT> send_index;
    // How many requests the next call sends: one at first, then twice as
    // many each time up to what the system takes, so that the first
    // replies are read soon after they came.
    std::size_t batch;
    // Whether the family's last send was refused for a while (see
    // is_retried_send_error): the next try waits a little first.
    std::array<bool, FAMILY_COUNT> held_back;
    // Whether the first request has been handed to the kernel.
    bool sending;
    // Entries answered, and entries whose request could not be sent and so
    // can never be: the run is over when together they are all.
    std::size_t settled;
    std::array<send_time, MAX_TARGETS> send_time_table;
    // Answers timed without their request's transmit stamp.
    std::size_t unstamped_answers;
};

// A clock that never steps, so no change of the system time shows up in a
// round trip.
timespec now()
{
    return monotonic_now();
}

// The pair whose readings lie closest together is kept, of a few tries: a
// process preempted between them would widen the error of every stamp
// carried over with it by half the time it lost.
constexpr int CLOCK_PAIR_TRIES = 3;
constexpr std::int64_t CLOSE_ENOUGH_NANOSECONDS = 500;

clock_pair read_clocks()
{
    clock_pair closest{};
    closest.error = INT64_MAX;
    for (int i = 0; i < CLOCK_PAIR_TRIES && closest.error > CLOSE_ENOUGH_NANOSECONDS; ++i) {
        const timespec before = now();
        const timespec time_of_day = time_of_day_now();
        const clock_pair pair = pair_of_readings(before, time_of_day, now());
        if (pair.error < closest.error)
            closest = pair;
    }
    return closest;
}

std::optional<timespec> on_run_clock(const probe_state& state, const std::optional<timespec>& stamp,
                                     const clock_pair& clocks)
{
    return stamp_on_monotonic_clock(stamp, clocks.time_of_day, clocks.monotonic, state.started);
}

// Once the list is known the kernel queues only what the run would take as
// an answer, where it has a filter; and on every system nothing that came
// before is kept. Until now the socket's filter may have dropped everything.
// Where the kernel refuses the list's filter (for want of memory for socket
// options, say), one that takes answers from any source, or else one that
// takes everything, replaces it, so the run only has a fuller queue. While
// it replaces a filter the kernel charges the old and the new one together,
// so where even the shortest does not fit, the filter is taken off, which
// needs no memory, and the command's own check, which holds every reply to
// what the filters would, is left alone; a socket that never took the
// filter that drops everything has none to take off. Returns 0, or the
// error of the last step, which leaves the socket dropping everything.
int narrow_to_list(int socket, bool dropping, const probe_family& family,
                   const target_list& targets, const run_identity& identity)
{
    if (!attach_socket_filter(socket, family.listed_source_filter(targets, identity)) &&
        !attach_socket_filter(socket, family.any_source_filter(identity)) &&
        !attach_socket_filter(socket, every_datagram_filter(FILTER_PASS)) && dropping) {
        if (const int error = detach_socket_filter(socket))
            return error;
    }
    // Whatever is queued before the first request goes out cannot answer
    // it.
    discard_queued(socket);
    return 0;
}

// A request that could not be sent can never be answered; nothing will
// match its entry again.
void settle_unsent(probe_state& state, std::size_t entry)
{
    mark_answered(state.targets.entries[entry]);
    ++state.settled;
}

// The first entry of the family from the given one on that is still to be
// sent; the list's count where there is none. Entries settled before
// their turn are passed over.
std::size_t next_of_family(const target_list& targets, std::size_t from, std::size_t slot)
{
    while (from < targets.count &&
           (family_slot(targets.entries[from]) != slot || is_unspecified(targets.entries[from])))
        ++from;
    return from;
}

// Targets that can never answer are settled at once, and nothing is sent
// to them: those of a family without a socket, and those no reply can
// match (see can_answer).
void settle_unprobed(probe_state& state)
{
    for (std::size_t entry = 0; entry < state.targets.count; ++entry) {
        const target_address& target = state.targets.entries[entry];
        if (!can_answer(target) || state.sockets[family_slot(target)] < 0)
            settle_unsent(state, entry);
    }
    for (std::size_t slot = 0; slot < FAMILY_COUNT; ++slot)
        state.send_index[slot] = next_of_family(state.targets, 0, slot);
}

// The run goes on until every entry is settled, or until a write of the
// output has failed: such a failure is for good (a wait for room that ran
// out among them), every later line would be lost as well, and so nothing
// more is sent or waited for.
bool run_goes_on(const probe_state& state)
{
    return state.settled < state.targets.count && state.output.first_error == 0;
}

bool has_unsent(const probe_state& state, std::size_t slot)
{
    return state.send_index[slot] < state.targets.count;
}

void send_batch(probe_state& state, std::size_t slot)
{
    const probe_family& family = *PROBE_FAMILIES[slot];
    std::array<std::size_t, MAX_BATCH> entries;
    std::size_t count = 0;
    const std::size_t limit = std::min(state.batch, MAX_BATCH);
    for (std::size_t entry = state.send_index[slot]; entry < state.targets.count && count < limit;
         entry = next_of_family(state.targets, entry + 1, slot))
        entries[count++] = entry;
    state.batch = std::min(state.batch * 2, send_batch_size());
    std::array<outgoing_request, MAX_BATCH> batch;
    for (std::size_t i = 0; i < count; ++i) {
        // The sequence names the entry, so that each reply is timed against
        // its own request even when a host is listed twice.
        family.fill_request(batch[i].bytes, state.identity, static_cast<std::uint16_t>(entries[i]));
        batch[i].destination_length =
            family.socket_address(state.targets.entries[entries[i]], batch[i].destination);
    }
    // Taken before the send: a near host's reply is often in and stamped
    // before the call has returned.
    const timespec before = now();
    for (std::size_t i = 0; i < count; ++i)
        state.send_time_table[entries[i]] = {before, 0, false, false};
    if (!state.sending)
        state.deadline = deadline_after(before, DEADLINE_SECONDS);
    state.sending = true;
    const send_result result = send_requests(state.sockets[slot], std::span(batch.data(), count));
    std::size_t done = result.sent;
    state.held_back[slot] = result.sent == 0 && is_retried_send_error(result.error);
    if (result.sent == 0 && result.error != 0 && !state.held_back[slot])
        settle_unsent(state, entries[done++]);
    if (done > 0)
        state.send_index[slot] = next_of_family(state.targets, entries[done - 1] + 1, slot);
}

// Each stamp comes with its own request, which names the entry it left for.
// Returns how many records were taken off the error queue.
std::size_t take_transmit_stamps(probe_state& state, std::size_t slot)
{
    std::array<incoming_datagram, MAX_BATCH> batch;
    const std::size_t count = receive_datagrams(state.sockets[slot], batch, true);
    if (count == 0)
        return 0;
    const clock_pair clocks = read_clocks();
    for (std::size_t i = 0; i < count; ++i) {
        const incoming_datagram& looped = batch[i];
        const std::optional<timespec> stamp = transmit_stamp(looped.message);
        const auto sequence =
            sequence_of_own_request(std::span(looped.bytes.data(),
                                              std::min(looped.length, looped.bytes.size())),
                                    state.identity, PROBE_FAMILIES[slot]->request_type);
        if (!stamp || !sequence || *sequence >= state.send_index[slot] ||
            state.send_time_table[*sequence].stamp_came)
            continue;
        send_time& sent = state.send_time_table[*sequence];
        sent.stamp_came = true;
        const std::optional<timespec> carried = on_run_clock(state, stamp, clocks);
        const timespec at = transmit_time(carried, sent.at, clocks.monotonic);
        if (carried && nanoseconds_of(at) == nanoseconds_of(*carried))
            sent = {at, clocks.error + stamp_cut_nanoseconds(), true, true};
    }
    return count;
}

// Takes the stamps queued until the entry's has come or none is left;
// whether it took any.
bool take_stamps_until(probe_state& state, std::size_t slot, std::size_t entry)
{
    bool took = false;
    while (!state.send_time_table[entry].stamp_came && take_transmit_stamps(state, slot) > 0)
        took = true;
    return took;
}

// A reply can be read before its request's transmit stamp: when more than
// a batch of stamps is queued, or a driver lets the request out after the
// send returned. The stamp is waited for on the error queue alone, about
// STAMP_WAIT_NANOSECONDS, in waits of poll's millisecond. Without it the
// reply is timed from the clock read before its send. A wait that ends
// with nothing on the error queue was ended by an error of the socket,
// which a receive of the datagrams clears: it is not waited on again.
void await_transmit_stamp(probe_state& state, std::size_t slot, std::size_t entry)
{
    if (!gives_transmit_stamps())
        return;
    const std::int64_t until = nanoseconds_of(now()) + STAMP_WAIT_NANOSECONDS;
    take_stamps_until(state, slot, entry);
    while (!state.send_time_table[entry].stamp_came && nanoseconds_of(now()) < until &&
           wait_for_error_queue(state.sockets[slot], STAMP_WAIT_MILLISECONDS) &&
           take_stamps_until(state, slot, entry)) {
    }
}

// The result line for one datagram, if it answers an entry; its length.
std::size_t answer_line(probe_state& state, std::size_t slot, const incoming_datagram& datagram,
                        const clock_pair& clocks, std::span<char, RESULT_LINE_SIZE> line)
{
    const probe_family& family = *PROBE_FAMILIES[slot];
    const std::size_t length = std::min(datagram.length, datagram.bytes.size());
    const auto kind = family.read_reply(std::span(datagram.bytes.data(), length), state.identity);
    if (!kind)
        return 0;
    const target_address source = family.source_address(datagram.source);
    // Only entries of the socket's family can answer, and those before its
    // next are sent.
    const auto entry = answered_entry(state.targets, state.send_index[slot], source, *kind);
    if (!entry)
        return 0;
    // When it arrived, by its stamp where there is one, else when it was
    // read; a stop of the process across the deadline cannot make a late
    // datagram count.
    const std::optional<timespec> stamped_at =
        on_run_clock(state, receive_stamp(datagram.message), clocks);
    const timespec received_at = stamped_at.value_or(clocks.monotonic);
    const std::int64_t received_error = stamped_at ? clocks.error + stamp_cut_nanoseconds() : 0;
    await_transmit_stamp(state, slot, *entry);
    const send_time& sent = state.send_time_table[*entry];
    if (!arrived_after_request(sent.at, received_at, sent.error + received_error) ||
        !arrived_by(received_at, state.deadline))
        return 0;
    const std::size_t written = format_result_line(line, state.targets.entries[*entry],
                                                   round_trip_microseconds(sent.at, received_at));
    state.unstamped_answers += sent.stamped ? 0 : 1;
    ++state.settled;
    mark_answered(state.targets.entries[*entry]);
    return written;
}

// The lines of one batch go out in one write, the moment they are known.
void receive_batch(probe_state& state, std::size_t slot)
{
    std::array<incoming_datagram, MAX_BATCH> batch;
    const std::size_t count = receive_datagrams(state.sockets[slot], batch, false);
    if (count == 0)
        return;
    const clock_pair clocks = read_clocks();
    std::array<char, MAX_BATCH * RESULT_LINE_SIZE> lines;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i)
        used +=
            answer_line(state, slot, batch[i], clocks,
                        std::span<char, RESULT_LINE_SIZE>(lines.data() + used, RESULT_LINE_SIZE));
    if (used > 0)
        write_flushed(state.output, std::string_view(lines.data(), used));
}

// What the wait reports decides what is read. Transmit stamps come first,
// so that a reply is seldom read before the stamp of its request has been
// taken (see await_transmit_stamp). A pending socket error also shows as
// an error, with an empty error queue; a receive clears it.
void take_what_waits(probe_state& state, std::size_t slot, const socket_events& events)
{
    const bool stamps = events.failed && take_transmit_stamps(state, slot) > 0;
    if (events.readable || (events.failed && !stamps))
        receive_batch(state, slot);
}

// How long the next wait may last: not at all while requests are still to
// be sent, a moment where the system refused one for a while, else until
// something arrives or the deadline.
int wait_milliseconds(const probe_state& state, int left)
{
    bool holding = false;
    for (std::size_t slot = 0; slot < FAMILY_COUNT; ++slot) {
        if (!has_unsent(state, slot))
            continue;
        if (!state.held_back[slot])
            return 0;
        holding = true;
    }
    return holding ? std::min(left, RETRY_MILLISECONDS) : left;
}

// Waits at most the given time for something to arrive, and takes what
// has; false when nothing had.
bool take_arrivals(probe_state& state, int milliseconds)
{
    // Sends are never held until the socket can write: a raw socket's
    // send does not block, and the kernel charges a request to an
    // unresolved neighbour to the socket until it gives up on it, so that
    // waiting to write would stop the list part way through a link of
    // absent hosts.
    std::array<socket_events, FAMILY_COUNT> events{};
    if (!wait_for_datagrams(state.sockets, milliseconds, events))
        return false;
    for (std::size_t slot = 0; slot < FAMILY_COUNT; ++slot)
        take_what_waits(state, slot, events[slot]);
    return true;
}

} // namespace

probe_outcome run_probe(const probe_sockets& sockets, const probe_filters& dropping,
                        target_list& targets, output_stream& output, const run_identity& identity)
{
    const timespec started = now();
    probe_state state{sockets,  targets, output,
                      identity, started, deadline_after(started, DEADLINE_SECONDS),
                      {},       1,       {},
                      false,    0,       {},
                      0};
    // Nothing to probe, or the prompt already lost.
    if (!run_goes_on(state))
        return {nullptr, 0, 0};
    for (std::size_t slot = 0; slot < FAMILY_COUNT; ++slot)
        if (sockets[slot] >= 0)
            if (const int error = narrow_to_list(sockets[slot], dropping[slot],
                                                 *PROBE_FAMILIES[slot], targets, identity))
                return {"setsockopt", error, 0};
    settle_unprobed(state);
    // Each wait lasts at most until the deadline, so the run ends on time
    // whatever arrives and with no signal to catch.
    while (run_goes_on(state)) {
        const int left = milliseconds_left(now(), state.deadline);
        if (left == 0)
            break;
        // What is waiting is read before the next requests go out, so that
        // it is not left in the queue behind a send.
        take_arrivals(state, wait_milliseconds(state, left));
        for (std::size_t slot = 0; slot < FAMILY_COUNT; ++slot)
            if (run_goes_on(state) && has_unsent(state, slot))
                send_batch(state, slot);
    }
    // What arrived by the deadline may still be queued, as when the process
    // was stopped across it: it is read, and counts by its arrival stamp.
    for (int round = 0; round < LAST_READS && run_goes_on(state); ++round)
        if (!take_arrivals(state, 0))
            break;
    return {nullptr, 0, state.unstamped_answers};
}
