// The target list reader over arbitrary bytes, checked against a model of
// the rule: each line is cut at 127 characters, its text ends at the first
// NUL, inet_aton decides, and reading stops at the line after the 200th
// address.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "command/target_list.h"

namespace {

std::vector<in_addr_t> expected_entries(const std::uint8_t* data, std::size_t size)
{
    std::vector<in_addr_t> entries;
    std::size_t position = 0;
    while (position < size && entries.size() < MAX_TARGETS) {
        const std::uint8_t* newline =
            std::find(data + position, data + size, static_cast<std::uint8_t>('\n'));
        const std::size_t line_end = newline == data + size ? size : newline - data + 1;
        const std::size_t kept = std::min(line_end - position, LINE_BUFFER_SIZE - 1);
        const std::string piece(reinterpret_cast<const char*>(data + position), kept);
        in_addr address{};
        if (inet_aton(piece.c_str(), &address) != 0)
            entries.push_back(address.s_addr);
        position = line_end;
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (size == 0)
        return 0;
    std::vector<char> bytes(data, data + size);
    std::FILE* input = fmemopen(bytes.data(), bytes.size(), "r");
    if (input == nullptr)
        std::abort();
    output_stream output{sink, 0};
    const target_list targets = read_target_list(input, output, sink);
    std::fclose(input);

    const std::vector<in_addr_t> expected = expected_entries(data, size);
    if (targets.count > MAX_TARGETS || targets.count != expected.size() ||
        !std::equal(expected.begin(), expected.end(), targets.entries.begin()))
        std::abort();
    return 0;
}
