#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Writes the number in decimal at the start of out, which has room for
// its ten digits at most; returns how many it wrote. By hand, since the
// C library's formatting took a third of a sweep's user-space
// instructions for its 200 lines.
inline std::size_t write_decimal(std::span<char> out, std::uint32_t value)
{
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}
