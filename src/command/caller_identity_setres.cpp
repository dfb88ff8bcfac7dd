#include "command/privilege.h"

#include <cerrno>

#include <unistd.h>

// setresgid and setresuid set the saved identity too, and a value that one
// of the three identities holds already needs no privilege: the real one
// is the caller's, so the drop holds even where the bounding set lacks
// CAP_SETUID or CAP_SETGID. Without them setuid and setgid would change
// the effective identity alone, and leave root as the saved one to come
// back to.
privilege_drop take_caller_identities()
{
    const gid_t group = getgid();
    const uid_t user = getuid();
    // The group goes first: once the user identity is the caller's, the
    // process may no longer change its group.
    if (setresgid(group, group, group) != 0)
        return {"setgid", errno};
    if (setresuid(user, user, user) != 0)
        return {"setuid", errno};
    gid_t groups[3] = {};
    if (getresgid(&groups[0], &groups[1], &groups[2]) != 0)
        return {"setgid", errno};
    for (const gid_t held : groups)
        if (held != group)
            return {"setgid", EPERM};
    uid_t users[3] = {};
    if (getresuid(&users[0], &users[1], &users[2]) != 0)
        return {"setuid", errno};
    for (const uid_t held : users)
        if (held != user)
            return {"setuid", EPERM};
    return {nullptr, 0};
}
