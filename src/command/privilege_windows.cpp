#include "command/privilege.h"

#include <array>

#include <windows.h>

#include "prober/socket_calls.h"
#include "windows_error.h"

namespace {

privilege_drop failure(const char* call)
{
    return {call, windows_error(GetLastError())};
}

// Every privilege the token holds, each marked to be removed: far more
// room than the 36 privileges Windows has.
alignas(TOKEN_PRIVILEGES) std::array<unsigned char, 4096> privileges_buffer;

privilege_drop remove_every_privilege(HANDLE token)
{
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenPrivileges, privileges_buffer.data(),
                             static_cast<DWORD>(privileges_buffer.size()), &length))
        return failure("GetTokenInformation");
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(privileges_buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
        privileges->Privileges[i].Attributes = SE_PRIVILEGE_REMOVED;
    // Success with ERROR_NOT_ALL_ASSIGNED is a removal that did not happen.
    if (!AdjustTokenPrivileges(token, FALSE, privileges, 0, nullptr, nullptr) ||
        GetLastError() != ERROR_SUCCESS)
        return failure("AdjustTokenPrivileges");
    return {nullptr, 0};
}

} // namespace

// Windows has no identity to change back to: an elevated process's right
// to raw sockets comes with its token, whose privileges are removed for
// good (a removed one cannot be enabled again). The token still names the
// administrators' group.
privilege_drop give_up_privilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token))
        return failure("OpenProcessToken");
    const privilege_drop dropped = remove_every_privilege(token);
    CloseHandle(token);
    return dropped;
}

privilege_drop clear_capabilities()
{
    return {nullptr, 0};
}

// An elevated token may open raw sockets as it is.
void raise_socket_privilege() {}

// The token's elevation is all the privilege there is: nothing else to tell.
privilege_state read_privilege_state()
{
    return {};
}

const char* refused_privilege_text(const privilege_state&)
{
    return missing_privilege_text();
}
