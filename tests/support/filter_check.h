#pragma once

// Classic BPF programs, the socket filter's and the system-call filter's,
// run in user space by libpcap's interpreter, and what the command's own
// check takes, so that a test or the fuzzer can set the two side by side.

#include <array>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>

#include <netinet/in.h>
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

// Linux's offset for loads from the network header, as the ICMPv6 filter
// reads the source; the IPv6 header is 40 bytes.
constexpr std::uint32_t NETWORK_HEADER_LOADS = 0xFFF00000u;
constexpr std::size_t IPV6_HEADER_BYTES = 40;

// What the ICMPv6 filter returns for a message from source, run as Linux
// runs it: the message at offset 0 and of its own length, the IPv6 header
// behind the network header offset. libpcap knows no such offset, so the
// program's loads are moved to a buffer that holds the header and then the
// message; a load past the message's end still fails, as in the kernel.
inline std::uint32_t run_ipv6_filter(const reply_filter& filter,
                                     std::span<const std::uint8_t> message, const in6_addr& source)
{
    std::array<std::uint8_t, IPV6_HEADER_BYTES + 2048> buffer{};
    const std::size_t size = std::min(message.size(), buffer.size() - IPV6_HEADER_BYTES);
    buffer[0] = 0x60;
    buffer[6] = IPPROTO_ICMPV6;
    std::memcpy(&buffer[8], &source, sizeof source);
    std::copy_n(message.begin(), size, buffer.begin() + IPV6_HEADER_BYTES);
    std::array<bpf_insn, MAX_CLASSIC_BPF_LENGTH> program;
    for (std::size_t i = 0; i < filter.length; ++i) {
        const filter_instruction& in = filter.program[i];
        std::uint32_t k = in.operand;
        const bool load = (in.code & 0x07) == BPF_LD || (in.code & 0x07) == BPF_LDX;
        const std::uint16_t mode = in.code & 0xE0;
        if (load && mode == BPF_ABS && k >= NETWORK_HEADER_LOADS)
            k -= NETWORK_HEADER_LOADS;
        else if (load && (mode == BPF_ABS || mode == BPF_IND || mode == BPF_MSH))
            k += IPV6_HEADER_BYTES;
        program[i] = {in.code, in.jump_if_true, in.jump_if_false, k};
    }
    return bpf_filter(program.data(), buffer.data(), static_cast<u_int>(size),
                      static_cast<u_int>(IPV6_HEADER_BYTES + size));
}

inline bool filter_passes_ipv6(const reply_filter& filter, std::span<const std::uint8_t> message,
                               const in6_addr& source)
{
    return run_ipv6_filter(filter, message, source) != 0;
}

// Whether an IPv4 datagram's ICMP checksum holds. The kernel filter leaves
// it to the command: it passes what the command takes, and besides that
// only datagrams whose checksum is wrong.
inline bool icmp_checksum_holds(std::span<const std::uint8_t> datagram)
{
    const std::size_t header = datagram.empty() ? 0 : (datagram[0] & 0x0Fu) * 4u;
    return header <= datagram.size() && internet_checksum(datagram.subspan(header)) == 0;
}

// Whether the filter's verdict on a datagram agrees with what the command
// takes: exactly, where the checksum holds.
inline bool filter_agrees(bool passes, bool taken, std::span<const std::uint8_t> datagram)
{
    return icmp_checksum_holds(datagram) ? passes == taken : passes || !taken;
}

inline target_address ipv4_source_of(std::span<const std::uint8_t> datagram)
{
    in_addr_t source = 0;
    if (datagram.size() >= 16)
        std::memcpy(&source, &datagram[12], sizeof source);
    return ipv4_target(source);
}

// What the command's check takes from the datagram's source, whatever the
// list: what the filter before the list passes.
inline bool taken_from_any_source(const run_identity& identity,
                                  std::span<const std::uint8_t> datagram)
{
    const auto kind = read_reply(datagram, identity);
    return kind && answers_from(*kind, ipv4_source_of(datagram));
}

// What the command's check lets through once every request is out.
// The filter looks no further than the source; which entry a reply answers,
// by its sequence, is the command's alone to say.
inline bool taken_once_all_sent(const target_list& targets, const run_identity& identity,
                                std::span<const std::uint8_t> datagram)
{
    return taken_from_any_source(identity, datagram) &&
           is_listed(targets, ipv4_source_of(datagram));
}

// The same for an ICMPv6 message from source; the filter checks the
// source's fold, not all of it, against the list's.
inline bool taken_from_any_source_ipv6(const run_identity& identity,
                                       std::span<const std::uint8_t> message,
                                       const in6_addr& source)
{
    const auto kind = read_reply_ipv6(message, identity);
    return kind && answers_from(*kind, ipv6_target(source));
}

inline bool taken_once_all_sent_ipv6(const target_list& targets, const run_identity& identity,
                                     std::span<const std::uint8_t> message, const in6_addr& source)
{
    return taken_from_any_source_ipv6(identity, message, source) &&
           is_listed_by_fold(targets, source);
}
