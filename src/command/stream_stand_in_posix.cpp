#include "command/standard_streams.h"

// POSIX does not say what stands in for a closed descriptor of a
// privileged start; the BSDs' kernels open /dev/null for reading and
// writing, which is what the command would have opened itself.
bool stands_in_for_closed(int, int)
{
    return false;
}
