#include "command/target_list.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "command/standard_streams.h"
#include "system_stream.h"

namespace {

// A caller may leave standard input non-blocking; no data yet is not its
// end, so wait until there is some. Any other failure ends the list.
bool wait_for_more(std::FILE* input)
{
    if (!std::ferror(input) || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return false;
    std::clearerr(input);
    return wait_for_input(input);
}

// One thread reads the stream, so it needs no lock for each character.
int next_character(std::FILE* input)
{
    int c = read_character_unlocked(input);
    while (c == EOF && wait_for_more(input))
        c = read_character_unlocked(input);
    return c;
}

struct mark_form {
    std::string_view bytes;
    text_encoding encoding;
};

constexpr mark_form BYTE_ORDER_MARKS[] = {
    {"\xEF\xBB\xBF", text_encoding::bytes},
    {"\xFF\xFE", text_encoding::utf16_little_endian},
    {"\xFE\xFF", text_encoding::utf16_big_endian},
};

// Whether the first count bytes of each are the same.
bool same_start(std::span<const unsigned char> bytes, std::string_view mark, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != static_cast<unsigned char>(mark[i]))
            return false;
    return true;
}

// The input as characters: the bytes read ahead while looking for a byte
// order mark or at a line's start come first, then the stream, decoded as
// the last mark or line start says. Once the stream has ended, or a read
// of it failed, it is not read again: a console would wait for another
// Ctrl-Z.
struct input_reader {
    std::FILE* file;
    text_encoding encoding;
    std::array<unsigned char, ENCODING_HEAD_SIZE> ahead;
    std::size_t ahead_count;
    std::size_t ahead_taken;
    bool ended;
    bool line_held_nul; // the line before held a NUL: told where it was bytes
    int error;          // of the read that failed, else 0
};

int next_from_stream(input_reader& input)
{
    if (input.ended)
        return EOF;
    const int c = next_character(input.file);
    if (c == EOF) {
        input.ended = true;
        if (std::ferror(input.file))
            input.error = errno != 0 ? errno : EIO;
    }
    return c;
}

int next_byte(input_reader& input)
{
    if (input.ahead_taken < input.ahead_count)
        return input.ahead[input.ahead_taken++];
    return next_from_stream(input);
}

// The bytes read ahead and not yet taken.
std::span<const unsigned char> pending(const input_reader& input)
{
    return std::span(input.ahead.data() + input.ahead_taken, input.ahead_count - input.ahead_taken);
}

// Reads one more byte ahead; false at the end of the stream or where there
// is no room.
bool read_ahead(input_reader& input)
{
    if (input.ahead_count == input.ahead.size())
        return false;
    const int c = next_from_stream(input);
    if (c == EOF)
        return false;
    input.ahead[input.ahead_count++] = static_cast<unsigned char>(c);
    return true;
}

// Moves what is pending to the front, so that a line's head has room.
void gather_pending(input_reader& input)
{
    const std::size_t count = input.ahead_count - input.ahead_taken;
    std::memmove(input.ahead.data(), input.ahead.data() + input.ahead_taken, count);
    input.ahead_count = count;
    input.ahead_taken = 0;
}

// Takes away a byte order mark at the start of a line, whose encoding the
// rest is then read in; reads no more than a mark could take, so that a
// terminal's line is never waited on for bytes it does not have. True
// where there was one.
bool take_byte_order_mark(input_reader& input)
{
    gather_pending(input);
    while (may_begin_byte_order_mark(pending(input)) && read_ahead(input)) {
    }
    const byte_order_mark mark = read_byte_order_mark(pending(input));
    if (mark.length == 0)
        return false;
    input.encoding = mark.encoding;
    input.ahead_taken += mark.length;
    return true;
}

// Whether the line's bytes so far are all there is to read for it: the
// input has ended, or the line is the last the list reads and its newline
// has come. That line is read only to tell whether it holds an address,
// and a line that is empty as bytes is empty in UTF-16 too.
bool nothing_more_for(const input_reader& input, bool last_line)
{
    const std::span<const unsigned char> head = pending(input);
    return input.ended || (last_line && !head.empty() && head.back() == '\n');
}

// Reads ahead within a line of bytes until it tells whether a list in
// UTF-16 begins there; a line typed at a terminal is told before its end,
// unless it is empty.
text_encoding encoding_at_line_start(input_reader& input, bool last_line)
{
    const auto tell = [&input, last_line] {
        return read_unmarked_encoding(pending(input), nothing_more_for(input, last_line),
                                      input.line_held_nul);
    };
    unmarked_encoding found = tell();
    while (!found.known && read_ahead(input))
        found = tell();
    return found.encoding;
}

// A mark says how the line and the rest are written; without one, a line
// of a list of bytes may begin one in UTF-16, as where cat joined a list
// that iconv wrote after one of bytes. Once in UTF-16, only a mark tells
// otherwise.
void begin_line(input_reader& input, bool last_line)
{
    const bool marked = take_byte_order_mark(input);
    if (!marked && input.encoding == text_encoding::bytes)
        input.encoding = encoding_at_line_start(input, last_line);
}

// One character: a byte, or a UTF-16 code unit's character; a last byte
// that has no partner is not a character of UTF-16 either.
int next_decoded(input_reader& input)
{
    const int first = next_byte(input);
    if (input.encoding == text_encoding::bytes || first == EOF)
        return first;
    const int second = next_byte(input);
    if (second == EOF)
        return NOT_ASCII;
    const unsigned unit = input.encoding == text_encoding::utf16_little_endian
                              ? static_cast<unsigned>(first | second << 8)
                              : static_cast<unsigned>(first << 8 | second);
    return ascii_of_utf16(unit);
}

bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether white space or a NUL byte ends the text within the characters
// kept: the address, if any, lies wholly among them.
bool text_ends_within(std::span<const char> kept)
{
    for (const char c : kept)
        if (c == '\0' || is_white_space(c))
            return true;
    return false;
}

// Reads one whole line and keeps at most LINE_BUFFER_SIZE - 1 characters of
// it, the newline included when it fits; a NUL byte within the line cannot
// hide where the line ends, as it would after fgets. The rest of a long
// line is thrown away, so no piece of it is ever taken for an address; its
// head is too, unless its text ends within what is kept, since a cut
// address can name a host the user never wrote: 127.0.0.000...0220 cut
// after its "022" reads in octal as 127.0.0.18. Such a line is kept empty,
// as is one with a character that is not ASCII in UTF-16, which no address
// has. The last line, the one after a full list, is not read past.
bool read_line(input_reader& input, std::array<char, LINE_BUFFER_SIZE>& line, bool last_line)
{
    begin_line(input, last_line);
    std::size_t kept = 0;
    bool cut = false;
    bool foreign = false;
    input.line_held_nul = false;
    int c = next_decoded(input);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = next_decoded(input)) {
        if (c == '\0')
            input.line_held_nul = true;
        if (c == NOT_ASCII)
            foreign = true;
        else if (kept < line.size() - 1)
            line[kept++] = static_cast<char>(c);
        else
            cut = true;
    }
    if (c == '\n' && kept < line.size() - 1)
        line[kept++] = '\n';
    if (foreign || (cut && !text_ends_within(std::span(line.data(), kept))))
        kept = 0;
    line[kept] = '\0';
    return true;
}

// A numeric IPv6 address, with its zone after a '%' where it has one.
bool convert_ipv6_address(char* text, const zone_lookup& zones, target_address& address)
{
    char* const zone_mark = std::strchr(text, '%');
    if (zone_mark != nullptr)
        *zone_mark = '\0';
    in6_addr converted{};
    if (inet_pton(AF_INET6, text, &converted) != 1)
        return false;
    std::uint32_t zone = 0;
    if (zone_mark != nullptr) {
        const auto index = zone_index(zones, std::string_view(zone_mark + 1));
        if (!index)
            return false;
        zone = *index;
    }
    // An IPv4 host in IPv6 form is probed, and written, as IPv4: the
    // ICMPv6 socket cannot reach it.
    if (IN6_IS_ADDR_V4MAPPED(&converted)) {
        in_addr_t ipv4;
        std::memcpy(&ipv4, &converted.s6_addr[12], sizeof ipv4);
        address = ipv4_target(ipv4);
        return true;
    }
    address = ipv6_target(converted);
    if (zone != 0 && needs_zone(converted)) {
        address.zone = zone;
        address.zone_name = zone_name(zones, zone);
    }
    return true;
}

} // namespace

byte_order_mark read_byte_order_mark(std::span<const unsigned char> head)
{
    for (const mark_form& mark : BYTE_ORDER_MARKS)
        if (head.size() >= mark.bytes.size() && same_start(head, mark.bytes, mark.bytes.size()))
            return {mark.encoding, mark.bytes.size()};
    return {text_encoding::bytes, 0};
}

bool may_begin_byte_order_mark(std::span<const unsigned char> head)
{
    for (const mark_form& mark : BYTE_ORDER_MARKS)
        if (head.size() < mark.bytes.size() && same_start(head, mark.bytes, head.size()))
            return true;
    return false;
}

unmarked_encoding read_unmarked_encoding(std::span<const unsigned char> head, bool input_ended,
                                         bool after_line_with_nul)
{
    if (!head.empty() && head[0] != 0) {
        const bool ascii = head[0] < 0x80;
        if (ascii && head.size() < 2)
            return {text_encoding::bytes, input_ended};
        const bool little = ascii && head[1] == 0;
        return {little ? text_encoding::utf16_little_endian : text_encoding::bytes, true};
    }
    if (!head.empty() && after_line_with_nul)
        return {text_encoding::bytes, true};
    bool text = false;
    const auto so_far = [&text] {
        return text ? text_encoding::utf16_big_endian : text_encoding::bytes;
    };
    for (std::size_t i = 0; i < ENCODING_HEAD_SIZE; i += 2) {
        if (head.size() <= i)
            return {so_far(), input_ended};
        // Told by the high byte alone, so that a newline there is not
        // read past.
        if (head[i] != 0)
            return {text_encoding::bytes, true};
        if (head.size() == i + 1) // a lone last byte is no character
            return {so_far(), input_ended};
        const unsigned char low = head[i + 1];
        if (low >= 0x80)
            return {text_encoding::bytes, true};
        if (low == 0 && !text)
            continue;
        if (low == 0 || is_white_space(static_cast<char>(low)))
            return {text_encoding::utf16_big_endian, true};
        text = true;
    }
    return {so_far(), true};
}

int ascii_of_utf16(unsigned unit)
{
    return unit < 0x80 ? static_cast<int>(unit) : NOT_ASCII;
}

void end_at_white_space(std::span<char> line)
{
    for (char& c : line) {
        if (c == '\0')
            return;
        if (is_white_space(c)) {
            c = '\0';
            return;
        }
    }
}

bool read_dotted_decimal(const char* text, in_addr_t& address)
{
    std::uint8_t bytes[4];
    for (std::size_t part = 0; part < 4; ++part) {
        if (part != 0 && *text++ != '.')
            return false;
        const char* const first = text;
        unsigned value = 0;
        std::size_t digits = 0;
        for (; *text >= '0' && *text <= '9' && digits < 4; ++text, ++digits)
            value = value * 10 + static_cast<unsigned>(*text - '0');
        if (digits == 0 || value > 255 || (digits > 1 && *first == '0'))
            return false;
        bytes[part] = static_cast<std::uint8_t>(value);
    }
    if (*text != '\0')
        return false;
    std::memcpy(&address, bytes, sizeof address);
    return true;
}

bool convert_address(std::array<char, LINE_BUFFER_SIZE>& line, const zone_lookup& zones,
                     target_address& address)
{
    // glibc and the BSDs end the address at white space themselves; musl
    // takes anything after it for part of the address.
    end_at_white_space(line);
    in_addr_t dotted = 0;
    if (read_dotted_decimal(line.data(), dotted)) {
        address = ipv4_target(dotted);
        return true;
    }
    in_addr converted{};
    if (inet_aton(line.data(), &converted) != 0) {
        address = ipv4_target(converted.s_addr);
        return true;
    }
    return convert_ipv6_address(line.data(), zones, address);
}

target_list read_target_list(std::FILE* input, output_stream& output, std::FILE* errors,
                             const zone_lookup& zones)
{
    write_flushed(output, TARGET_PROMPT);

    target_list targets{};
    std::array<char, LINE_BUFFER_SIZE> line{};
    target_address address{};
    input_reader reader{input, text_encoding::bytes, {}, 0, 0, false, false, 0};
    while (read_line(reader, line, targets.count == MAX_TARGETS)) {
        // A line cut short by a failed read is not one the user wrote.
        if (reader.error != 0)
            break;
        if (targets.count == MAX_TARGETS) {
            // Only an address is lost; a blank or comment line is not.
            if (convert_address(line, zones, address))
                write_message(errors, TARGETS_DROPPED_MESSAGE);
            break;
        }
        if (convert_address(line, zones, address))
            targets.entries[targets.count++] = address;
    }
    targets.read_error = reader.error;
    return targets;
}
