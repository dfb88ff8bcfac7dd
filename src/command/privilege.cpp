#include "command/privilege.h"

privilege_drop give_up_privilege()
{
    const privilege_drop identities = take_caller_identities();
    if (identities.failed_call != nullptr)
        return identities;
    return clear_capabilities();
}
