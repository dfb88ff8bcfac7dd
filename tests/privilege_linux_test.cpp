// The sets the command hands capset to make CAP_NET_RAW effective before it
// opens its sockets, from the ones capget gave it.
#include "command/privilege_linux.h"

#include <cstdint>
#include <optional>
#include <string>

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
        {"nothing at all, as a plain user holds",
         {{0, 0}, {0, 0}, {0, 0}},
         std::nullopt},
        {"inheritable alone, which is not permitted",
         {{0, 0}, {0, 0}, {NET_RAW, 0}},
         std::nullopt},
        {"others permitted, but not this one, as a bounding set without it leaves",
         {{0, 0}, {SETUID, SYSLOG_HIGH}, {0, 0}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<capability_data> raised = with_raw_sockets_effective(as_data(c.current));
        ASSERT_EQ(raised.has_value(), c.raised.has_value()) << c.name;
        if (raised) {
            EXPECT_EQ(shown(*raised), shown(as_data(*c.raised))) << c.name;
        }
    }
}

} // namespace
