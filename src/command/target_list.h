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
constexpr std::string_view TARGETS_DROPPED_MESSAGE = "only the first 200 addresses are probed\n";

// Addresses of both families in input order. An answered entry is
// overwritten with its family's unspecified address.
struct target_list {
    std::array<target_address, MAX_TARGETS> entries;
    std::size_t count;
    int read_error; // of the read of the input that failed, else 0
};

// How the input's characters are written. Windows's tools write UTF-16
// (PowerShell 5.1's ">") or UTF-8, each behind a byte order mark; iconv and
// some editors write UTF-16 without one.
enum class text_encoding { bytes, utf16_little_endian, utf16_big_endian };

struct byte_order_mark {
    text_encoding encoding;
    std::size_t length; // of the mark, in bytes; 0 where the line has none
};

// The mark a line's first bytes hold, and what it says: UTF-8's is taken
// away, and the input read as bytes. A mark begins every file that Windows's
// tools write, so the start of each line is looked at: lists joined by cat
// hold one where each joined file began.
byte_order_mark read_byte_order_mark(std::span<const unsigned char> head);

// Whether a line's first bytes are only the beginning of a mark, so that
// the next must be read before it is known.
bool may_begin_byte_order_mark(std::span<const unsigned char> head);

// As much of a line in UTF-16 as a line keeps.
constexpr std::size_t ENCODING_HEAD_SIZE = 2 * (LINE_BUFFER_SIZE - 1);

struct unmarked_encoding {
    text_encoding encoding; // what the bytes so far tell, and where no more come
    bool known;             // false: more bytes could tell otherwise
};

// How the input from a line on is written where it has no byte order mark
// and the line before it, if any, was read as bytes: as UTF-16 where the
// line comes as UTF-16, an ASCII character beside a NUL, else as bytes. So
// a list that iconv wrote is read as it was written at the start of the
// input and wherever cat joined it after a list of bytes. Read as bytes, a
// little-endian line would end at its first NUL, and its first character
// alone, a digit, would be taken for a host nobody wrote, so its first pair
// is enough; and read as UTF-16, input not written so yields ASCII only
// from such pairs, so no host either. A big-endian one read as bytes begins
// with a NUL and gives no host, so a line of bytes that begins with a NUL
// is taken for UTF-16 only where its text comes so pair after pair (NULs
// may lead it), up to the white space or NUL that ends it (a comment after
// it may hold any character), the end of the input or ENCODING_HEAD_SIZE
// bytes. A byte other than NUL where a big-endian character's high byte
// would be tells bytes at once, so that a newline there is not read past.
// But where the line before, read as bytes, held a NUL byte, no big-endian
// list begins: that line may have been a little-endian one whose first
// character the rule could not tell, and then what follows comes out of
// step, each line beginning with its newline's NUL, and a lone last byte
// beside that NUL would be taken for a character. input_ended says that
// nothing follows head.
unmarked_encoding read_unmarked_encoding(std::span<const unsigned char> head, bool input_ended,
                                         bool after_line_with_nul);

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
// UTF-16 as the byte order marks or the lines' starts say, until end of input,
// until a read fails, whose error the list then holds, or until a line
// arrives for a list that is already full; says that addresses were dropped
// only when that line is an address. Waits where standard input is
// non-blocking and has nothing yet.
target_list read_target_list(std::FILE* input, output_stream& output, std::FILE* errors,
                             const zone_lookup& zones);
