#include "command/standard_streams.h"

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
