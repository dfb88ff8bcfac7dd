#include "command/privilege.h"

// Without Linux's capabilities the identities are all the privilege there is.
privilege_drop clear_capabilities()
{
    return {nullptr, 0};
}

// Privilege here is the effective user identity, in force from the start.
void raise_socket_privilege() {}
