// Confines itself exactly as the command does once it is set up, on a
// socket of its own, then makes one call, allowed or not:
//   confined_call allowed|getppid|write-to-socket|other-option
// It writes "confined" first; a call the filter forbids ends it with SIGSYS.
#include <cstring>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "command/confinement.h"

int main(int argc, char** argv)
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (argc != 2 || socket < 0 || confine({socket, -1}).failed_call != nullptr)
        return 2;
    constexpr std::string_view confined = "confined\n";
    if (write(STDOUT_FILENO, confined.data(), confined.size()) < 0)
        return 3;
    const std::string_view call = argv[1];
    int size = 1 << 16;
    if (call == "getppid")
        return getppid() > 0 ? 0 : 4;
    if (call == "write-to-socket")
        return write(socket, "x", 1) < 0 ? 4 : 0;
    if (call == "other-option")
        return setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0 ? 4 : 0;
    return call == "allowed" ? 0 : 2;
}
