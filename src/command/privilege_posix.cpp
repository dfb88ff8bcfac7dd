#include "command/privilege.h"

#include "prober/socket_calls.h"

// Without Linux's capabilities the identities are all the privilege there is.
privilege_drop clear_capabilities()
{
    return {nullptr, 0};
}

// Privilege here is the effective user identity, in force from the start.
void raise_socket_privilege() {}

// Nothing here tells what took a privilege away.
privilege_state read_privilege_state()
{
    return {};
}

const char* refused_privilege_text(const privilege_state&)
{
    return missing_privilege_text();
}
