#include "command/standard_streams.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int prepare_standard_streams(bool& output_closed)
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (open("/dev/null", O_RDWR) != descriptor)
            return errno;
        if (descriptor == STDOUT_FILENO)
            output_closed = true;
    }
    return 0;
}

bool wait_for_input(std::FILE* input)
{
    pollfd readable{fileno(input), POLLIN, 0};
    return poll(&readable, 1, -1) >= 0 || errno == EINTR;
}
