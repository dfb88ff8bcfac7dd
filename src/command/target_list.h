#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <span>

#include "command/output_stream.h"
#include "command/target_address.h"
#include "command/zone_lookup.h"

constexpr std::size_t MAX_TARGETS = 200;
constexpr std::size_t LINE_BUFFER_SIZE = 128;

constexpr std::string_view TARGET_PROMPT = "IP addresses (separated by newlines):\n";
constexpr std::string_view TARGETS_DROPPED_MESSAGE =
    "only the first 200 addresses are probed\n";

// Addresses of both families in input order. An answered entry is
// overwritten with its family's unspecified address.
struct target_list {
    std::array<target_address, MAX_TARGETS> entries;
    std::size_t count;
};

// Ends the text of a line at its first white space, as glibc's inet_aton
// ends an address there: a newline, a CR before it, or a comment after a
// space or tab.
void end_at_white_space(std::span<char> line);

// The plain dotted-decimal form, four parts of 0 to 255 without a leading
// zero: what inet_aton stores for it, found without the C library's strtoul,
// which took a tenth of a sweep's user-space instructions. False for every
// other text, which inet_aton is left to read (octal, hexadecimal and the
// forms of fewer parts among them).
bool read_dotted_decimal(const char* text, in_addr_t& address);

// The address a line holds once its text ends at white space: what
// inet_aton takes, else a numeric IPv6 address, whose zone after a '%'
// names an interface by name or index.
bool convert_address(std::array<char, LINE_BUFFER_SIZE>& line, const zone_lookup& zones,
                     target_address& address);

// Writes the prompt, then reads one address per line until end of input or
// until a line arrives for a list that is already full; says that
// addresses were dropped only when that line is an address. Waits where
// standard input is non-blocking and has nothing yet.
target_list read_target_list(std::FILE* input, output_stream& output, std::FILE* errors,
                             const zone_lookup& zones);
