#include "prober/echo_request.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes)
{
    // Wide and unsigned, so that no length can overflow the sum.
    std::uint64_t sum = 0;
    std::size_t i = 0;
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

std::uint16_t echo_identifier()
{
    return static_cast<std::uint16_t>(getpid());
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

std::optional<std::uint16_t> sequence_of_own_request(std::span<const std::uint8_t> bytes,
                                                     const run_identity& identity,
                                                     std::uint8_t request_type)
{
    std::uint8_t identifier[2];
    std::memcpy(identifier, &identity.identifier, sizeof identifier);
    for (std::size_t at = 0; at + TOKEN_OFFSET + TOKEN_SIZE <= bytes.size(); ++at) {
        const std::span<const std::uint8_t> icmp = bytes.subspan(at);
        if (icmp[0] != request_type || icmp[1] != 0 ||
            icmp[ICMP_IDENTIFIER_OFFSET] != identifier[0] ||
            icmp[ICMP_IDENTIFIER_OFFSET + 1] != identifier[1] ||
            !std::equal(identity.token.begin(), identity.token.end(), icmp.begin() + TOKEN_OFFSET))
            continue;
        return static_cast<std::uint16_t>(icmp[ICMP_SEQUENCE_OFFSET] << 8 |
                                          icmp[ICMP_SEQUENCE_OFFSET + 1]);
    }
    return std::nullopt;
}
