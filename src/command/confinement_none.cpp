#include "command/confinement.h"

// No system-call filter here: on systems other than Linux (OpenBSD's
// pledge would be the piece there), and in the sanitizer build, whose
// runtime makes calls of its own (at exit LeakSanitizer clones a thread
// that traces the process) that no narrow filter could allow.
privilege_drop confine(const probe_sockets&)
{
    return {nullptr, 0};
}
