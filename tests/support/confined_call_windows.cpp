// Confines itself exactly as the command does once it is set up, then
// tries what the policies forbid, and says what happened, one line each:
//   confined_call.exe
//   confined | not confined: CALL
//   child process: started | refused
//   dynamic code: made | refused
// Run with "child", it is the child it starts, and only exits.
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "command/confinement.h"

namespace {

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
    const privilege_drop confined = confine({-1, -1});
    if (confined.failed_call != nullptr)
        std::printf("not confined: %s\n", confined.failed_call);
    else
        std::printf("confined\n");
    std::printf("child process: %s\n", child_started() ? "started" : "refused");
    std::printf("dynamic code: %s\n", dynamic_code_made() ? "made" : "refused");
    return 0;
}
