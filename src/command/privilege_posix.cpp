#include "command/privilege.h"

// Without Linux's capabilities the identities are all the privilege there is.
privilege_drop clear_capabilities()
{
    return {nullptr, 0};
}
