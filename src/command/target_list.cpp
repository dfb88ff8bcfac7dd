#include "command/target_list.h"

#include <cstring>

#include <arpa/inet.h>

namespace {

// fgets leaves the rest of a long line in the stream; it belongs to the same
// line and is thrown away, so that no piece of it is taken for an address.
void discard_rest_of_line(std::FILE* input)
{
    int c;
    do
        c = std::getc(input);
    while (c != EOF && c != '\n');
}

// Reads one whole line, keeping at most LINE_BUFFER_SIZE - 1 characters of it.
bool read_line(std::FILE* input, std::array<char, LINE_BUFFER_SIZE>& line)
{
    if (std::fgets(line.data(), line.size(), input) == nullptr)
        return false;
    std::size_t length = std::strlen(line.data());
    if (length == line.size() - 1 && line[length - 1] != '\n')
        discard_rest_of_line(input);
    return true;
}

} // namespace

target_list read_target_list(std::FILE* input, output_stream& output, std::FILE* errors)
{
    write_flushed(output, TARGET_PROMPT);

    target_list targets{};
    std::array<char, LINE_BUFFER_SIZE> line{};
    while (read_line(input, line)) {
        if (targets.count == MAX_TARGETS) {
            std::fwrite(TARGETS_DROPPED_MESSAGE.data(), 1, TARGETS_DROPPED_MESSAGE.size(), errors);
            break;
        }
        in_addr address{};
        // inet_aton takes the trailing newline as the end of the address.
        if (inet_aton(line.data(), &address) != 0)
            targets.entries[targets.count++] = address.s_addr;
    }
    return targets;
}
