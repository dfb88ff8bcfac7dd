// Preloaded into the command: once the dynamic loader is done with its own
// descriptors, no new descriptor can be opened.
#include <sys/resource.h>

__attribute__((constructor)) static void leave_no_descriptor()
{
    const rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
}
