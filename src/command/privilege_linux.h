#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include <linux/capability.h>

#include "command/privilege.h"

// The effective, permitted and inheritable sets, as capget and capset take
// them: two words each, the first for capabilities 0 to 31.
using capability_data = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

// The sets to hand capset so that the process may open raw sockets: the
// current ones with CAP_NET_RAW made effective, and nothing else changed.
// None where it is effective already (a set-user-ID root process) or not
// permitted, and so not to be had.
std::optional<capability_data> with_raw_sockets_effective(const capability_data& current);

// Whether a file's security.capability attribute, as the kernel stores it
// (struct vfs_cap_data of revision 2, or 3 with the user namespace's root),
// holds CAP_NET_RAW in its permitted set. False for any other revision or
// length.
bool permits_raw_sockets(std::span<const unsigned char> attribute);

// What took away the right to raw sockets from a process that should have
// had it. Where it should not (a plain file, read as such, started by
// another user than root), or none of the others tells, the install is
// what is missing. A file that could not be read is not taken for a plain
// one: what holds around it is still named.
enum class privilege_refusal {
    not_installed,
    bounding_set,
    no_new_privs,
    nosuid_mount,
    no_root_privilege
};

privilege_refusal refusal_cause(const privilege_state& state);
