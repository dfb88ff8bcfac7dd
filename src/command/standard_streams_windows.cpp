#include "command/standard_streams.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include <fcntl.h>
#include <io.h>

#include "windows_error.h"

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

namespace {

// Windows has no SIGPIPE: a pipe whose reader is gone fails the write with
// ERROR_NO_DATA (ERROR_BROKEN_PIPE where it was never read, and under Wine
// ERROR_PIPE_NOT_CONNECTED), which the C library keeps in _doserrno and
// words as EPIPE or EINVAL.
bool pipe_closed(int error)
{
    const unsigned long system_error = _doserrno != 0 ? _doserrno : GetLastError();
    return error == EPIPE || system_error == ERROR_NO_DATA || system_error == ERROR_BROKEN_PIPE ||
           system_error == ERROR_PIPE_NOT_CONNECTED;
}

} // namespace

// Windows's standard output is never non-blocking: the C library writes
// it, and a failed write or flush is the failure.
int write_whole(std::FILE* output, std::string_view text)
{
    errno = 0;
    _doserrno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), output) == text.size();
    if (std::fflush(output) == 0 && written)
        return 0;
    if (pipe_closed(errno))
        return windows_error(ERROR_NO_DATA);
    return errno != 0 ? errno : EIO;
}

bool reader_went_away(int error)
{
    return error == windows_error(ERROR_NO_DATA);
}

// A console takes UTF-16 characters through WriteConsoleW, whatever its
// code page; a file or a pipe takes the UTF-8 bytes.
void write_message(std::FILE* errors, std::string_view line)
{
    static wchar_t wide[1024];
    // The C library hands the stream's handle over as an integer; the handle
    // is what stays the same.
    // NOLINTNEXTLINE(misc-misplaced-const,performance-no-int-to-ptr)
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(errors)));
    DWORD mode = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        const int length = MultiByteToWideChar(CP_UTF8, 0, line.data(),
                                               static_cast<int>(line.size()), wide,
                                               static_cast<int>(std::size(wide)));
        DWORD written = 0;
        if (length > 0 &&
            WriteConsoleW(handle, wide, static_cast<DWORD>(length), &written, nullptr))
            return;
    }
    write_whole(errors, line);
}
