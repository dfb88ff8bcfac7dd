#include "prober/echo_request.h"

#include <algorithm>
#include <cstring>

std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes)
{
    // Wide and unsigned, so that no length can overflow the sum.
    std::uint64_t sum = 0;
    std::size_t i = 0;
    // Four bytes at a time: 2^16 is 1 in the sum's arithmetic, modulo
    // 2^16 - 1, so a 32-bit word adds as its two halves do.
    for (; i + 3 < bytes.size(); i += 4) {
        std::uint32_t word;
        std::memcpy(&word, &bytes[i], sizeof word);
        sum += word;
    }
    for (; i + 1 < bytes.size(); i += 2) {
        std::uint16_t word;
        std::memcpy(&word, &bytes[i], sizeof word);
        sum += word;
    }
    if (i < bytes.size()) {
        const std::uint8_t last[2] = {bytes[i], 0};
        std::uint16_t word;
        std::memcpy(&word, last, sizeof word);
        sum += word;
    }
    while (sum >> 16 != 0)
        sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<std::uint16_t>(~sum);
}

namespace {

// Everything but the checksum, which is left zero.
void fill_request_of_type(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request, std::uint8_t type,
                          const run_identity& identity, std::uint16_t sequence)
{
    std::fill(request.begin(), request.end(), 0);
    request[0] = type;
    std::memcpy(&request[ICMP_IDENTIFIER_OFFSET], &identity.identifier, sizeof identity.identifier);
    request[ICMP_SEQUENCE_OFFSET] = static_cast<std::uint8_t>(sequence >> 8);
    request[ICMP_SEQUENCE_OFFSET + 1] = static_cast<std::uint8_t>(sequence & 0xFF);
    std::copy(identity.token.begin(), identity.token.end(), request.begin() + TOKEN_OFFSET);
}

} // namespace

void fill_echo6_request(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request,
                        const run_identity& identity, std::uint16_t sequence)
{
    fill_request_of_type(request, ICMP6_ECHO_REQUEST_TYPE, identity, sequence);
}

void fill_echo_request(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request,
                       const run_identity& identity, std::uint16_t sequence)
{
    fill_request_of_type(request, ICMP_ECHO_REQUEST_TYPE, identity, sequence);
    const std::uint16_t checksum = internet_checksum(request);
    std::memcpy(&request[ICMP_CHECKSUM_OFFSET], &checksum, sizeof checksum);
}

bool carries_identity(std::span<const std::uint8_t> icmp, const run_identity& identity)
{
    if (std::memcmp(&icmp[ICMP_IDENTIFIER_OFFSET], &identity.identifier,
                    sizeof identity.identifier) != 0)
        return false;
    return icmp.size() < TOKEN_OFFSET + TOKEN_SIZE ||
           std::equal(identity.token.begin(), identity.token.end(), icmp.begin() + TOKEN_OFFSET);
}

std::uint16_t sequence_in(std::span<const std::uint8_t> icmp)
{
    return static_cast<std::uint16_t>(icmp[ICMP_SEQUENCE_OFFSET] << 8 |
                                      icmp[ICMP_SEQUENCE_OFFSET + 1]);
}

std::optional<std::uint16_t> own_request_sequence(std::span<const std::uint8_t> icmp,
                                                  const run_identity& identity,
                                                  std::uint8_t request_type)
{
    if (icmp.size() < ICMP_HEADER_SIZE || icmp[0] != request_type || icmp[1] != 0 ||
        !carries_identity(icmp, identity))
        return std::nullopt;
    return sequence_in(icmp);
}

std::optional<std::uint16_t> sequence_of_own_request(std::span<const std::uint8_t> bytes,
                                                     const run_identity& identity,
                                                     std::uint8_t request_type)
{
    // Each place that can hold a whole request, token included.
    if (bytes.size() < TOKEN_OFFSET + TOKEN_SIZE)
        return std::nullopt;
    const std::size_t places = bytes.size() - (TOKEN_OFFSET + TOKEN_SIZE) + 1;
    for (std::size_t at = 0; at < places; ++at) {
        // Most places fail on their first byte, the type.
        const void* type = std::memchr(&bytes[at], request_type, places - at);
        if (type == nullptr)
            break;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(type) - bytes.data());
        if (const auto sequence = own_request_sequence(bytes.subspan(at), identity, request_type))
            return sequence;
    }
    return std::nullopt;
}
