#include "command/target_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "prober/probe_family.h"

namespace {

// Zones are looked up through a socket, as the command's raw socket does;
// any socket answers. The loopback is interface 1 on every Linux host.
struct lookup_socket {
    int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    ~lookup_socket() { close(descriptor); }
};

zone_lookup test_zones()
{
    static lookup_socket socket;
    return zone_lookup{socket.descriptor};
}

// Feeds text to read_target_list from memory and keeps what it wrote.
struct reader_run {
    target_list targets;
    std::string output;
    std::string errors;
    long consumed; // bytes of input taken from the stream
};

// The output and the errors go to files of their own: the command writes
// its standard output and error through their descriptors.
std::string read_back(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    for (int c = std::getc(file); c != EOF; c = std::getc(file))
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

reader_run read_from(const std::string& input)
{
    std::string copy = input;
    std::FILE* in = copy.empty() ? std::fopen("/dev/null", "r")
                                 : fmemopen(copy.data(), copy.size(), "r");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    output_stream output{out, 0};

    reader_run run{};
    run.targets = read_target_list(in, output, err, test_zones());
    run.consumed = std::ftell(in);
    std::fclose(in);
    EXPECT_EQ(output.first_error, 0);
    run.output = read_back(out);
    run.errors = read_back(err);
    return run;
}

std::vector<std::string> addresses(const target_list& targets)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < targets.count; ++i) {
        std::array<char, ADDRESS_TEXT_SIZE> text{};
        family_of(targets.entries[i]).write_text(targets.entries[i], text);
        texts.emplace_back(text.data());
    }
    return texts;
}

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
    return text;
}

// Text as Windows's tools write it: UTF-16 behind its byte order mark; or
// as iconv -t UTF-16LE and -t UTF-16BE write it, without one.
std::string utf16(std::u16string_view text, bool little_endian, bool marked = true)
{
    std::string bytes = !marked ? "" : little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

std::string utf16le(std::u16string_view text)
{
    return utf16(text, true);
}

std::string utf16be(std::u16string_view text)
{
    return utf16(text, false);
}

std::string unmarked_utf16le(std::u16string_view text)
{
    return utf16(text, true, false);
}

std::string unmarked_utf16be(std::u16string_view text)
{
    return utf16(text, false, false);
}

std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

TEST(ReadTargetList, LinesBecomeEntriesInOrder)
{
    struct list_case {
        const char* name;
        std::string input;
        std::vector<std::string> entries;
    };
    const list_case cases[] = {
        {"two lines", "192.0.2.1\n198.51.100.7\n", {"192.0.2.1", "198.51.100.7"}},
        {"last line without newline", "192.0.2.1", {"192.0.2.1"}},
        {"immediate end of input", "", {}},
        {"junk skipped", "\nhello world\n192.0.2.1.5\n192.0.2.3\n\n", {"192.0.2.3"}},
        {"duplicates kept", "192.0.2.1\n192.0.2.1\n", {"192.0.2.1", "192.0.2.1"}},
        {"forms inet_aton accepts",
         "127.1\n0x7f.0.0.2\n010.077.001.010\n",
         {"127.0.0.1", "127.0.0.2", "8.63.1.8"}},
        {"forms inet_aton accepts, in UTF-16 without a mark",
         unmarked_utf16le(u"010.077.001.010\n127.1\n"),
         {"8.63.1.8", "127.0.0.1"}},
        {"tail of long line never a target",
         std::string(127, 'x') + "192.0.2.66\n192.0.2.2\n",
         {"192.0.2.2"}},
        {"long line keeps its head",
         "192.0.2.5" + std::string(130, ' ') + "\n192.0.2.6\n",
         {"192.0.2.5", "192.0.2.6"}},
        {"long line cut inside its address skipped, octal as it was cut",
         "127.0.0." + std::string(117, '0') + "220\n127.0.0.2\n",
         {"127.0.0.2"}},
        {"long line of zeros skipped", std::string(130, '0') + "\n127.0.0.2\n", {"127.0.0.2"}},
        {"long line's address of 126 characters and white space kept",
         "127.0.0." + std::string(117, '0') + "1 " + std::string(130, 'x') + "\n",
         {"127.0.0.1"}},
        {"long line's address of 127 characters skipped, its white space cut off",
         "127.0.0." + std::string(118, '0') + "1 " + std::string(130, 'x') + "\n",
         {}},
        {"long line's address ended by a NUL byte kept",
         std::string("192.0.2.9\0", 10) + std::string(130, 'x') + "\n",
         {"192.0.2.9"}},
        {"address of 127 characters and newline",
         "127.0.0." + std::string(118, '0') + "1\n",
         {"127.0.0.1"}},
        {"NUL byte does not split a long line",
         std::string(1, '\0') + std::string(126, 'x') + "192.0.2.66\n192.0.2.2\n",
         {"192.0.2.2"}},
        {"NUL byte ends the text of a line", std::string("192.0.2.9\0junk\n", 15), {"192.0.2.9"}},
        {"comment after a space or tab",
         "192.0.2.1 # gateway\n192.0.2.2\tdns\n",
         {"192.0.2.1", "192.0.2.2"}},
        {"CRLF line ends", "192.0.2.1\r\n192.0.2.2\r\n", {"192.0.2.1", "192.0.2.2"}},
        {"vertical tab and form feed end it too",
         "192.0.2.1\v\n192.0.2.2\f\n",
         {"192.0.2.1", "192.0.2.2"}},
        {"leading white space rejected", " 192.0.2.1\n\t192.0.2.2\n", {}},
        {"text right after the address rejected", "192.0.2.1#x\n192.0.2.2,\n", {}},
        {"IPv6 beside IPv4, in input order",
         "192.0.2.1\nfd00::2\n192.0.2.3\nfd00::4\n",
         {"192.0.2.1", "fd00::2", "192.0.2.3", "fd00::4"}},
        {"other text forms of an IPv6 address",
         "FD00:0000:0000:0000:0000:0000:0000:0001\nfd00:0:0:0:0:0:0:2\nfd00::0:0:3\n"
         "fd00:0:0:1:0:0:0:0\n",
         {"fd00::1", "fd00::2", "fd00::3", "fd00:0:0:1::"}},
        {"an IPv4 host in IPv6 form is IPv4",
         "::ffff:192.0.2.5\n::FFFF:c000:0206\n::ffff:192.0.2.7%lo\n",
         {"192.0.2.5", "192.0.2.6", "192.0.2.7"}},
        {"an IPv4-compatible or translated address stays IPv6",
         "::192.0.2.5\n64:ff9b::192.0.2.5\n",
         {"::192.0.2.5", "64:ff9b::c000:205"}},
        {"IPv6 with a comment or CRLF", "fd00::1 # router\nfd00::2\r\n", {"fd00::1", "fd00::2"}},
        {"a zone by name or index",
         "fe80::1%lo\nfe80::2%1\nff02::1%lo\n",
         {"fe80::1%lo", "fe80::2%lo", "ff02::1%lo"}},
        {"an index that names no interface rejected",
         "fe80::1%4000000000\nfd00::1%4000000000\n",
         {}},
        {"a link-local address without a zone", "fe80::1\n", {"fe80::1"}},
        {"a zone where none is needed dropped", "fd00::1%lo\n", {"fd00::1"}},
        {"an unknown, empty or overlong zone rejected",
         "fe80::1%no-such-if\nfe80::1%\nfe80::1%0\nfe80::1%lo%lo\nfe80::1%abcdefghijklmnop\n",
         {}},
        {"malformed IPv6 rejected",
         "fd00::1::2\nfd00:::1\n[fd00::1]\nfd00::1/64\nfd00::g\n1:2:3:4:5:6:7:8:9\n",
         {}},
        {"127 characters and newline",
         "192.0.2.7" + std::string(118, ' ') + "\n192.0.2.8\n",
         {"192.0.2.7", "192.0.2.8"}},
        // What Windows's tools write.
        {"a UTF-8 byte order mark is not part of the first line",
         "\xEF\xBB\xBF"
         "192.0.2.1\n192.0.2.2\n",
         {"192.0.2.1", "192.0.2.2"}},
        {"a UTF-8 byte order mark at the start of a later line is not part of it",
         "192.0.2.1\n\xEF\xBB\xBF"
         "192.0.2.2\n",
         {"192.0.2.1", "192.0.2.2"}},
        {"a byte order mark inside a line is part of it",
         "192.0.2.1\xEF\xBB\xBF\n192.0.2.2\xEF\xBB\xBF"
         "192.0.2.3\n",
         {}},
        {"the start of a mark alone is part of the line",
         "\xEF\xBB"
         "192.0.2.1\n\xFF"
         "192.0.2.2\n192.0.2.3",
         {"192.0.2.3"}},
        {"a mark alone", "\xEF\xBB\xBF", {}},
        {"UTF-16LE", utf16le(u"192.0.2.1\n192.0.2.2\n"), {"192.0.2.1", "192.0.2.2"}},
        {"UTF-16BE", utf16be(u"192.0.2.1\n192.0.2.2\n"), {"192.0.2.1", "192.0.2.2"}},
        {"UTF-16 with CR LF, IPv6 and a comment",
         utf16le(u"192.0.2.1\r\nfd00::2 # router\r\n192.0.2.3"),
         {"192.0.2.1", "fd00::2", "192.0.2.3"}},
        {"UTF-16: a line with a character outside ASCII holds no address",
         utf16le(u"192.0.2.1 # caf\u00e9\n192.0.2.2 # \U0001F600\n192.0.2.3\n"),
         {"192.0.2.3"}},
        {"UTF-16: a character whose low byte is ASCII is not that byte",
         utf16le(u"192.0.2.\u3131\n\u0a00192.0.2.2\n192.0.2.3\u0d0a"),
         {}},
        {"UTF-16: a NUL ends the text of a line",
         utf16be(std::u16string(u"192.0.2.9\0junk\n", 15)),
         {"192.0.2.9"}},
        {"UTF-16 of an odd number of bytes: the lone last byte is no character",
         utf16le(u"192.0.2.1\n192.0.2.2") + "\n",
         {"192.0.2.1"}},
        {"UTF-16 of an odd number of bytes after a whole line",
         utf16be(u"192.0.2.1\n192.0.2.2\n") + "7",
         {"192.0.2.1", "192.0.2.2"}},
        {"UTF-16: the long-line rule counts characters, not bytes",
         utf16le(wide("127.0.0." + std::string(117, '0') + "220\n127.0.0.2\n192.0.2.5" +
                      std::string(130, ' ') + "\n127.0.0." + std::string(118, '0') + "1\n")),
         {"127.0.0.2", "192.0.2.5", "127.0.0.1"}},
        {"UTF-16 without a mark: the long-line rule counts characters, not bytes",
         unmarked_utf16be(wide("127.0.0." + std::string(117, '0') + "220\n127.0.0.2\n")),
         {"127.0.0.2"}},
        {"UTF-16: a long line's tail is never a target",
         utf16be(wide(std::string(127, 'x') + "192.0.2.66\n192.0.2.2\n")),
         {"192.0.2.2"}},
        {"a NUL byte in UTF-8 input does not make it UTF-16",
         std::string("\xEF\xBB\xBF"
                     "192.0.2.1\n\0"
                     "192.0.2.2\n192.0.2.3\0"
                     "9\0\n\0"
                     "1\0"
                     "9\n"
                     "192.0.2.4\n",
                     52),
         {"192.0.2.1", "192.0.2.3", "192.0.2.4"}},
        // What iconv -t UTF-16LE or -t UTF-16BE writes: read as bytes, a
        // line would end at its first NUL, and its first digit would be a
        // host nobody wrote.
        {"UTF-16LE without a mark",
         unmarked_utf16le(u"10.77.1.7\n10.77.1.8\n"),
         {"10.77.1.7", "10.77.1.8"}},
        {"UTF-16BE without a mark",
         unmarked_utf16be(u"10.77.1.7\n10.77.1.8\n"),
         {"10.77.1.7", "10.77.1.8"}},
        {"UTF-16 without a mark, CRLF",
         unmarked_utf16le(u"10.77.1.7\r\n10.77.1.8\r\n"),
         {"10.77.1.7", "10.77.1.8"}},
        {"UTF-16 without a mark, one line without newline",
         unmarked_utf16be(u"10.77.1.7"),
         {"10.77.1.7"}},
        {"UTF-16 without a mark, an odd last byte",
         unmarked_utf16le(u"10.77.1.7\n10.77.1.8") + "7",
         {"10.77.1.7"}},
        {"UTF-16 without a mark, one line and an odd last byte", unmarked_utf16le(u"1") + "7", {}},
        {"UTF-16 without a mark, the first line empty",
         unmarked_utf16le(u"\n10.77.1.7\n"),
         {"10.77.1.7"}},
        {"UTF-16 without a mark, a NUL in the first line",
         unmarked_utf16be(std::u16string(u"10.77.1.7\0junk\n10.77.1.8\n", 25)),
         {"10.77.1.7", "10.77.1.8"}},
        {"UTF-16BE without a mark, the first line starting with NULs",
         unmarked_utf16be(std::u16string(u"\0\0"
                                         "10.77.1.7\n10.77.1.8\n",
                                         22)),
         {"10.77.1.8"}},
        {"UTF-16BE without a mark, an empty first line after NULs",
         unmarked_utf16be(std::u16string(u"\0\0\n10.77.1.8\n", 13)),
         {"10.77.1.8"}},
        {"UTF-16LE without a mark, the first line starting with NULs is not told: no host",
         unmarked_utf16le(std::u16string(u"\0\0"
                                         "10.77.1.7\n10.77.1.8\n",
                                         22)),
         {}},
        {"UTF-16 without a mark, the first line longer than a line keeps",
         unmarked_utf16le(wide("10.77.1.7 " + std::string(200, 'x') + "\n10.77.1.8\n")),
         {"10.77.1.7", "10.77.1.8"}},
        {"UTF-16 without a mark, with IPv6 and a comment",
         unmarked_utf16le(u"# hosts\nfd00::7\n10.77.1.8 # gateway\n"),
         {"fd00::7", "10.77.1.8"}},
        {"UTF-16 without a mark, a first line with a comment outside ASCII",
         unmarked_utf16le(u"12 # caf\u00e9\n10.77.1.8\n"),
         {"10.77.1.8"}},
        {"UTF-16LE without a mark, a first address outside ASCII",
         unmarked_utf16le(u"12\u00e9\n10.77.1.8\n"),
         {"10.77.1.8"}},
        {"UTF-16LE without a mark, a first address of other characters",
         unmarked_utf16le(u"12\u65e5\n10.77.1.8\n"),
         {"10.77.1.8"}},
        {"UTF-16BE without a mark, a first address outside ASCII is not told: no host",
         unmarked_utf16be(u"12\u00e9\n10.77.1.8\n"),
         {}},
        {"a first character beside a NUL is UTF-16, whatever follows",
         std::string("1\0junk\n192.0.2.2\n", 17),
         {}},
        {"a first line of NULs before bytes is bytes",
         std::string("\0\0\0\0"
                     "192.0.2.2\n192.0.2.3\n",
                     24),
         {"192.0.2.3"}},
        {"a first line that begins with a NUL and goes on as bytes is bytes",
         std::string("\0"
                     "1"
                     "92.0.2.1\n192.0.2.2\n",
                     21),
         {"192.0.2.2"}},
        {"a NUL later in the first line: bytes, whose text it ends",
         std::string("10.99.0.17\0junk\n192.0.2.2\n", 26),
         {"10.99.0.17", "192.0.2.2"}},
        {"one byte", "7", {"0.0.0.7"}},
        // cat of lists, each behind its mark: each begins a line.
        {"UTF-8 lists joined",
         "\xEF\xBB\xBF"
         "192.0.2.1\r\n\xEF\xBB\xBF"
         "192.0.2.2\r\n",
         {"192.0.2.1", "192.0.2.2"}},
        {"UTF-16LE lists joined",
         utf16le(u"192.0.2.1\n") + utf16le(u"192.0.2.2\n"),
         {"192.0.2.1", "192.0.2.2"}},
        {"UTF-16LE and UTF-16BE lists joined",
         utf16le(u"192.0.2.1\n") + utf16be(u"192.0.2.2\n"),
         {"192.0.2.1", "192.0.2.2"}},
        {"UTF-16BE, UTF-8 and UTF-16LE lists joined",
         utf16be(u"192.0.2.1\n") +
             "\xEF\xBB\xBF"
             "192.0.2.2\n" +
             utf16le(u"192.0.2.3\n"),
         {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
        {"a list without a mark and one with a mark joined",
         unmarked_utf16le(u"192.0.2.1\n") +
             "\xEF\xBB\xBF"
             "192.0.2.2\n" +
             "192.0.2.3\n",
         {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
        {"a mark alone on a later line",
         "192.0.2.1\n\xEF\xBB\xBF\n192.0.2.2",
         {"192.0.2.1", "192.0.2.2"}},
        // cat of a list of bytes and one that iconv wrote: every line of
        // bytes may begin a list in UTF-16.
        {"a byte list and a UTF-16LE list without a mark joined",
         "192.0.2.1\n192.0.2.2\n" + unmarked_utf16le(u"10.77.1.7\n10.77.1.8\n"),
         {"192.0.2.1", "192.0.2.2", "10.77.1.7", "10.77.1.8"}},
        {"a byte list and a UTF-16BE list without a mark joined",
         "192.0.2.1\n192.0.2.2\n" + unmarked_utf16be(u"10.77.1.7\n10.77.1.8\n"),
         {"192.0.2.1", "192.0.2.2", "10.77.1.7", "10.77.1.8"}},
        {"a UTF-8 list and a UTF-16 list without a mark joined, CRLF",
         "\xEF\xBB\xBF"
         "192.0.2.1\r\n" +
             unmarked_utf16le(u"10.77.1.7\r\n10.77.1.8\r\n"),
         {"192.0.2.1", "10.77.1.7", "10.77.1.8"}},
        {"bytes, UTF-16BE without a mark, UTF-8 and UTF-16LE without a mark joined",
         "192.0.2.1\n" + unmarked_utf16be(u"10.77.1.7\n") +
             "\xEF\xBB\xBF"
             "192.0.2.2\n" +
             unmarked_utf16le(u"10.77.1.8\n"),
         {"192.0.2.1", "10.77.1.7", "192.0.2.2", "10.77.1.8"}},
        {"a byte list and a UTF-16LE list without a mark whose first line is empty",
         "192.0.2.1\n" + unmarked_utf16le(u"\n10.77.1.7\n"),
         {"192.0.2.1", "10.77.1.7"}},
        {"a byte list and a UTF-16BE list without a mark whose first line is empty",
         "192.0.2.1\n" + unmarked_utf16be(u"\n10.77.1.7\n"),
         {"192.0.2.1", "10.77.1.7"}},
        {"a byte list and a UTF-16BE list without a mark whose first line starts with NULs",
         "192.0.2.1\n" + unmarked_utf16be(std::u16string(u"\0\0"
                                                         "10.77.1.7\n10.77.1.8\n",
                                                         22)),
         {"192.0.2.1", "10.77.1.8"}},
        {"a byte list and a UTF-16 list without a mark of an odd number of bytes",
         "192.0.2.1\n" + unmarked_utf16le(u"10.77.1.7\n10.77.1.8") + "7",
         {"192.0.2.1", "10.77.1.7"}},
        {"a byte list and a UTF-16 list without a mark that ends in a lone byte",
         "192.0.2.1\n" + unmarked_utf16be(u"10.77.1.7\n") + "7",
         {"192.0.2.1", "10.77.1.7"}},
        {"a line of bytes after a NUL byte is no UTF-16",
         std::string("192.0.2.1\n\0"
                     "192.0.2.2\n192.0.2.3\n",
                     31),
         {"192.0.2.1", "192.0.2.3"}},
        {"a line of bytes that begins as UTF-16LE does: what follows is taken for it",
         std::string("192.0.2.1\n1\0"
                     "9\0\n192.0.2.2\n",
                     25),
         {"192.0.2.1"}},
        {"a line of NUL bytes alone in a byte list begins UTF-16BE: what follows is taken for it",
         std::string("192.0.2.1\n\0\n"
                     "192.0.2.2\n",
                     22),
         {"192.0.2.1"}},
        {"after a line of bytes with a NUL, no UTF-16BE",
         std::string("192.0.2.1\0\n", 11) + unmarked_utf16be(u"10.77.1.7\n"),
         {"192.0.2.1"}},
        {"after a line of bytes with a NUL, UTF-16LE",
         std::string("192.0.2.1\0\n", 11) + unmarked_utf16le(u"10.77.1.7\n"),
         {"192.0.2.1", "10.77.1.7"}},
        {"UTF-16LE without a mark, the first line not told, and a lone last byte",
         unmarked_utf16le(u"\u00e9\n10.77.1.7\n") + "7",
         {}},
        {"UTF-16LE without a mark after a byte list, its first line not told, and a lone last byte",
         "192.0.2.1\n" + unmarked_utf16le(std::u16string(u"\0\n10.77.1.7\n", 12)) + "7",
         {"192.0.2.1"}},
        // After UTF-16 only a mark changes how the input is read; without
        // one, a list in bytes or in the other byte order yields no address.
        {"UTF-16LE and UTF-16BE lists without marks joined",
         unmarked_utf16le(u"10.77.1.7\n") + unmarked_utf16be(u"10.77.1.8\n"),
         {"10.77.1.7"}},
        {"UTF-16BE and UTF-16LE lists without marks joined",
         unmarked_utf16be(u"10.77.1.7\n") + unmarked_utf16le(u"10.77.1.8\n"),
         {"10.77.1.7"}},
        {"a UTF-16 list and a byte list without a mark joined",
         utf16le(u"192.0.2.1\n") + "192.0.2.2\n10.77.1.8\n",
         {"192.0.2.1"}},
        {"a UTF-16 mark inside a UTF-16 line is part of it",
         utf16le(u"192.0.2.1\uFEFF\n192.0.2.2\n"),
         {"192.0.2.2"}},
        {"copy con's Ctrl-Z alone on the last line",
         "192.0.2.1\r\n192.0.2.2\r\n\x1A",
         {"192.0.2.1", "192.0.2.2"}},
    };
    for (const auto& c : cases) {
        const reader_run run = read_from(c.input);
        EXPECT_EQ(addresses(run.targets), c.entries) << c.name;
        EXPECT_EQ(run.output, TARGET_PROMPT) << c.name;
        EXPECT_EQ(run.errors, "") << c.name;
    }
}

TEST(ReadTargetList, FullListReadsOneMoreLineAndSaysSoOnlyOfAnAddress)
{
    struct after_full_case {
        const char* name;
        std::string after; // what follows 200 addresses
        bool warned;
    };
    const after_full_case cases[] = {
        {"an address", "10.9.9.9\n10.9.9.10\n", true},
        {"an address with a comment", "10.9.9.9 # spare\n", true},
        {"an address at the end of input", "10.9.9.9", true},
        {"nothing", "", false},
        {"a blank line", "\n10.9.9.9\n", false},
        {"a comment line", "# the rest\n10.9.9.9\n", false},
        {"a CRLF blank line", "\r\n", false},
        {"an IPv6 address", "fd00::9\n", true},
        {"a line neither family takes", "fd00::9::1\n", false},
        {"a zone index that names no interface", "fe80::1%4000000000\n", false},
        {"copy con's Ctrl-Z alone on the last line", "\x1A", false},
        {"an address in UTF-16BE without a mark", unmarked_utf16be(u"10.9.9.9\n10.9.9.10\n"), true},
        {"a line in UTF-16BE without a mark that holds none",
         unmarked_utf16be(u"# spare\n10.9.9.10\n"), false},
        {"a blank line, and nothing after it read", "\n" + unmarked_utf16le(u"10.9.9.9\n"), false},
    };
    for (const auto& c : cases) {
        const std::string head = numbered_lines(200);
        const reader_run run = read_from(head + c.after);
        ASSERT_EQ(run.targets.count, MAX_TARGETS) << c.name;
        EXPECT_EQ(addresses(run.targets).back(), "10.0.0.199") << c.name;
        const std::size_t first_line = c.after.find('\n');
        const std::size_t extra = first_line == std::string::npos ? c.after.size() : first_line + 1;
        EXPECT_EQ(run.consumed, static_cast<long>(head.size() + extra)) << c.name;
        EXPECT_EQ(run.errors, c.warned ? std::string(TARGETS_DROPPED_MESSAGE) : "") << c.name;
    }
}

TEST(ReadTargetList, FullListInWhatWindowsToolsWrite)
{
    struct encoded_case {
        const char* name;
        std::string (*encode)(const std::string&);
        std::size_t mark;
        std::size_t per_character;
    };
    const encoded_case cases[] = {
        {"UTF-8 with a mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }, 3, 1},
        {"UTF-16LE", [](const std::string& t) { return utf16le(wide(t)); }, 2, 2},
        {"UTF-16BE", [](const std::string& t) { return utf16be(wide(t)); }, 2, 2},
    };
    for (const auto& c : cases) {
        const std::string head = numbered_lines(200);
        const reader_run run = read_from(c.encode(head + "10.9.9.9\r\n10.9.9.10\r\n"));
        ASSERT_EQ(run.targets.count, MAX_TARGETS) << c.name;
        EXPECT_EQ(addresses(run.targets).front(), "10.0.0.0") << c.name;
        EXPECT_EQ(addresses(run.targets).back(), "10.0.0.199") << c.name;
        EXPECT_EQ(run.errors, TARGETS_DROPPED_MESSAGE) << c.name;
        EXPECT_EQ(run.consumed, static_cast<long>(c.mark + (head.size() + 10) * c.per_character))
            << c.name;
        const reader_run quiet = read_from(c.encode(head + "\x1A"));
        EXPECT_EQ(quiet.targets.count, MAX_TARGETS) << c.name;
        EXPECT_EQ(quiet.errors, "") << c.name;
    }
}

TEST(ReadTargetList, FullListOfAByteListAndAnUnmarkedUtf16List)
{
    struct joined_case {
        const char* name;
        std::string (*encode)(std::u16string_view);
    };
    const joined_case cases[] = {
        {"UTF-16LE", unmarked_utf16le},
        {"UTF-16BE", unmarked_utf16be},
    };
    for (const auto& c : cases) {
        const std::string bytes = numbered_lines(150);
        std::string wide_lines;
        for (int i = 0; i < 60; ++i)
            wide_lines += "10.1.0." + std::to_string(i) + "\n";
        const std::string joined = bytes + c.encode(wide(wide_lines));
        const reader_run run = read_from(joined);
        ASSERT_EQ(run.targets.count, MAX_TARGETS) << c.name;
        EXPECT_EQ(addresses(run.targets)[149], "10.0.0.149") << c.name;
        EXPECT_EQ(addresses(run.targets)[150], "10.1.0.0") << c.name;
        EXPECT_EQ(addresses(run.targets).back(), "10.1.0.49") << c.name;
        EXPECT_EQ(run.errors, TARGETS_DROPPED_MESSAGE) << c.name;
        // Up to the end of the 51st line of UTF-16, and not a byte more.
        const std::size_t lines_read = wide_lines.find("10.1.0.51");
        EXPECT_EQ(run.consumed, static_cast<long>(bytes.size() + 2 * lines_read)) << c.name;
    }
}

TEST(ByteOrderMark, TheFirstBytesSayTheEncoding)
{
    struct mark_case {
        std::string head;
        text_encoding encoding;
        std::size_t length;
        bool incomplete;
    };
    const mark_case cases[] = {
        {"", text_encoding::bytes, 0, true},
        {"\xEF", text_encoding::bytes, 0, true},
        {"\xEF\xBB", text_encoding::bytes, 0, true},
        {"\xEF\xBB\xBF", text_encoding::bytes, 3, false},
        {"\xEF\xBB"
         "1",
         text_encoding::bytes, 0, false},
        {"\xEF"
         "1",
         text_encoding::bytes, 0, false},
        {"\xFF", text_encoding::bytes, 0, true},
        {"\xFF\xFE", text_encoding::utf16_little_endian, 2, false},
        {"\xFF\xFE"
         "1",
         text_encoding::utf16_little_endian, 2, false},
        {"\xFE", text_encoding::bytes, 0, true},
        {"\xFE\xFF", text_encoding::utf16_big_endian, 2, false},
        {"\xFE\xFE", text_encoding::bytes, 0, false},
        {"\xFF\xFF", text_encoding::bytes, 0, false},
        {"192", text_encoding::bytes, 0, false},
        {"1", text_encoding::bytes, 0, false},
        {std::string(1, '\0'), text_encoding::bytes, 0, false},
    };
    for (const auto& c : cases) {
        const std::span head(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size());
        const byte_order_mark mark = read_byte_order_mark(head);
        EXPECT_EQ(mark.encoding, c.encoding) << c.head;
        EXPECT_EQ(mark.length, c.length) << c.head;
        EXPECT_EQ(may_begin_byte_order_mark(head), c.incomplete) << c.head;
    }
    EXPECT_EQ(ascii_of_utf16(u'1'), '1');
    EXPECT_EQ(ascii_of_utf16(0), 0);
    EXPECT_EQ(ascii_of_utf16(0x7F), 0x7F);
    for (const unsigned unit : {0x80u, 0xE9u, 0x131u, 0x3131u, 0xD83Du, 0xFEFFu, 0xFFFFu})
        EXPECT_EQ(ascii_of_utf16(unit), NOT_ASCII) << unit;
}

TEST(UnmarkedEncoding, ALineOfBytesSaysWhetherUtf16BeginsThere)
{
    constexpr auto bytes = text_encoding::bytes;
    constexpr auto little = text_encoding::utf16_little_endian;
    constexpr auto big = text_encoding::utf16_big_endian;
    struct head_case {
        std::string head;
        bool ended;
        text_encoding encoding;
        bool known;
        bool after_line_with_nul = false;
    };
    const std::string long_big = unmarked_utf16be(wide(std::string(127, '1')));
    const head_case cases[] = {
        {"", false, bytes, false},
        {"", true, bytes, true},
        {"1", false, bytes, false},
        {"1", true, bytes, true},
        {std::string("1\0", 2), false, little, true},
        {std::string("\n\0", 2), false, little, true},
        {std::string("\x7F\0", 2), false, little, true},
        {std::string("\x80\0", 2), true, bytes, true},
        {std::string("\xE9\0", 2), true, bytes, true},
        {"10", false, bytes, true},
        {"1\n", false, bytes, true},
        {std::string("\0\0", 2), false, bytes, false},
        {std::string("\0\0", 2), true, bytes, true},
        {std::string("\0", 1), false, bytes, false},
        {std::string("\0", 1), true, bytes, true},
        {std::string("\0"
                     "1",
                     2),
         false, bytes, false},
        {std::string("\0"
                     "1",
                     2),
         true, big, true},
        {std::string("\0"
                     "1"
                     "7",
                     3),
         true, bytes, true},
        {std::string("\0"
                     "1"
                     "7",
                     3),
         false, bytes, true},
        {std::string("\0"
                     "1\n",
                     3),
         false, bytes, true},
        {std::string("\0\0\n", 3), false, bytes, true},
        {std::string("\xFF", 1), false, bytes, true},
        {std::string("\0"
                     "1\0"
                     "0",
                     4),
         false, bytes, false},
        {std::string("\0"
                     "1\0\n",
                     4),
         false, big, true},
        {std::string("\0"
                     "1\0 ",
                     4),
         false, big, true},
        {std::string("\0"
                     "1\0\t",
                     4),
         false, big, true},
        {std::string("\0"
                     "1\0\r",
                     4),
         false, big, true},
        {std::string("\0"
                     "1\0\0",
                     4),
         false, big, true},
        {std::string("\0"
                     "1"
                     "92",
                     4),
         false, bytes, true},
        {std::string("\0"
                     "1\0\xE9",
                     4),
         false, bytes, true},
        {std::string("\0"
                     "1\x01\0",
                     4),
         false, bytes, true},
        {std::string("\0\n", 2), false, big, true},
        {std::string("\0\0\0\n", 4), false, big, true},
        {std::string("\0\0\0"
                     "1\0\0",
                     6),
         false, big, true},
        {std::string("\0\0\0\0"
                     "19",
                     6),
         false, bytes, true},
        {long_big.substr(0, long_big.size() - 1), false, bytes, false},
        {long_big, false, big, true},
        {std::string(ENCODING_HEAD_SIZE, '\0'), false, bytes, true},
        {"\xFF\xFE", true, bytes, true},
        {"\xEF\xBB\xBF", true, bytes, true},
        // After a line of bytes that held a NUL, no big-endian list.
        {std::string("\0"
                     "1\0\n",
                     4),
         false, bytes, true, true},
        {std::string("\0\n", 2), false, bytes, true, true},
        {std::string("\0", 1), false, bytes, true, true},
        {std::string("1\0", 2), false, little, true, true},
        {"1", false, bytes, false, true},
        {"19", false, bytes, true, true},
        {"", false, bytes, false, true},
    };
    for (const auto& c : cases) {
        const std::span head(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size());
        const unmarked_encoding found =
            read_unmarked_encoding(head, c.ended, c.after_line_with_nul);
        const std::string name = testing::PrintToString(c.head) + (c.ended ? ", ended" : "") +
                                 (c.after_line_with_nul ? ", after a NUL" : "");
        EXPECT_EQ(found.known, c.known) << name;
        if (c.known) {
            EXPECT_EQ(found.encoding, c.encoding) << name;
        }
    }
}

// A stream that gives its text, then fails every read with the error.
struct failing_source {
    std::string text;
    std::size_t given;
    int error;
};

ssize_t read_then_fail(void* cookie, char* buffer, std::size_t size)
{
    auto& source = *static_cast<failing_source*>(cookie);
    if (source.given == source.text.size()) {
        errno = source.error;
        return -1;
    }
    const std::size_t count = std::min(size, source.text.size() - source.given);
    // Bytes for the stream, not a string.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(buffer, source.text.data() + source.given, count);
    source.given += count;
    return static_cast<ssize_t>(count);
}

target_list read_list_of(std::FILE* in)
{
    std::FILE* sink = std::fopen("/dev/null", "w");
    output_stream output{sink, 0};
    const target_list targets = read_target_list(in, output, sink, test_zones());
    std::fclose(sink);
    return targets;
}

TEST(ReadTargetList, FailedReadEndsTheListAndIsKept)
{
    struct failure_case {
        const char* name;
        std::string text; // given before the failure
        int error;
        std::size_t count;
    };
    const failure_case cases[] = {
        {"at once", "", EIO, 0},
        {"part-way through a line", "192.0.2.1\n192.0.2.2\n192.0", EIO, 2},
        {"after whole lines", "192.0.2.1\n", EIO, 1},
        {"within a byte order mark", "\xEF\xBB", EIO, 0},
        {"within the first pair of UTF-16", "1", EIO, 0},
        {"of a full list", numbered_lines(200), EIO, 200},
        {"another error", "192.0.2.1\n", ENOMEM, 1},
    };
    for (const auto& c : cases) {
        failing_source source{c.text, 0, c.error};
        std::FILE* in = fopencookie(&source, "r", {read_then_fail, nullptr, nullptr, nullptr});
        ASSERT_NE(in, nullptr);
        const target_list targets = read_list_of(in);
        std::fclose(in);
        EXPECT_EQ(targets.read_error, c.error) << c.name;
        EXPECT_EQ(targets.count, c.count) << c.name;
    }
    // The system's own failures: a directory, and a descriptor open for
    // writing only.
    std::FILE* directory = std::fopen("/", "r");
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(read_list_of(directory).read_error, EISDIR);
    std::fclose(directory);
    std::FILE* write_only = std::fopen("/dev/null", "r");
    ASSERT_NE(write_only, nullptr);
    const int for_writing = open("/dev/null", O_WRONLY);
    ASSERT_EQ(dup2(for_writing, fileno(write_only)), fileno(write_only));
    close(for_writing);
    EXPECT_EQ(read_list_of(write_only).read_error, EBADF);
    std::fclose(write_only);
    // The end of input is no failure.
    EXPECT_EQ(read_from("192.0.2.1\n").targets.read_error, 0);
    EXPECT_EQ(read_from("").targets.read_error, 0);
}

TEST(ReadTargetList, LineAfterFullListIsConsumedWhole)
{
    const std::string extra = std::string(300, 'x') + "\n";
    const reader_run run = read_from(numbered_lines(200) + extra + "10.9.9.9\n");
    EXPECT_EQ(run.targets.count, MAX_TARGETS);
    EXPECT_EQ(run.consumed, static_cast<long>(numbered_lines(200).size() + extra.size()));
}

TEST(ReadTargetList, SkippedLinesDoNotCountTowardsTheLimit)
{
    std::string input;
    for (int i = 0; i < 100; ++i)
        input += "junk\n";
    const reader_run run = read_from(input + numbered_lines(200));
    EXPECT_EQ(run.targets.count, MAX_TARGETS);
    EXPECT_EQ(run.errors, "");
}

TEST(ReadTargetList, BothFamiliesShareTheLimit)
{
    std::string input;
    for (int i = 0; i < 100; ++i)
        input += "10.0.0." + std::to_string(i) + "\nfd00::" + std::to_string(i + 1) + "\n";
    const reader_run run = read_from(input + "fd00::ffff\n");
    ASSERT_EQ(run.targets.count, MAX_TARGETS);
    EXPECT_EQ(addresses(run.targets)[1], "fd00::1");
    EXPECT_EQ(addresses(run.targets).back(), "fd00::100");
    EXPECT_EQ(run.errors, TARGETS_DROPPED_MESSAGE);
}

// The quick reading of the plain form must store what inet_aton stores,
// and leave every other form to it.
TEST(ReadDottedDecimal, TakesThePlainFormAsInetAtonDoesAndNothingElse)
{
    struct text_case {
        const char* text;
        bool plain;
    };
    const text_case cases[] = {
        {"0.0.0.0", true},     {"192.0.2.7", true},    {"255.255.255.255", true},
        {"1.22.133.4", true},  {"198.18.1.200", true}, {"10.0.0.10", true},
        {"256.0.0.1", false},  {"1.2.3.256", false},   {"1.2.3.1000", false},
        {"01.2.3.4", false},   {"1.2.3.04", false},    {"1.2.3.0000", false},
        {"0x7f.0.0.1", false}, {"10.1", false},        {"10", false},
        {"1.2.3", false},      {"1.2.3.4.5", false},   {"1.2.3.", false},
        {".1.2.3", false},     {"1..2.3", false},      {"1.2.3.4x", false},
        {"", false},           {"a.b.c.d", false},     {"4294967295", false},
        {"+1.2.3.4", false},   {"1.2.3.4 ", false},
    };
    for (const auto& c : cases) {
        in_addr_t quick = 0;
        EXPECT_EQ(read_dotted_decimal(c.text, quick), c.plain) << c.text;
        in_addr by_library{};
        if (c.plain) {
            ASSERT_NE(inet_aton(c.text, &by_library), 0) << c.text;
            EXPECT_EQ(quick, by_library.s_addr) << c.text;
        }
    }
    // Every byte value in every place.
    for (unsigned value = 0; value < 256; ++value)
        for (unsigned place = 0; place < 4; ++place) {
            unsigned parts[4] = {1, 2, 3, 4};
            parts[place] = value;
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
            in_addr_t quick = 0;
            in_addr by_library{};
            ASSERT_TRUE(read_dotted_decimal(text, quick)) << text;
            ASSERT_NE(inet_aton(text, &by_library), 0) << text;
            EXPECT_EQ(quick, by_library.s_addr) << text;
        }
}

TEST(ZoneIndex, NameOrDecimalIndex)
{
    struct zone_case {
        const char* zone;
        std::optional<std::uint32_t> index;
    };
    // An index names an interface only where the host has one of it.
    auto if_any = [](std::uint32_t index) -> std::optional<std::uint32_t> {
        char name[IF_NAMESIZE];
        return if_indextoname(index, name) != nullptr ? std::optional(index) : std::nullopt;
    };
    const zone_case cases[] = {
        {"lo", if_nametoindex("lo")},
        {"1", 1},
        {"9", if_any(9)},
        {"99", if_any(99)},
        {"4294967295", if_any(4294967295u)},
        {"4294967296", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"no-such-if", std::nullopt},
        {"-1", std::nullopt},
        {"12345678901", std::nullopt},
        {"abcdefghijklmnop", std::nullopt}, // longer than any interface's name
    };
    for (const auto& c : cases)
        EXPECT_EQ(zone_index(test_zones(), c.zone), c.index) << c.zone;
    EXPECT_STREQ(zone_name(test_zones(), if_nametoindex("lo")).data(), "lo");
    EXPECT_STREQ(zone_name(test_zones(), 4294967295u).data(), "4294967295");
}

TEST(OutputStream, KeepsTheFirstWriteError)
{
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    output_stream output{full, 0};
    write_flushed(output, "first\n");
    write_flushed(output, "second\n");
    EXPECT_EQ(output.first_error, ENOSPC);
    std::fclose(full);
}

} // namespace
