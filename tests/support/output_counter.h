#pragma once

// Counts what the client namespace's kernel takes for sending, by nftables
// rules on its output hook, while it lives. A request to an absent
// neighbour passes the hook before the kernel holds it for address
// resolution and drops it, so the counts are what the send calls handed
// over, whether or not anything reached the wire.

#include <string>
#include <vector>

struct output_counter {
    std::string table;
    bool in_place = false;

    // One counter for each match, as nft writes it ("ip daddr 198.18.6.0/24
    // icmp type echo-request").
    output_counter(const std::string& network_namespace, const std::vector<std::string>& matches);
    output_counter(const output_counter&) = delete;
    output_counter& operator=(const output_counter&) = delete;
    ~output_counter();

    // The packets each match counted so far, in the order given.
    std::vector<long> packets() const;

    std::string network_namespace;
};

// Whether nft is there; the tests that need it skip otherwise.
bool have_nftables();

// Runs nft on the rules inside the namespace; its exit status.
int nft_in(const std::string& network_namespace, const std::string& rules);
