#include "command/target_list.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// Feeds text to read_target_list from memory and keeps what it wrote.
struct reader_run {
    target_list targets;
    std::string output;
    std::string errors;
    long consumed; // bytes of input taken from the stream
};

std::string drain(std::FILE* file, char*& buffer, std::size_t& size)
{
    std::fflush(file);
    std::string text(buffer, size);
    std::fclose(file);
    std::free(buffer);
    return text;
}

reader_run read_from(const std::string& input)
{
    std::string copy = input;
    std::FILE* in = copy.empty() ? std::fopen("/dev/null", "r")
                                 : fmemopen(copy.data(), copy.size(), "r");
    char* out_buffer = nullptr;
    std::size_t out_size = 0;
    char* err_buffer = nullptr;
    std::size_t err_size = 0;
    std::FILE* out = open_memstream(&out_buffer, &out_size);
    std::FILE* err = open_memstream(&err_buffer, &err_size);
    output_stream output{out, 0};

    reader_run run{};
    run.targets = read_target_list(in, output, err);
    run.consumed = std::ftell(in);
    std::fclose(in);
    EXPECT_EQ(output.first_error, 0);
    run.output = drain(out, out_buffer, out_size);
    run.errors = drain(err, err_buffer, err_size);
    return run;
}

std::vector<std::string> addresses(const target_list& targets)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < targets.count; ++i) {
        in_addr address{};
        address.s_addr = targets.entries[i];
        texts.emplace_back(inet_ntoa(address));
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
        {"forms inet_aton accepts", "127.1\n0x7f.0.0.2\n", {"127.0.0.1", "127.0.0.2"}},
        {"tail of long line never a target",
         std::string(127, 'x') + "192.0.2.66\n192.0.2.2\n", {"192.0.2.2"}},
        {"long line keeps its head",
         "192.0.2.5" + std::string(130, ' ') + "\n192.0.2.6\n", {"192.0.2.5", "192.0.2.6"}},
        {"NUL byte does not split a long line",
         std::string(1, '\0') + std::string(126, 'x') + "192.0.2.66\n192.0.2.2\n", {"192.0.2.2"}},
        {"NUL byte ends the text of a line", std::string("192.0.2.9\0junk\n", 15), {"192.0.2.9"}},
        {"comment after a space or tab", "192.0.2.1 # gateway\n192.0.2.2\tdns\n",
         {"192.0.2.1", "192.0.2.2"}},
        {"CRLF line ends", "192.0.2.1\r\n192.0.2.2\r\n", {"192.0.2.1", "192.0.2.2"}},
        {"vertical tab and form feed end it too", "192.0.2.1\v\n192.0.2.2\f\n",
         {"192.0.2.1", "192.0.2.2"}},
        {"leading white space rejected", " 192.0.2.1\n\t192.0.2.2\n", {}},
        {"text right after the address rejected", "192.0.2.1#x\n192.0.2.2,\n", {}},
        {"127 characters and newline",
         "192.0.2.7" + std::string(118, ' ') + "\n192.0.2.8\n", {"192.0.2.7", "192.0.2.8"}},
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
