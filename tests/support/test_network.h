#pragma once

// The test network that the suite's set-up step built (scripts/testnet),
// and the responder that runs on it.

#include <string>
#include <vector>

#include "child_process.h"

// The namespace of the given role: 'c' client, 'h' hosts, 'r' responder.
std::string test_namespace(char role);

// Runs the test responder in the responder namespace while it lives.
struct responder_process {
    child_process child;

    explicit responder_process(const std::vector<std::string>& flags);
    responder_process(const responder_process&) = delete;
    responder_process& operator=(const responder_process&) = delete;
    ~responder_process();
};

// "prefix.first" up to "prefix.last".
std::vector<std::string> address_range(const std::string& prefix, int first, int last);
