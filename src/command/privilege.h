#pragma once

// The outcome of giving up privilege: the call that failed and its error,
// or no call at all when every step succeeded.
struct privilege_drop {
    const char* failed_call;
    int error;
};

// Sets the group, then the user identity to the caller's real ones.
privilege_drop give_up_privilege();
