#pragma once

#include <cstdio>

// One character of a stream that only one thread reads, without taking the
// stream's lock for it.
inline int read_character_unlocked(std::FILE* stream)
{
    return _getc_nolock(stream);
}
