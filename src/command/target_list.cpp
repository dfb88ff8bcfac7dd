#include "command/target_list.h"

#include <arpa/inet.h>

namespace {

// Reads one whole line and keeps at most LINE_BUFFER_SIZE - 1 characters of
// it, the newline included when it fits. The rest of a long line is thrown
// away, so no piece of it is ever taken for an address; and a NUL byte
// within the line cannot hide where the line ends, as it would after fgets.
bool read_line(std::FILE* input, std::array<char, LINE_BUFFER_SIZE>& line)
{
    std::size_t kept = 0;
    int c = std::getc(input);
    if (c == EOF)
        return false;
    for (; c != EOF; c = std::getc(input)) {
        if (kept < line.size() - 1)
            line[kept++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[kept] = '\0';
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
