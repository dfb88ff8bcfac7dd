#include "command/standard_streams.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "command/stream_stand_in_linux.h"

namespace {

constexpr unsigned MEMORY_DEVICES = 1;
constexpr unsigned NULL_DEVICE = 3;
constexpr unsigned FULL_DEVICE = 7;

} // namespace

bool may_stand_in(int number, int access_mode)
{
    return access_mode == O_RDWR || access_mode == (number == 0 ? O_WRONLY : O_RDONLY);
}

bool is_closed_stand_in(const standard_descriptor& descriptor)
{
    if (!descriptor.character_device || descriptor.major != MEMORY_DEVICES ||
        !may_stand_in(descriptor.number, descriptor.access_mode))
        return false;
    // musl's, on any of the three.
    if (descriptor.access_mode == O_RDWR)
        return descriptor.minor == NULL_DEVICE;
    // glibc's: each open the way its stream is never used, so that a
    // program that uses it anyway fails.
    return descriptor.minor == (descriptor.number == 0 ? FULL_DEVICE : NULL_DEVICE);
}

// The auxiliary vector is in memory already: a plain start makes no call,
// nor one whose descriptors are open as no stand-in is, as pipes are.
bool stands_in_for_closed(int descriptor, int flags)
{
    const int access_mode = flags & O_ACCMODE;
    if (getauxval(AT_SECURE) == 0 || !may_stand_in(descriptor, access_mode))
        return false;
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return false;
    return is_closed_stand_in({descriptor, access_mode, S_ISCHR(status.st_mode),
                               major(status.st_rdev), minor(status.st_rdev)});
}
