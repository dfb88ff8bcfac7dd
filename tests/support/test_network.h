#pragma once

// The test network that the suite's set-up step built (scripts/testnet),
// and the responder that runs on it.

#include <string>
#include <vector>

#include "child_process.h"

// The name scripts/testnet gave the network, or "" where it built none.
std::string test_network_name();

// The namespace of the given role: 'c' client, 'h' hosts, 'r' responder.
std::string test_namespace(char role);

enum class responder_family { ipv4, ipv6 };

// Runs the test responder of that family in the responder namespace while
// it lives.
struct responder_process {
    child_process child;

    explicit responder_process(const std::vector<std::string>& flags,
                               responder_family family = responder_family::ipv4);
    responder_process(const responder_process&) = delete;
    responder_process& operator=(const responder_process&) = delete;
    ~responder_process();
};

// Of a responder started with --report-late: how late the latest of its
// next count replies left, in microseconds. A round trip it reports is
// bounded by the delay the host was told plus this, since the host is
// woken late on a busy machine.
unsigned long latest_reply_microseconds(responder_process& responder, std::size_t count);

// Another program on the client or a responder host that floods it with
// ICMP while it lives (tests/support/flood.cpp). Its last line, once it has
// stopped, gives the packets and their rate.
struct flood_process {
    child_process child;

    flood_process(char role, const std::vector<std::string>& arguments);
    flood_process(const flood_process&) = delete;
    flood_process& operator=(const flood_process&) = delete;
    ~flood_process();

    // Waits until it stops by itself; returns its packets per second.
    double finish();
};

// "prefix.first" up to "prefix.last".
std::vector<std::string> address_range(const std::string& prefix, int first, int last);

// "prefix" followed by first up to last in hexadecimal, as "fd00:18:1::a".
std::vector<std::string> ipv6_address_range(const std::string& prefix, int first, int last);

// count answering hosts of 198.19.0.0/16 from the first-th on, enough for
// sweeps beside each other with lists of their own.
std::vector<std::string> wide_address_range(int first, int count);
