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

// Sets every group identity, then every user identity (real, effective
// and saved) to the caller's real ones, and reads them back: one left at
// another value fails the drop with EPERM, under the call that should
// have set it (setgid or setuid).
privilege_drop take_caller_identities();

// Empties the capability sets, on systems that have them; the identities
// are already the caller's.
privilege_drop clear_capabilities();

// Where the right to raw sockets should have come from, and what in the
// process's surroundings can take it away, read when a socket was refused
// and before privilege is given up (the effective identity is part of it):
// on Linux from the running file itself (its open file, never a path that
// another user could swap), the mount it lies on, the identities, the
// bounding set, no_new_privs and the secure bits. Elsewhere, and where a
// read fails, the fields stay false; file_unread tells that the file's
// own privilege is unknown, not absent.
struct privilege_state {
    bool file_setuid_root;       // the running file is set-user-ID and owned by root
    bool file_net_raw;           // its file capability permits CAP_NET_RAW
    bool started_as_root;        // the real or effective user was root at the start
    bool bounding_lacks_net_raw; // CAP_NET_RAW is outside the bounding set
    bool no_new_privs;           // no exec may gain privilege
    bool file_unread;            // the running file's privilege could not be read
    bool mount_nosuid;           // the file lies on a file system mounted nosuid
    bool root_gains_nothing;     // SECBIT_NOROOT: root and set-user-ID root get no capability
};

privilege_state read_privilege_state();

// What follows the command's name when the system refused it a raw socket
// with EPERM: what took the privilege away, where it should have had it
// and Linux tells; missing_privilege_text() otherwise.
const char* refused_privilege_text(const privilege_state& state);
