#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "command/target_list.h"
#include "prober/classic_bpf.h"
#include "prober/echo_request.h"

// The checks of the headers, the reply's and the error's, up to the load
// of the source; then at most two instructions for each listed source (see
// add_listed_values), and the final drop.
constexpr std::size_t FILTER_HEADER_LENGTH = 91;
constexpr std::size_t MAX_IPV4_FILTER_LENGTH = FILTER_HEADER_LENGTH + 1 + 2 * MAX_TARGETS + 1;
// For ICMPv6 the checks of the message, the fold of the source, at most two
// instructions for each listed source, and the final drop.
constexpr std::size_t IPV6_FILTER_HEADER_LENGTH = 75;
constexpr std::size_t IPV6_SOURCE_FOLD_LENGTH = 10;
constexpr std::size_t MAX_IPV6_FILTER_LENGTH =
    IPV6_FILTER_HEADER_LENGTH + IPV6_SOURCE_FOLD_LENGTH + 2 * MAX_TARGETS + 1;
constexpr std::size_t MAX_FILTER_LENGTH = MAX_IPV4_FILTER_LENGTH > MAX_IPV6_FILTER_LENGTH
                                              ? MAX_IPV4_FILTER_LENGTH
                                              : MAX_IPV6_FILTER_LENGTH;

constexpr std::uint32_t FILTER_PASS = 0xFFFFFFFF; // the whole datagram
constexpr std::uint32_t FILTER_DROP = 0;

// The identifier as a 16-bit load in network order reads the bytes that a
// native store of it put on the wire.
std::uint32_t identifier_as_loaded(std::uint16_t identifier);

// A 32-bit load in network order of four bytes.
std::uint32_t word_as_loaded(const std::uint8_t* bytes);

struct reply_filter {
    std::array<filter_instruction, MAX_FILTER_LENGTH> program;
    std::size_t length;
};

// Adds the instruction at the end; returns where it is, for a branch that
// lands once its target is known.
inline std::size_t add(reply_filter& filter, filter_instruction instruction)
{
    filter.program[filter.length] = instruction;
    return filter.length++;
}

// Points the true or the false branch of the test at `at`, or the jump
// there, to the next instruction that will be added.
enum class branch { if_true, if_false, always };
void land_here(reply_filter& filter, std::size_t at, branch which);

// The scratch words of the filters' checks.
constexpr std::uint32_t QUOTE_END_SLOT = 0;   // where the error's quote ends
constexpr std::uint32_t QUOTED_ICMP_SLOT = 1; // where the quoted request starts
constexpr std::uint32_t SOURCE_SLOT = 2;      // the datagram's source
constexpr std::uint32_t HEADER_SIZE_SLOT = 3; // the IPv4 header's size
constexpr std::uint32_t TYPE_SLOT = 4;        // the ICMP type

// Loads what `load` reads at offset (after X, where indexed) and drops the
// datagram unless it equals value.
void add_drop_unless_equal(reply_filter& filter, std::uint16_t load, std::uint32_t offset,
                           std::uint32_t value);

// Compares the token of this run with the 8 bytes at offset of the data
// (after X, where indexed); each mismatch drops the datagram.
void add_token_checks(reply_filter& filter, std::uint16_t load, std::uint32_t offset,
                      const run_identity& identity);

// Passes A where it is one of the values, and falls through where it is
// none. The values are sorted and each run of consecutive ones is tested as
// a range, in three instructions, a value alone as itself, in two: a list of
// a block of addresses takes a few instructions, not two for each, and the
// kernel's compiling of the program, the costliest part of its attach, takes
// that much less. The values are reordered.
void add_listed_values(reply_filter& filter, std::span<std::uint32_t> values);

// A filter that returns the verdict for every datagram.
reply_filter every_datagram_filter(std::uint32_t verdict);

// Cuts the quote's end, kept in QUOTE_END_SLOT, at the extent that RFC
// 4884's length field gives: A holds where the quote starts plus the field
// times its unit, and is added only when the field is not 0.
void add_quote_cut(reply_filter& filter);

// Passes what is_answer takes, whatever its source: from the moment the
// socket is open, before the list is known.
reply_filter any_source_filter(const run_identity& identity);

// Passes exactly what is_answer takes from a source that is_listed names:
// the kernel queues nothing else. Which entry a reply answers, by its
// sequence, is left to answered_entry.
reply_filter listed_source_filter(const target_list& targets, const run_identity& identity);

// The four 32-bit words of an IPv6 address, as loaded in network order,
// combined by exclusive or.
std::uint32_t folded_address(const in6_addr& address);

// Whether a listed IPv6 entry still to be answered folds as the source
// does: what the ICMPv6 filter checks of the source. Every listed source
// passes, and an unlisted one only where its fold is a listed one's;
// answered_entry then tells them apart.
bool is_listed_by_fold(const target_list& targets, const in6_addr& source);

// The same filters for a raw ICMPv6 socket, whose filter Linux hands the
// ICMPv6 message alone; the source is read from the IPv6 header behind it,
// at the kernel's own offset for it. The listed filter passes what
// is_answer_ipv6 takes from a source that is_listed_by_fold names: to
// compare all 128 bits of 200 sources would take 1,800 instructions, which
// the kernel takes a millisecond to attach, half of a near sweep; the fold
// keeps the program as short as the IPv4 one.
reply_filter any_source_filter_ipv6(const run_identity& identity);
reply_filter listed_source_filter_ipv6(const target_list& targets, const run_identity& identity);
