#include "command/privilege.h"

#include <cerrno>

#include <unistd.h>

// POSIX's own calls, for a system without setresuid: setregid and setreuid
// given the real identity twice change the real one (to itself), so the
// saved one follows the effective one, which needs no privilege either.
// The saved identity cannot be read back here; that the effective one can
// no longer go back to the one the process started with shows it gone.
privilege_drop take_caller_identities()
{
    const gid_t group = getgid();
    const gid_t started_group = getegid();
    const uid_t user = getuid();
    const uid_t started_user = geteuid();
    // The group goes first: once the user identity is the caller's, the
    // process may no longer change its group.
    if (setregid(group, group) != 0)
        return {"setgid", errno};
    if (setreuid(user, user) != 0)
        return {"setuid", errno};
    if (getgid() != group || getegid() != group)
        return {"setgid", EPERM};
    if (getuid() != user || geteuid() != user)
        return {"setuid", EPERM};
    // Root may take any identity again: there is nothing to try for it.
    if (user == 0)
        return {nullptr, 0};
    if (started_user != user && seteuid(started_user) == 0)
        return {"setuid", EPERM};
    if (started_group != group && setegid(started_group) == 0)
        return {"setgid", EPERM};
    return {nullptr, 0};
}
