// Gives up privilege and confines itself exactly as the command does,
// then says what each measure came to when read back, tries what they
// forbid, and says what happened, one line each:
//   confined_call.exe
//   privileges left: N | privileges not removed: CALL
//   confined | not confined: CALL: REASON
//   MEASURE: in force | not in force | unverifiable | not offered   (one line each)
//   integrity level: 0xRID
//   child process: started | refused
//   dynamic code: made | refused
// Run with "child", it is the child it starts, and only exits.
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "command/confinement.h"
#include "command/confinement_windows.h"
#include "command/privilege.h"
#include "prober/socket_calls.h"

namespace {

// How many privileges the process token still holds; -1 where it cannot
// be read.
long privileges_left()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return -1;
    alignas(TOKEN_PRIVILEGES) unsigned char buffer[4096];
    DWORD length = 0;
    const bool read = GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &length);
    CloseHandle(token);
    return read ? static_cast<long>(reinterpret_cast<TOKEN_PRIVILEGES*>(buffer)->PrivilegeCount)
                : -1;
}

const char* state_text(measure_state state)
{
    switch (state) {
    case measure_state::in_force:
        return "in force";
    case measure_state::not_in_force:
        return "not in force";
    case measure_state::unverifiable:
        return "unverifiable";
    case measure_state::not_offered:
        break;
    }
    return "not offered";
}

bool child_started()
{
    char path[MAX_PATH];
    if (GetModuleFileNameA(nullptr, path, sizeof path) == 0)
        return false;
    char command[MAX_PATH + 16];
    std::snprintf(command, sizeof command, "\"%s\" child", path);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(path, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child))
        return false;
    WaitForSingleObject(child.hProcess, 10'000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return true;
}

// Memory that is written, then made executable: what a code generator does.
bool dynamic_code_made()
{
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (page == nullptr)
        return false;
    DWORD old = 0;
    const bool made = VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old) != 0;
    VirtualFree(page, 0, MEM_RELEASE);
    return made;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "child") == 0)
        return 0;
    const privilege_drop dropped = give_up_privilege();
    if (dropped.failed_call != nullptr)
        std::printf("privileges not removed: %s\n", dropped.failed_call);
    else
        std::printf("privileges left: %ld\n", privileges_left());
    const privilege_drop confined = confine({-1, -1});
    if (confined.failed_call != nullptr)
        std::printf("not confined: %s: %s\n", confined.failed_call, error_text(confined.error));
    else
        std::printf("confined\n");
    for (const measure_outcome& outcome : confinement_outcomes())
        std::printf("%s: %s\n", outcome.name, state_text(outcome.state));
    std::printf("integrity level: 0x%lx\n", integrity_level());
    std::printf("child process: %s\n", child_started() ? "started" : "refused");
    std::printf("dynamic code: %s\n", dynamic_code_made() ? "made" : "refused");
    return 0;
}
