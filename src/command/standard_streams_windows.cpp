#include "command/standard_streams.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>

// Windows's sockets are handles, never a C library descriptor, so a
// closed standard stream cannot be taken by one. The streams are made
// binary: lines end in "\n" alone as on every other system, and input is
// read as it came, a "\r\n" as on POSIX and a Ctrl-Z as any other byte.
int prepare_standard_streams(bool&)
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return 0;
}

// Windows's standard input is never non-blocking.
bool wait_for_input(std::FILE*)
{
    return false;
}

// Windows's standard output is never non-blocking: the C library writes
// it, and a failed write or flush is the failure.
int write_whole(std::FILE* output, std::string_view text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), output) == text.size();
    if (std::fflush(output) == 0 && written)
        return 0;
    return errno != 0 ? errno : EIO;
}
