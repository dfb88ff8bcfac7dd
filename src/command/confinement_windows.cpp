#include "command/confinement.h"

#include <windows.h>

#include "windows_error.h"

namespace {

using set_policy_call = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

// Windows 8 brought SetProcessMitigationPolicy; before it there is none to
// import, so it is looked up.
set_policy_call set_policy()
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "SetProcessMitigationPolicy")
                                            : nullptr;
    // void (*)() converts to any function type without a warning.
    return reinterpret_cast<set_policy_call>(reinterpret_cast<void (*)()>(found));
}

// Applies one policy. A Windows that does not know it yet says
// ERROR_INVALID_PARAMETER or ERROR_NOT_SUPPORTED, and the run goes on
// without it; any other failure ends the command.
template <typename Policy>
bool applied(set_policy_call set, PROCESS_MITIGATION_POLICY kind, Policy policy, DWORD& error)
{
    if (set(kind, &policy, sizeof policy))
        return true;
    error = GetLastError();
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED;
}

} // namespace

// Once the sockets are open and the privileges gone, the process can
// start no program, make no code, and load no image but the system's:
// what it still needs (the socket and console calls) is all loaded.
privilege_drop confine(const probe_sockets&)
{
    const set_policy_call set = set_policy();
    if (set == nullptr)
        return {nullptr, 0};
    PROCESS_MITIGATION_CHILD_PROCESS_POLICY no_children{};
    no_children.NoChildProcessCreation = 1;
    PROCESS_MITIGATION_DYNAMIC_CODE_POLICY no_dynamic_code{};
    no_dynamic_code.ProhibitDynamicCode = 1;
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY system_images{};
    system_images.NoRemoteImages = 1;
    system_images.NoLowMandatoryLabelImages = 1;
    system_images.PreferSystem32Images = 1;
    PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY no_extensions{};
    no_extensions.DisableExtensionPoints = 1;
    DWORD error = 0;
    if (!applied(set, ProcessChildProcessPolicy, no_children, error) ||
        !applied(set, ProcessDynamicCodePolicy, no_dynamic_code, error) ||
        !applied(set, ProcessImageLoadPolicy, system_images, error) ||
        !applied(set, ProcessExtensionPointDisablePolicy, no_extensions, error))
        return {"SetProcessMitigationPolicy", windows_error(error)};
    return {nullptr, 0};
}
