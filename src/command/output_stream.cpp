#include "command/output_stream.h"

#include <cerrno>

void write_flushed(output_stream& output, std::string_view text)
{
    bool written = std::fwrite(text.data(), 1, text.size(), output.file) == text.size();
    if (std::fflush(output.file) != 0)
        written = false;
    if (!written && output.first_error == 0)
        output.first_error = errno != 0 ? errno : EIO;
}
