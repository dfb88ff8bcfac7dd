#include "command/privilege.h"

#include <cerrno>

#include <unistd.h>

privilege_drop give_up_privilege()
{
    // The group goes first: once the user identity is the caller's, the
    // process may no longer change its group.
    if (setgid(getgid()) != 0)
        return {"setgid", errno};
    if (setuid(getuid()) != 0)
        return {"setuid", errno};
    return clear_capabilities();
}
