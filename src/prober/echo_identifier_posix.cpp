#include "prober/echo_request.h"

#include <unistd.h>

// The process id differs between the runs of one system at any moment;
// the token tells apart those of twin containers.
std::uint16_t echo_identifier()
{
    return static_cast<std::uint16_t>(getpid());
}
