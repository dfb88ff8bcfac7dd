#pragma once

#include <cstdio>
#include <string_view>

// Standard output as the command writes it: every piece is written whole
// at once, and the error of the first failed write is kept so that a run
// whose results were lost can end with a failure status; nothing is
// written after it.
struct output_stream {
    std::FILE* file;
    int first_error;
};

void write_flushed(output_stream& output, std::string_view text);
