#include "prober/echo_request.h"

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

request_bytes request_with_identifier(std::uint16_t identifier)
{
    request_bytes request;
    request.fill(0xAA); // every byte must be written
    fill_echo_request(request, identifier);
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
        std::uint16_t identifier;
        std::array<std::uint8_t, 8> header;
    };
    const layout_case cases[] = {
        {0x0000, {0x08, 0x00, 0xF7, 0xFF, 0x00, 0x00, 0x00, 0x00}},
        {0x2345, {0x08, 0x00, 0xB2, 0xDC, 0x45, 0x23, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        const request_bytes request = request_with_identifier(c.identifier);
        for (std::size_t i = 0; i < c.header.size(); ++i)
            EXPECT_EQ(request[i], c.header[i]) << "identifier " << c.identifier << " byte " << i;
        for (std::size_t i = c.header.size(); i < request.size(); ++i)
            EXPECT_EQ(request[i], 0) << "identifier " << c.identifier << " byte " << i;
    }
}

TEST(EchoRequest, FinishedRequestSumsToAllOnes)
{
    for (std::uint32_t identifier : {0x0000u, 0x0001u, 0x2345u, 0x8000u, 0xFFFFu})
        EXPECT_EQ(big_endian_sum(request_with_identifier(static_cast<std::uint16_t>(identifier))),
                  0xFFFF)
            << identifier;
}

TEST(EchoRequest, BuiltWithLowBitsOfProcessId)
{
    request_bytes request;
    build_echo_request(request);
    std::uint16_t identifier;
    std::memcpy(&identifier, &request[ICMP_IDENTIFIER_OFFSET], sizeof identifier);
    EXPECT_EQ(identifier, static_cast<std::uint16_t>(getpid() & 0xFFFF));
    EXPECT_EQ(identifier, echo_identifier());
    EXPECT_EQ(request, request_with_identifier(identifier));
}

} // namespace
