#pragma once

// The outcome of giving up privilege: the call that failed and its error,
// or no call at all when every step succeeded.
struct privilege_drop {
    const char* failed_call;
    int error;
};

// Makes the right to open raw sockets effective where the process holds it
// without its being so: on Linux, CAP_NET_RAW in the permitted set alone,
// as a file capability of cap_net_raw=p gives it. Elsewhere, and where the
// capability is not permitted or the kernel refuses, nothing changes, and
// the sockets' open fails as it would have.
void raise_socket_privilege();

// Sets the group, then the user identity to the caller's real ones, and
// clears every capability the process holds, so that neither a set-user-ID
// root install nor a file-capability install keeps anything past the socket.
privilege_drop give_up_privilege();

// Empties the capability sets, on systems that have them; the identities
// are already the caller's.
privilege_drop clear_capabilities();
