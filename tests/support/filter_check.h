#pragma once

// Classic BPF programs, the socket filter's and the system-call filter's,
// run in user space by libpcap's interpreter, and what the command's own
// check takes, so that a test or the fuzzer can set the two side by side.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include <pcap/bpf.h>

#include "prober/reply.h"
#include "prober/reply_filter.h"

// The longest program Linux and the BSDs take.
constexpr std::size_t MAX_CLASSIC_BPF_LENGTH = 4096;

// What a classic BPF program returns for the data, by libpcap's
// interpreter. Its loads read in network order.
inline std::uint32_t run_classic_bpf(std::span<const filter_instruction> instructions,
                                     std::span<const std::uint8_t> data)
{
    std::array<bpf_insn, MAX_CLASSIC_BPF_LENGTH> program;
    for (std::size_t i = 0; i < instructions.size() && i < program.size(); ++i)
        program[i] = {instructions[i].code, instructions[i].jump_if_true,
                      instructions[i].jump_if_false, instructions[i].operand};
    const auto size = static_cast<u_int>(data.size());
    return bpf_filter(program.data(), data.data(), size, size);
}

inline bool filter_passes(const reply_filter& filter, std::span<const std::uint8_t> datagram)
{
    return run_classic_bpf(std::span(filter.program.data(), filter.length), datagram) != 0;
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
    return is_listed(targets, ipv4_target(source));
}
