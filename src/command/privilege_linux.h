#pragma once

#include <array>
#include <optional>

#include <linux/capability.h>

// The effective, permitted and inheritable sets, as capget and capset take
// them: two words each, the first for capabilities 0 to 31.
using capability_data = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

// The sets to hand capset so that the process may open raw sockets: the
// current ones with CAP_NET_RAW made effective, and nothing else changed.
// None where it is effective already (a set-user-ID root process) or not
// permitted, and so not to be had.
std::optional<capability_data> with_raw_sockets_effective(const capability_data& current);
