// The sets the command hands capset to make CAP_NET_RAW effective before it
// opens its sockets, from the ones capget gave it; the file capability's
// attribute as the kernel stores it; and what the command names when the
// sockets' open is refused.
#include "command/privilege_linux.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t NET_RAW = 1u << 13;
constexpr std::uint32_t SETUID = 1u << 7;
constexpr std::uint32_t SYSLOG_HIGH = 1u << (34 - 32); // in the second word

// Each set as its two words, the first for capabilities 0 to 31.
struct sets {
    std::uint32_t effective[2];
    std::uint32_t permitted[2];
    std::uint32_t inheritable[2];
};

capability_data as_data(const sets& given)
{
    capability_data data{};
    for (unsigned word = 0; word < 2; ++word)
        data[word] = {given.effective[word], given.permitted[word], given.inheritable[word]};
    return data;
}

std::string shown(const capability_data& data)
{
    std::string text;
    for (const auto& word : data)
        text += "e=" + std::to_string(word.effective) + " p=" + std::to_string(word.permitted) +
                " i=" + std::to_string(word.inheritable) + "; ";
    return text;
}

TEST(RawSocketCapability, RaisedOnlyWherePermittedAndNotEffective)
{
    struct raise_case {
        const char* name;
        sets current;
        std::optional<sets> raised;
    };
    const raise_case cases[] = {
        {"permitted alone, as cap_net_raw=p gives it",
         {{0, 0}, {NET_RAW, 0}, {0, 0}},
         sets{{NET_RAW, 0}, {NET_RAW, 0}, {0, 0}}},
        {"the other capabilities, effective or not, left as they are",
         {{SETUID, SYSLOG_HIGH}, {NET_RAW | SETUID, SYSLOG_HIGH}, {SETUID, SYSLOG_HIGH}},
         sets{{NET_RAW | SETUID, SYSLOG_HIGH},
              {NET_RAW | SETUID, SYSLOG_HIGH},
              {SETUID, SYSLOG_HIGH}}},
        {"effective already, as set-user-ID root starts",
         {{~0u, 0x1FF}, {~0u, 0x1FF}, {0, 0}},
         std::nullopt},
        {"effective already, as a file capability with its effective bit starts",
         {{NET_RAW, 0}, {NET_RAW, 0}, {0, 0}},
         std::nullopt},
        {"nothing at all, as a plain user holds", {{0, 0}, {0, 0}, {0, 0}}, std::nullopt},
        {"inheritable alone, which is not permitted", {{0, 0}, {0, 0}, {NET_RAW, 0}}, std::nullopt},
        {"others permitted, but not this one, as a bounding set without it leaves",
         {{0, 0}, {SETUID, SYSLOG_HIGH}, {0, 0}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<capability_data> raised =
            with_raw_sockets_effective(as_data(c.current));
        ASSERT_EQ(raised.has_value(), c.raised.has_value()) << c.name;
        if (raised) {
            EXPECT_EQ(shown(*raised), shown(as_data(*c.raised))) << c.name;
        }
    }
}

// security.capability as setcap writes it: the word of revision and flags,
// then permitted and inheritable for capabilities 0 to 31, the same for 32
// to 63, and in revision 3 the user namespace's root; little-endian.
std::vector<unsigned char> attribute(std::vector<std::uint32_t> words)
{
    std::vector<unsigned char> bytes;
    for (const std::uint32_t word : words)
        for (unsigned shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<unsigned char>(word >> shift));
    return bytes;
}

constexpr std::uint32_t REVISION_1 = 0x01000000;
constexpr std::uint32_t REVISION_2 = 0x02000000;
constexpr std::uint32_t REVISION_3 = 0x03000000;
constexpr std::uint32_t EFFECTIVE = 0x1;
constexpr std::uint32_t NET_ADMIN = 1u << 12;
constexpr std::uint32_t SECOND_WORD_BIT_13 = 1u << 13; // capability 45, not CAP_NET_RAW

TEST(FileCapabilityAttribute, PermitsRawSocketsOnlyWithNetRawPermitted)
{
    struct attribute_case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool permits;
    };
    const attribute_case cases[] = {
        {"cap_net_raw=p, revision 2", attribute({REVISION_2, NET_RAW, 0, 0, 0}), true},
        {"cap_net_raw=ep, revision 2", attribute({REVISION_2 | EFFECTIVE, NET_RAW, 0, 0, 0}), true},
        {"cap_net_raw,cap_net_admin=p, revision 2",
         attribute({REVISION_2, NET_RAW | NET_ADMIN, 0, 0, 0}), true},
        {"cap_net_raw=p, revision 3, root 0", attribute({REVISION_3, NET_RAW, 0, 0, 0, 0}), true},
        {"cap_net_raw=p, revision 3, root 100000",
         attribute({REVISION_3, NET_RAW, 0, 0, 0, 100000}), true},
        {"cap_net_admin=p alone", attribute({REVISION_2, NET_ADMIN, 0, 0, 0}), false},
        {"cap_net_raw=i, inheritable alone", attribute({REVISION_2, 0, NET_RAW, 0, 0}), false},
        {"the same bit of the second word, another capability",
         attribute({REVISION_2, 0, 0, SECOND_WORD_BIT_13, 0}), false},
        {"revision 1, which no kernel since 2.6.25 writes", attribute({REVISION_1, NET_RAW, 0}),
         false},
        {"revision 2 with revision 3's length", attribute({REVISION_2, NET_RAW, 0, 0, 0, 0}),
         false},
        {"revision 3 with revision 2's length", attribute({REVISION_3, NET_RAW, 0, 0, 0}), false},
        {"a revision still to come", attribute({0x04000000, NET_RAW, 0, 0, 0, 0}), false},
        {"cut short", attribute({REVISION_2, NET_RAW}), false},
        {"no bytes", {}, false},
        {"fewer bytes than a word", {0x00, 0x00, 0x02}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permits_raw_sockets(c.bytes), c.permits) << c.name;
}

TEST(RefusedRawSocket, NamesWhatTookThePrivilegeAway)
{
    using enum privilege_refusal;
    struct refusal_case {
        const char* name;
        privilege_state state;
        privilege_refusal cause;
    };
    // file set-user-ID root, file capability, started as root, bounding set
    // without NET_RAW, no_new_privs, file unread, nosuid mount, SECBIT_NOROOT
    const refusal_case cases[] = {
        {"a plain file started by another user",
         {false, false, false, false, false, false, false, false},
         not_installed},
        {"a plain file under a bounding set without NET_RAW",
         {false, false, false, true, false, false, false, false},
         not_installed},
        {"a plain file under no_new_privs",
         {false, false, false, false, true, false, false, false},
         not_installed},
        {"a plain file under both",
         {false, false, false, true, true, false, false, false},
         not_installed},
        {"set-user-ID root under a bounding set without NET_RAW",
         {true, false, false, true, false, false, false, false},
         bounding_set},
        {"cap_net_raw=p under a bounding set without NET_RAW",
         {false, true, false, true, false, false, false, false},
         bounding_set},
        {"root under a bounding set without NET_RAW",
         {false, false, true, true, false, false, false, false},
         bounding_set},
        {"set-user-ID root under no_new_privs",
         {true, false, false, false, true, false, false, false},
         no_new_privs},
        {"cap_net_raw=p under no_new_privs",
         {false, true, false, false, true, false, false, false},
         no_new_privs},
        {"root under no_new_privs, its own NET_RAW given up before",
         {false, false, true, false, true, false, false, false},
         no_new_privs},
        {"both: the bounding set is found first",
         {true, true, false, true, true, false, false, false},
         bounding_set},
        {"privileged, and nothing that takes it away: something else refused",
         {true, true, true, false, false, false, false, false},
         not_installed},
        {"set-user-ID root, started by root, nothing that takes it away",
         {true, false, true, false, false, false, false, false},
         not_installed},
        {"a file that could not be read, under a bounding set without NET_RAW",
         {false, false, false, true, false, true, false, false},
         bounding_set},
        {"a file that could not be read, under no_new_privs",
         {false, false, false, false, true, true, false, false},
         no_new_privs},
        {"a file that could not be read, under both",
         {false, false, false, true, true, true, false, false},
         bounding_set},
        {"a file that could not be read, nothing that takes it away",
         {false, false, false, false, false, true, false, false},
         not_installed},
        {"set-user-ID root on a nosuid mount",
         {true, false, false, false, false, false, true, false},
         nosuid_mount},
        {"cap_net_raw=p on a nosuid mount",
         {false, true, false, false, false, false, true, false},
         nosuid_mount},
        {"a plain file on a nosuid mount",
         {false, false, false, false, false, false, true, false},
         not_installed},
        {"cap_net_raw=p on a nosuid mount under no_new_privs: no_new_privs first",
         {false, true, false, false, true, false, true, false},
         no_new_privs},
        {"root on a nosuid mount, which leaves root's own privilege",
         {true, false, true, false, false, false, true, false},
         not_installed},
        {"set-user-ID root under SECBIT_NOROOT, root at the start",
         {true, false, true, false, false, false, false, true},
         no_root_privilege},
        {"root under SECBIT_NOROOT",
         {false, false, true, false, false, false, false, true},
         no_root_privilege},
        {"cap_net_raw=p under SECBIT_NOROOT, which leaves a file capability",
         {false, true, false, false, false, false, false, true},
         not_installed},
        {"root on a nosuid mount under SECBIT_NOROOT: root's start, SECBIT_NOROOT named",
         {false, true, true, false, false, false, true, true},
         no_root_privilege},
        {"root under SECBIT_NOROOT and a bounding set without NET_RAW: the bounding set first",
         {false, false, true, true, false, false, false, true},
         bounding_set},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal_cause(c.state), c.cause) << c.name;
}

TEST(RefusedRawSocket, WordsOfEachCause)
{
    struct words_case {
        privilege_state state;
        const char* text;
    };
    const words_case cases[] = {
        {{true, false, false, true, false, false, false, false},
         " cannot open raw sockets: NET_RAW is not in the bounding set"
         " (a container needs --cap-add NET_RAW)"},
        {{false, true, false, false, true, false, false, false},
         " cannot open raw sockets: no_new_privs is set, and the file's privilege is"
         " ignored under it (no-new-privileges, allowPrivilegeEscalation: false)"},
        {{false, true, false, false, false, false, true, false},
         " cannot open raw sockets: the file system is mounted nosuid, and the file's"
         " privilege is ignored on it"},
        {{true, false, true, false, false, false, false, true},
         " cannot open raw sockets: SECBIT_NOROOT is set, and root gains no capability"
         " under it"},
        {{}, " must be installed suid root"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(refused_privilege_text(c.state), c.text);
}

} // namespace
