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

void fill_echo_request(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request,
                       std::uint16_t identifier)
{
    std::fill(request.begin(), request.end(), 0);
    request[0] = ICMP_ECHO_REQUEST_TYPE;
    std::memcpy(&request[ICMP_IDENTIFIER_OFFSET], &identifier, sizeof identifier);
    const std::uint16_t checksum = internet_checksum(request);
    std::memcpy(&request[ICMP_CHECKSUM_OFFSET], &checksum, sizeof checksum);
}

void build_echo_request(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request)
{
    fill_echo_request(request, echo_identifier());
}
