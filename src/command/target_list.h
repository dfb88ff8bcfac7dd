#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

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

// How the input's characters are written. Windows's tools write UTF-16
// (PowerShell 5.1's ">") or UTF-8, each behind a byte order mark.
enum class text_encoding { bytes, utf16_little_endian, utf16_big_endian };

struct byte_order_mark {
    text_encoding encoding;
    std::size_t length; // of the mark, in bytes; 0 where the input has none
};

// The mark the input's first bytes hold, and what it says: UTF-8's is
// taken away, and the input read as bytes.
byte_order_mark read_byte_order_mark(std::span<const unsigned char> head);

// Whether the input's first bytes are only the beginning of a mark, so that
// the next must be read before it is known.
bool may_begin_byte_order_mark(std::span<const unsigned char> head);

// The character of a UTF-16 code unit where it is ASCII; NOT_ASCII for any
// other, which makes its line one that holds no address.
constexpr int NOT_ASCII = 0x100;
int ascii_of_utf16(unsigned unit);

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

// Writes the prompt, then reads one address per line, from bytes or from
// UTF-16 as the input's byte order mark says until end of input or
// until a line arrives for a list that is already full; says that
// addresses were dropped only when that line is an address. Waits where
// standard input is non-blocking and has nothing yet.
target_list read_target_list(std::FILE* input, output_stream& output, std::FILE* errors,
                             const zone_lookup& zones);
