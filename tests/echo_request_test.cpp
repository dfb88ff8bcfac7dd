#include "prober/echo_request.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using request_bytes = std::array<std::uint8_t, ECHO_REQUEST_SIZE>;

// RFC 1071 done the slow way: big-endian words, carry folded after each add.
std::uint16_t reference_checksum_on_wire(std::span<const std::uint8_t> bytes)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const std::uint32_t high = bytes[i];
        const std::uint32_t low = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        sum += high << 8 | low;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t big_endian_sum(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint16_t>(~reference_checksum_on_wire(bytes));
}

request_bytes request_of(const run_identity& identity, std::uint16_t sequence = 0)
{
    request_bytes request;
    request.fill(0xAA); // every byte must be written
    fill_echo_request(request, identity, sequence);
    return request;
}

TEST(InternetChecksum, KnownVectors)
{
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "vectors are for a little-endian host";
    struct vector_case {
        std::vector<std::uint8_t> bytes;
        std::uint16_t checksum;
    };
    const vector_case cases[] = {
        {{}, 0xFFFF},
        {{0x01}, 0xFFFE},
        {{0x01, 0x02, 0x03}, 0xFDFB},
        {{0xFF, 0xFF}, 0x0000},
        {{0x08, 0x00, 0x00, 0x00}, 0xFFF7},
        {std::vector<std::uint8_t>(200000, 0xFF), 0x0000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(internet_checksum(c.bytes), c.checksum) << "length " << c.bytes.size();
}

TEST(InternetChecksum, StoredNativelyIsRightOnTheWireForEveryLength)
{
    std::mt19937 random(12345);
    std::vector<std::uint8_t> bytes;
    for (std::size_t length = 0; length <= 300; ++length) {
        bytes.push_back(static_cast<std::uint8_t>(random()));
        const std::uint16_t checksum = internet_checksum(std::span(bytes.data(), length));
        std::array<std::uint8_t, 2> stored;
        std::memcpy(stored.data(), &checksum, sizeof checksum);
        const std::uint16_t on_wire = static_cast<std::uint16_t>(stored[0] << 8 | stored[1]);
        EXPECT_EQ(on_wire, reference_checksum_on_wire(std::span(bytes.data(), length)))
            << "length " << length;
    }
}

TEST(EchoRequest, BytesOnLittleEndianHost)
{
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "byte layout is for a little-endian host";
    struct layout_case {
        run_identity identity;
        std::uint16_t sequence;
        std::array<std::uint8_t, 16> start; // header and token
    };
    const layout_case cases[] = {
        {{0x0000, {}}, 0, {0x08, 0x00, 0xF7, 0xFF, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0x2345, {}}, 0, {0x08, 0x00, 0xB2, 0xDC, 0x45, 0x23, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        // The token and the sequence are covered by the checksum.
        {{0x2345, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
         0,
         {0x08, 0x00, 0xA2, 0xC8, 0x45, 0x23, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {{0x2345, {}},
         0x00C7,
         {0x08, 0x00, 0xB2, 0x15, 0x45, 0x23, 0x00, 0xC7, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0x0000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         1,
         {0x08, 0x00, 0xF7, 0xFE, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF}},
    };
    for (const auto& c : cases) {
        const request_bytes request = request_of(c.identity, c.sequence);
        for (std::size_t i = 0; i < c.start.size(); ++i)
            EXPECT_EQ(request[i], c.start[i])
                << "identifier " << c.identity.identifier << " byte " << i;
        for (std::size_t i = c.start.size(); i < request.size(); ++i)
            EXPECT_EQ(request[i], 0) << "identifier " << c.identity.identifier << " byte " << i;
    }
}

TEST(EchoRequest, FinishedRequestSumsToAllOnes)
{
    for (std::uint32_t identifier : {0x0000u, 0x0001u, 0x2345u, 0x8000u, 0xFFFFu})
        for (std::uint16_t sequence : {0, 1, 199, 0xFFFF})
            EXPECT_EQ(big_endian_sum(request_of({static_cast<std::uint16_t>(identifier),
                                                 {9, 8, 7, 6, 5, 4, 3, 0xFF}},
                                                sequence)),
                      0xFFFF)
                << identifier << " sequence " << sequence;
}

TEST(EchoRequest, OwnRequestFoundBehindAnyHeaders)
{
    // What the kernel returns with a transmit stamp: the request as it left,
    // after the link and IPv4 headers.
    const run_identity ours{0x2345, {1, 2, 3, 4, 5, 6, 7, 8}};
    const request_bytes request = request_of(ours, 0x00C7);
    auto behind = [&](std::size_t header_size, std::size_t keep = ECHO_REQUEST_SIZE) {
        // Sized once: g++ 12 takes an insert at the end for a write past it.
        std::vector<std::uint8_t> bytes(header_size + keep, 0x45);
        std::copy_n(request.begin(), keep, bytes.begin() + static_cast<long>(header_size));
        return bytes;
    };
    std::vector<std::uint8_t> reply = behind(34);
    reply[34] = 0;
    // The request's type byte, 8, in the headers before it: a place that
    // starts like a request and is none.
    std::vector<std::uint8_t> false_starts = behind(34);
    false_starts[2] = false_starts[9] = false_starts[33] = ICMP_ECHO_REQUEST_TYPE;
    struct looped_case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        run_identity identity;
        std::optional<std::uint16_t> sequence;
    };
    const looped_case cases[] = {
        {"alone", behind(0), ours, 0x00C7},
        {"behind Ethernet and IPv4", behind(14 + 20), ours, 0x00C7},
        {"behind IPv4 with options", behind(60), ours, 0x00C7},
        {"cut after the token", behind(34, 16), ours, 0x00C7},
        {"cut inside the token", behind(34, 15), ours, std::nullopt},
        {"another run's token", behind(34), {0x2345, {1, 2, 3, 4, 5, 6, 7, 9}}, std::nullopt},
        {"another identifier", behind(34), {0x2346, ours.token}, std::nullopt},
        {"an echo reply", reply, ours, std::nullopt},
        {"behind headers holding its type's byte", false_starts, ours, 0x00C7},
        {"nothing", {}, ours, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sequence_of_own_request(c.bytes, c.identity), c.sequence) << c.name;
}

TEST(EchoRequest, Ipv6RequestCarriesTheSameIdentityAndLeavesTheChecksumToTheKernel)
{
    const run_identity ours{0x2345, {1, 2, 3, 4, 5, 6, 7, 8}};
    request_bytes ipv6{};
    fill_echo6_request(ipv6, ours, 0x00C7);
    const request_bytes ipv4 = request_of(ours, 0x00C7);
    EXPECT_EQ(ipv6[0], ICMP6_ECHO_REQUEST_TYPE);
    EXPECT_EQ(ipv6[1], 0);
    EXPECT_EQ(ipv6[2], 0);
    EXPECT_EQ(ipv6[3], 0);
    EXPECT_TRUE(std::equal(ipv6.begin() + 4, ipv6.end(), ipv4.begin() + 4))
        << "identifier, sequence, token and data differ from the IPv4 request's";

    // Behind Ethernet and IPv6 headers, as the kernel returns it with its
    // transmit stamp; found only when looked for by its own type.
    std::vector<std::uint8_t> looped(14 + 40 + ipv6.size(), 0x60);
    std::copy(ipv6.begin(), ipv6.end(), looped.begin() + 14 + 40);
    EXPECT_EQ(sequence_of_own_request(looped, ours, ICMP6_ECHO_REQUEST_TYPE), 0x00C7);
    EXPECT_EQ(sequence_of_own_request(looped, ours), std::nullopt);
}

TEST(EchoRequest, IdentifierIsTheLowBitsOfTheProcessId)
{
    EXPECT_EQ(echo_identifier(), static_cast<std::uint16_t>(getpid() & 0xFFFF));
}

} // namespace
