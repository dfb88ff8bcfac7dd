#include "command/standard_streams.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// How long each wait for room lasts: as long as a whole run. A reader that
// made none in that time has stopped reading.
constexpr int OUTPUT_WAIT_MILLISECONDS = 3000;

// True once there is room, or when a signal cut the wait short; false when
// it ran out or poll failed.
bool wait_for_room(int descriptor)
{
    pollfd writable{descriptor, POLLOUT, 0};
    const int ready = poll(&writable, 1, OUTPUT_WAIT_MILLISECONDS);
    return ready > 0 || (ready < 0 && errno == EINTR);
}

} // namespace

int prepare_standard_streams(bool& output_closed)
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags == -1 && errno != EBADF)
            continue;
        // The lower ones are all open, so the open takes this one.
        if (flags != -1) {
            if (!stands_in_for_closed(descriptor, flags))
                continue;
            close(descriptor);
        }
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

// Straight from the caller's buffer: glibc and musl drop what stdio holds
// when a flush meets EAGAIN, so a retried fflush would lose lines.
int write_whole(std::FILE* output, std::string_view text)
{
    const int descriptor = fileno(output);
    while (!text.empty()) {
        const ssize_t written = write(descriptor, text.data(), text.size());
        if (written >= 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for_room(descriptor))
                return EAGAIN;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

bool reader_went_away(int)
{
    return false;
}

void write_message(std::FILE* errors, std::string_view line)
{
    write_whole(errors, line);
}
