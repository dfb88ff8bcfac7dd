#include "command/confinement.h"

#include <array>

#include <windows.h>

#include "command/confinement_windows.h"
#include "windows_error.h"

namespace {

using set_policy_call = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
using get_policy_call = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

struct policy_calls {
    set_policy_call set;
    get_policy_call get;
};

// Windows 8 brought the mitigation policies' calls; before it there are
// none to import, so they are looked up.
template <typename Call>
Call kernel_call(const char* name)
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
    // void (*)() converts to any function type without a warning.
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(found));
}

enum measure { JOB, CHILD_PROCESSES, DYNAMIC_CODE, IMAGE_LOAD, EXTENSION_POINTS, INTEGRITY };

std::array<measure_outcome, 6> outcomes{{
    {"job object, one active process", measure_state::not_offered},
    {"ProcessChildProcessPolicy", measure_state::not_offered},
    {"ProcessDynamicCodePolicy", measure_state::not_offered},
    {"ProcessImageLoadPolicy", measure_state::not_offered},
    {"ProcessExtensionPointDisablePolicy", measure_state::not_offered},
    {"Low integrity", measure_state::not_offered},
}};

privilege_drop failure(const char* call)
{
    return {call, windows_error(GetLastError())};
}

// A measure read back and not in force ends the command, under its name.
privilege_drop held(measure which)
{
    if (outcomes[which].state == measure_state::not_in_force)
        return {outcomes[which].name, windows_error(NOT_IN_FORCE_WHEN_READ_BACK)};
    return {nullptr, 0};
}

// Reserved bits set: no policy Windows writes back reads as this.
constexpr DWORD POLICY_MARKER = 0xA5C3'E10F;

// Applies one policy where this Windows knows it (it can read it), then
// reads it back into a buffer holding the marker.
template <typename Policy, typename InForce>
privilege_drop apply(policy_calls calls, PROCESS_MITIGATION_POLICY kind, measure which,
                     Policy wanted, InForce in_force)
{
    Policy read{};
    if (!calls.get(GetCurrentProcess(), kind, &read, sizeof read))
        return {nullptr, 0};
    if (!calls.set(kind, &wanted, sizeof wanted))
        return failure("SetProcessMitigationPolicy");
    read.Flags = POLICY_MARKER;
    if (!calls.get(GetCurrentProcess(), kind, &read, sizeof read))
        return failure("GetProcessMitigationPolicy");
    outcomes[which].state = read.Flags == POLICY_MARKER ? measure_state::unverifiable
                            : in_force(read)            ? measure_state::in_force
                                                        : measure_state::not_in_force;
    return held(which);
}

// Microsoft documents the child-process policy as an attribute given when
// a process is made, and leaves open whether a running one may take it:
// it is tried, and the job below is what holds.
void forbid_child_processes(policy_calls calls)
{
    PROCESS_MITIGATION_CHILD_PROCESS_POLICY policy{};
    policy.NoChildProcessCreation = 1;
    const privilege_drop applied = apply(calls, ProcessChildProcessPolicy, CHILD_PROCESSES, policy,
                                         [](const PROCESS_MITIGATION_CHILD_PROCESS_POLICY& read) {
                                             return read.NoChildProcessCreation != 0;
                                         });
    // Refused, or not read back: the helper says so, and the run goes on.
    if (applied.failed_call != nullptr)
        outcomes[CHILD_PROCESSES].state = measure_state::not_in_force;
}

privilege_drop apply_policies(policy_calls calls)
{
    forbid_child_processes(calls);
    PROCESS_MITIGATION_DYNAMIC_CODE_POLICY no_dynamic_code{};
    no_dynamic_code.ProhibitDynamicCode = 1;
    privilege_drop applied = apply(calls, ProcessDynamicCodePolicy, DYNAMIC_CODE, no_dynamic_code,
                                   [](const PROCESS_MITIGATION_DYNAMIC_CODE_POLICY& read) {
                                       return read.ProhibitDynamicCode != 0;
                                   });
    if (applied.failed_call != nullptr)
        return applied;
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY system_images{};
    system_images.NoRemoteImages = 1;
    system_images.NoLowMandatoryLabelImages = 1;
    system_images.PreferSystem32Images = 1;
    applied = apply(calls, ProcessImageLoadPolicy, IMAGE_LOAD, system_images,
                    [](const PROCESS_MITIGATION_IMAGE_LOAD_POLICY& read) {
                        return read.NoRemoteImages != 0 && read.NoLowMandatoryLabelImages != 0 &&
                               read.PreferSystem32Images != 0;
                    });
    if (applied.failed_call != nullptr)
        return applied;
    PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY no_extensions{};
    no_extensions.DisableExtensionPoints = 1;
    return apply(calls, ProcessExtensionPointDisablePolicy, EXTENSION_POINTS, no_extensions,
                 [](const PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY& read) {
                     return read.DisableExtensionPoints != 0;
                 });
}

// Reserved bits set, and a limit no job is given.
constexpr DWORD JOB_MARKER = 0xA5C3'E10F;

// Just after its limit was set, a job cannot read back with no limit at
// all: a record left as it was, or emptied (as Wine's is), is a call that
// does not read the job.
void read_job_back(HANDLE job)
{
    JOBOBJECT_BASIC_LIMIT_INFORMATION read{};
    read.LimitFlags = JOB_MARKER;
    read.ActiveProcessLimit = JOB_MARKER;
    BOOL inside = FALSE;
    if (!QueryInformationJobObject(job, JobObjectBasicLimitInformation, &read, sizeof read,
                                   nullptr) ||
        !IsProcessInJob(GetCurrentProcess(), job, &inside))
        outcomes[JOB].state = measure_state::not_in_force;
    else if (read.LimitFlags == read.ActiveProcessLimit &&
             (read.LimitFlags == JOB_MARKER || read.LimitFlags == 0))
        outcomes[JOB].state = measure_state::unverifiable;
    else
        outcomes[JOB].state = inside && (read.LimitFlags & JOB_OBJECT_LIMIT_ACTIVE_PROCESS) != 0 &&
                                      read.ActiveProcessLimit == 1
                                  ? measure_state::in_force
                                  : measure_state::not_in_force;
}

// A job that holds one active process, this one, can start no other: what
// guarantees no child processes. Before Windows 8 a process already in a
// job (as some terminals put theirs) cannot join another, and runs on
// without it. The job's handle stays open for the whole run.
privilege_drop join_single_process_job(bool nested_jobs)
{
    // NOLINTNEXTLINE(misc-misplaced-const): the handle is what stays the same
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return failure("CreateJobObject");
    JOBOBJECT_BASIC_LIMIT_INFORMATION limit{};
    limit.LimitFlags = JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limit.ActiveProcessLimit = 1;
    if (!SetInformationJobObject(job, JobObjectBasicLimitInformation, &limit, sizeof limit))
        return failure("SetInformationJobObject");
    if (!AssignProcessToJobObject(job, GetCurrentProcess())) {
        if (GetLastError() == ERROR_ACCESS_DENIED && !nested_jobs)
            return {nullptr, 0};
        return failure("AssignProcessToJobObject");
    }
    read_job_back(job);
    return held(JOB);
}

long token_integrity_level(HANDLE token)
{
    alignas(TOKEN_MANDATORY_LABEL) unsigned char
        buffer[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &length))
        return -1;
    const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    const UCHAR parts = *GetSidSubAuthorityCount(sid);
    return parts == 0 ? -1 : static_cast<long>(*GetSidSubAuthority(sid, parts - 1u));
}

privilege_drop set_low_integrity(HANDLE token)
{
    alignas(SID) unsigned char sid_buffer[SECURITY_MAX_SID_SIZE];
    const PSID low = sid_buffer;
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    if (!InitializeSid(low, &authority, 1))
        return failure("InitializeSid");
    *GetSidSubAuthority(low, 0) = SECURITY_MANDATORY_LOW_RID;
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Sid = low;
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    if (!SetTokenInformation(token, TokenIntegrityLevel, &label,
                             static_cast<DWORD>(sizeof label + GetLengthSid(low))))
        return failure("SetTokenInformation");
    return {nullptr, 0};
}

// Low integrity may write to no object labelled Medium or above: nearly
// every file, key and process. A level read back unchanged is a call that
// did nothing, as Wine's.
privilege_drop lower_integrity(HANDLE token)
{
    const long before = token_integrity_level(token);
    if (before < 0)
        return failure("GetTokenInformation");
    const privilege_drop lowered = set_low_integrity(token);
    if (lowered.failed_call != nullptr)
        return lowered;
    const long after = token_integrity_level(token);
    if (after < 0)
        return failure("GetTokenInformation");
    outcomes[INTEGRITY].state = after <= SECURITY_MANDATORY_LOW_RID ? measure_state::in_force
                                : after == before                   ? measure_state::unverifiable
                                                                    : measure_state::not_in_force;
    return held(INTEGRITY);
}

privilege_drop lower_own_integrity()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &token))
        return failure("OpenProcessToken");
    const privilege_drop lowered = lower_integrity(token);
    CloseHandle(token);
    return lowered;
}

} // namespace

// Once the sockets are open and the privileges gone, the process can
// start no program, make no code, load no image but the system's, and
// write to nothing above Low integrity: what it still needs (the socket
// and console calls, on handles it holds) is all loaded and open. Each
// measure is read back, not taken on the call's word.
privilege_drop confine(const probe_sockets&)
{
    const policy_calls calls{kernel_call<set_policy_call>("SetProcessMitigationPolicy"),
                             kernel_call<get_policy_call>("GetProcessMitigationPolicy")};
    const bool windows_8 = calls.set != nullptr && calls.get != nullptr;
    privilege_drop step = join_single_process_job(windows_8);
    if (step.failed_call == nullptr && windows_8)
        step = apply_policies(calls);
    if (step.failed_call == nullptr)
        step = lower_own_integrity();
    return step;
}

std::span<const measure_outcome> confinement_outcomes()
{
    return outcomes;
}

long integrity_level()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return -1;
    const long level = token_integrity_level(token);
    CloseHandle(token);
    return level;
}
