#pragma once

// The kernel filter's program run in user space by libpcap's interpreter,
// and what the command's own check takes, so that a test or the fuzzer can
// set the two side by side.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include <pcap/bpf.h>

#include "prober/reply.h"
#include "prober/reply_filter.h"

inline bool filter_passes(const reply_filter& filter, std::span<const std::uint8_t> datagram)
{
    std::array<bpf_insn, MAX_FILTER_LENGTH> program;
    for (std::size_t i = 0; i < filter.length; ++i)
        program[i] = {filter.program[i].code, filter.program[i].jump_if_true,
                      filter.program[i].jump_if_false, filter.program[i].operand};
    const auto size = static_cast<u_int>(datagram.size());
    return bpf_filter(program.data(), datagram.data(), size, size) != 0;
}

// What the command's check lets through once every request is out.
// The filter looks no further than the source; which entry a reply answers
// is the command's alone to say.
inline bool taken_once_all_sent(const target_list& targets, const run_identity& identity,
                                std::span<const std::uint8_t> datagram)
{
    if (!is_answer(datagram, identity))
        return false;
    in_addr_t source;
    std::memcpy(&source, &datagram[12], sizeof source);
    return is_listed(targets, source);
}
