// The target list reader over arbitrary bytes, checked against a model of
// the rule: each line is cut at 127 characters, and one with more than 127
// before its newline is skipped whole unless white space or a NUL lies
// among them; its text ends at the first NUL, inet_aton decides, else
// inet_pton for IPv6 on the text up to its first white space, with a zone
// after '%' that names an interface, as if_nametoindex takes it, or gives
// the index of one, as if_indextoname knows it; an IPv4-mapped address is
// its IPv4 address; reading stops at the line after the 200th address.
// The bytes are first decoded: a byte order mark at the start of any line
// is dropped and says how what follows is written, UTF-8 as bytes, UTF-16
// little- or big-endian with each code unit one character; without one,
// the input from the start of a line read as bytes (the first, or one
// after a line of bytes) is UTF-16 little-endian where the line's first
// pair is an ASCII character and a NUL, big-endian where its first byte is
// a NUL and its text comes as a NUL and an ASCII character pair after pair
// (NULs may lead) up to its white space or NUL, the input's end, or 127
// such pairs, unless the line before held a NUL; else bytes. A UTF-16
// character outside ASCII, or a lone last byte, makes its line hold no
// address.
//
// Each input is also taken for the text of a list that was then written:
// in UTF-16 with or without a mark, or in UTF-8 behind one, perhaps as two
// files joined, the second behind a mark of its own, or after a list of
// bytes without one, perhaps with an odd last byte. What the reader takes
// from that must be what the text holds, and every probed address must
// appear, whole, in the text, followed by white space, a NUL or the end of
// its line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include "command/target_list.h"

namespace {

bool ipv6_model(std::string text, target_address& entry)
{
    text = text.substr(0, text.find_first_of(" \t\n\v\f\r"));
    const std::size_t percent = text.find('%');
    in6_addr address{};
    if (inet_pton(AF_INET6, text.substr(0, percent).c_str(), &address) != 1)
        return false;
    unsigned long zone = 0;
    if (percent != std::string::npos) {
        const std::string name = text.substr(percent + 1);
        const bool decimal = !name.empty() && name.size() <= 10 &&
                             name.find_first_not_of("0123456789") == std::string::npos;
        zone = decimal ? std::stoul(name) : if_nametoindex(name.c_str());
        char known[IF_NAMESIZE];
        if (zone == 0 || zone > 0xFFFFFFFFul ||
            if_indextoname(static_cast<unsigned>(zone), known) == nullptr)
            return false;
    }
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr_t ipv4;
        std::memcpy(&ipv4, &address.s6_addr[12], sizeof ipv4);
        entry = ipv4_target(ipv4);
        return true;
    }
    const bool link_local = IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_MC_LINKLOCAL(&address);
    entry = ipv6_target(address, link_local ? static_cast<std::uint32_t>(zone) : 0);
    return true;
}

bool same_entry(const target_address& a, const target_address& b)
{
    return a.family == b.family && a.ipv4 == b.ipv4 &&
           std::memcmp(&a.ipv6, &b.ipv6, sizeof a.ipv6) == 0 && a.zone == b.zone;
}

enum class form { bytes, little, big };

bool is_white_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The encoding of the input from the start of a line of bytes without a
// mark on, as the rule says.
form unmarked_form(const std::uint8_t* data, std::size_t size, bool after_line_with_nul)
{
    if (size >= 2 && data[0] != 0 && data[0] < 0x80 && data[1] == 0)
        return form::little;
    if (size == 0 || data[0] != 0 || after_line_with_nul)
        return form::bytes;
    bool text = false;
    for (std::size_t pair = 0; pair < LINE_BUFFER_SIZE - 1; ++pair) {
        const std::size_t at = 2 * pair;
        if (at >= size)
            return text ? form::big : form::bytes;
        if (data[at] != 0)
            return form::bytes;
        if (at + 1 == size)
            return text ? form::big : form::bytes;
        if (data[at + 1] >= 0x80)
            return form::bytes;
        const int c = data[at + 1];
        if ((c == 0 && text) || is_white_space(c))
            return form::big;
        text = text || c != 0;
    }
    return text ? form::big : form::bytes;
}

// The input's characters, as the model reads them: -1 for one that is not
// ASCII in UTF-16.
std::vector<int> decoded(const std::uint8_t* data, std::size_t size)
{
    const auto mark_at = [&](std::size_t at, std::initializer_list<std::uint8_t> mark) {
        return size - at >= mark.size() && std::equal(mark.begin(), mark.end(), data + at);
    };
    std::vector<int> characters;
    form reading = form::bytes;
    std::size_t at = 0;
    bool line_start = true;
    bool nul_in_line = false;
    bool after_line_with_nul = false;
    while (at < size) {
        if (line_start) {
            after_line_with_nul = nul_in_line;
            nul_in_line = false;
            if (mark_at(at, {0xEF, 0xBB, 0xBF})) {
                reading = form::bytes;
                at += 3;
            } else if (mark_at(at, {0xFF, 0xFE})) {
                reading = form::little;
                at += 2;
            } else if (mark_at(at, {0xFE, 0xFF})) {
                reading = form::big;
                at += 2;
            } else if (reading == form::bytes) {
                reading = unmarked_form(data + at, size - at, after_line_with_nul);
            }
            line_start = false;
            continue;
        }
        int c = data[at++];
        if (reading != form::bytes) {
            if (at == size) {
                c = -1;
            } else {
                const unsigned unit = reading == form::little
                                          ? static_cast<unsigned>(c | data[at] << 8)
                                          : static_cast<unsigned>(c << 8 | data[at]);
                ++at;
                c = unit < 0x80 ? static_cast<int>(unit) : -1;
            }
        }
        characters.push_back(c);
        nul_in_line = nul_in_line || c == 0;
        line_start = c == '\n';
    }
    return characters;
}

bool converts(const std::string& piece, target_address& entry)
{
    in_addr address{};
    if (inet_aton(piece.c_str(), &address) != 0) {
        entry = ipv4_target(address.s_addr);
        return true;
    }
    return ipv6_model(piece.c_str(), entry);
}

std::vector<target_address> expected_entries(const std::vector<int>& text)
{
    std::vector<target_address> entries;
    auto position = text.begin();
    while (position != text.end() && entries.size() < MAX_TARGETS) {
        const auto newline = std::find(position, text.end(), '\n');
        const auto line_end = newline == text.end() ? newline : newline + 1;
        const std::size_t length = static_cast<std::size_t>(line_end - position);
        const std::size_t before_newline = newline == text.end() ? length : length - 1;
        const bool foreign = std::find(position, line_end, -1) != line_end;
        const std::string piece(position, position + std::min(length, LINE_BUFFER_SIZE - 1));
        position = line_end;
        if (foreign || (before_newline > LINE_BUFFER_SIZE - 1 &&
                        piece.find_first_of(std::string(" \t\n\v\f\r\0", 7)) == std::string::npos))
            continue;
        target_address entry{};
        if (converts(piece, entry))
            entries.push_back(entry);
    }
    return entries;
}

// The address of each line of the text, read up to the white space or NUL
// that follows it or its line's end: never a piece of one.
std::vector<target_address> whole_addresses(const std::vector<int>& text)
{
    std::vector<target_address> addresses;
    for (auto line = text.begin(); line != text.end();) {
        const auto newline = std::find(line, text.end(), '\n');
        const auto end =
            std::find_if(line, newline, [](int c) { return c <= 0 || is_white_space(c); });
        target_address converted{};
        if ((end == newline || *end != -1) && converts(std::string(line, end), converted))
            addresses.push_back(converted);
        line = newline == text.end() ? newline : newline + 1;
    }
    return addresses;
}

const target_list& read_list(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    static const zone_lookup zones{socket(AF_INET, SOCK_DGRAM, 0)};
    static target_list targets;
    std::vector<char> bytes(data, data + size);
    std::FILE* input = size == 0 ? std::fopen("/dev/null", "r")
                                 : fmemopen(bytes.data(), bytes.size(), "r");
    if (input == nullptr)
        std::abort();
    output_stream output{sink, 0};
    targets = read_target_list(input, output, sink, zones);
    std::fclose(input);
    if (targets.read_error != 0 || targets.count > MAX_TARGETS)
        std::abort();
    return targets;
}

void check(const target_list& targets, const std::vector<target_address>& expected,
           const std::vector<int>& text)
{
    if (targets.count != expected.size() ||
        !std::equal(expected.begin(), expected.end(), targets.entries.begin(), same_entry))
        std::abort();
    const std::vector<target_address> whole = whole_addresses(text);
    for (std::size_t i = 0; i < targets.count; ++i)
        if (std::none_of(whole.begin(), whole.end(), [&](const target_address& address) {
                return same_entry(address, targets.entries[i]);
            }))
            std::abort();
}

// One file of the text: its characters (bytes, or UTF-16 code units of 0
// to 255) written in the form, behind a mark or not.
void write_file(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> characters,
                form written, bool marked)
{
    if (marked && written == form::bytes)
        out.insert(out.end(), {0xEF, 0xBB, 0xBF});
    if (marked && written == form::little)
        out.insert(out.end(), {0xFF, 0xFE});
    if (marked && written == form::big)
        out.insert(out.end(), {0xFE, 0xFF});
    for (const std::uint8_t c : characters) {
        if (written == form::little)
            out.insert(out.end(), {c, 0});
        else if (written == form::big)
            out.insert(out.end(), {0, c});
        else
            out.push_back(c);
    }
}

// The characters as the reader should take them: in UTF-16, one outside
// ASCII holds no address.
void take_characters(std::vector<int>& text, std::span<const std::uint8_t> characters, form written)
{
    for (const std::uint8_t c : characters)
        text.push_back(written != form::bytes && c >= 0x80 ? -1 : c);
}

bool begins_with_mark(std::span<const std::uint8_t> line)
{
    const auto starts = [&](std::initializer_list<std::uint8_t> mark) {
        return line.size() >= mark.size() && std::equal(mark.begin(), mark.end(), line.begin());
    };
    return starts({0xEF, 0xBB, 0xBF}) || starts({0xFF, 0xFE}) || starts({0xFE, 0xFF});
}

// Whether a line holds a NUL: the one that ends where the text does.
bool last_line_holds_nul(std::span<const std::uint8_t> characters)
{
    auto line = characters.end();
    if (line != characters.begin() && line[-1] == '\n')
        --line;
    for (; line != characters.begin() && line[-1] != '\n'; --line)
        if (line[-1] == 0)
            return true;
    return false;
}

// Whether the rule reads each line of a list of bytes, written from
// written[begin] to written[end], as bytes: its first line too where it
// has no mark, after a line that held a NUL where nul_before says so.
bool read_as_bytes(const std::vector<std::uint8_t>& written, std::size_t begin, std::size_t end,
                   bool first_line_told, bool nul_before)
{
    bool after_line_with_nul = nul_before;
    bool nul_in_line = false;
    for (std::size_t at = begin; at < end; ++at) {
        const bool line_start = at == begin ? first_line_told : written[at - 1] == '\n';
        if (at != begin && written[at - 1] == '\n') {
            after_line_with_nul = nul_in_line;
            nul_in_line = false;
        }
        if (line_start && unmarked_form(written.data() + at, written.size() - at,
                                        after_line_with_nul) != form::bytes)
            return false;
        nul_in_line = nul_in_line || written[at] == 0;
    }
    return true;
}

// The input as a text written, as its first byte says how.
void check_written(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    const unsigned recipe = data[0];
    const std::span<const std::uint8_t> characters(data + 1, size - 1);
    constexpr form forms[] = {form::little, form::big, form::bytes};
    const form first_form = forms[recipe % 3];
    const bool first_marked = first_form == form::bytes || (recipe & 4) != 0;
    const bool joined = (recipe & 8) != 0;
    const form second_form = forms[(recipe >> 4) % 3];
    // After bytes, as cat joins a list that iconv wrote.
    const bool second_marked = first_form != form::bytes || (recipe & 0x40) == 0;
    const bool odd_byte = (recipe & 0x80) != 0;

    // Where a second file begins: after the newline nearest the middle.
    std::size_t split = characters.size();
    if (joined) {
        const auto newline =
            std::find(characters.begin() + characters.size() / 2, characters.end(), '\n');
        if (newline != characters.end())
            split = static_cast<std::size_t>(newline - characters.begin()) + 1;
    }
    const auto first = characters.first(split);
    const auto second = characters.subspan(split);
    // A byte list whose line begins with what is a mark is not this test's.
    for (std::size_t at = 0; at < characters.size(); ++at) {
        const bool in_bytes = (at < split ? first_form : second_form) == form::bytes;
        if (in_bytes && (at == 0 || characters[at - 1] == '\n') &&
            begins_with_mark(characters.subspan(at)))
            return;
    }

    std::vector<std::uint8_t> written;
    std::vector<int> text;
    write_file(written, first, first_form, first_marked);
    take_characters(text, first, first_form);
    const std::size_t first_end = written.size();
    if (!second.empty()) {
        write_file(written, second, second_form, second_marked);
        take_characters(text, second, second_form);
    }
    const std::size_t second_begin =
        first_end + (second_marked && !second.empty() ? (second_form == form::bytes ? 3 : 2) : 0);
    const form last_form = second.empty() ? first_form : second_form;
    if (odd_byte && last_form != form::bytes && !characters.empty()) {
        written.push_back('7');
        text.push_back(-1);
    }
    // Without a mark, only a first line of the form the rule tells; and
    // only lists of bytes whose lines the rule reads as bytes.
    const bool nul_before_second = last_line_holds_nul(first);
    if (!first_marked && unmarked_form(written.data(), written.size(), false) != first_form)
        return;
    if (!second.empty() && !second_marked &&
        unmarked_form(written.data() + first_end, written.size() - first_end, nul_before_second) !=
            second_form)
        return;
    if (first_form == form::bytes && !read_as_bytes(written, 3, first_end, false, false))
        return;
    if (second_form == form::bytes &&
        !read_as_bytes(written, second_begin, written.size(), !second_marked, nul_before_second))
        return;
    check(read_list(written.data(), written.size()), expected_entries(text), text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<int> text = decoded(data, size);
    check(read_list(data, size), expected_entries(text), text);
    check_written(data, size);
    return 0;
}
