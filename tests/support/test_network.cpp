#include "test_network.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <sys/wait.h>

// The build tree's file, or the one a run beside others was given.
static const char* name_file()
{
    const char* given = std::getenv("ECHOSWEEP_TESTNET_NAME_FILE");
    return given != nullptr && *given != '\0' ? given : TESTNET_NAME_FILE;
}

std::string test_network_name()
{
    std::ifstream file(name_file());
    std::string name;
    std::getline(file, name);
    return name;
}

std::string test_namespace(char role)
{
    const std::string name = test_network_name();
    if (name.empty()) {
        std::fprintf(stderr, "no test network: %s is missing\n", name_file());
        std::abort();
    }
    return name + "-" + role;
}

responder_process::responder_process(const std::vector<std::string>& flags, responder_family family)
{
    const bool ipv6 = family == responder_family::ipv6;
    spawn_options options;
    options.program = ipv6 ? RESPONDER6_PATH : RESPONDER_PATH;
    options.arguments = {ipv6 ? "responder6" : "responder"};
    options.arguments.insert(options.arguments.end(), flags.begin(), flags.end());
    options.network_namespace = test_namespace('r');
    child = spawn_process(options);
    if (read_output_line(child, 5) != "ready") {
        std::fprintf(stderr, "responder did not start\n");
        std::abort();
    }
}

responder_process::~responder_process()
{
    kill(child.pid, SIGKILL);
    finish_process(child, "", 5);
}

unsigned long latest_reply_microseconds(responder_process& responder, std::size_t count)
{
    const auto reported = [&responder] {
        std::vector<long> lateness;
        long late = 0;
        for (const auto& line : responder.child.lines)
            if (std::sscanf(line.text.c_str(), "late %ld", &late) == 1)
                lateness.push_back(late);
        return lateness;
    };
    while (reported().size() < count && read_output_line(responder.child, 5)) {
    }
    const std::vector<long> lateness = reported();
    if (lateness.size() < count) {
        std::fprintf(stderr, "responder reported %zu of %zu replies\n", lateness.size(), count);
        std::abort();
    }
    return static_cast<unsigned long>(
        std::max(0L, *std::max_element(lateness.begin(), lateness.end())));
}

flood_process::flood_process(char role, const std::vector<std::string>& arguments)
{
    spawn_options options;
    options.program = FLOOD_PATH;
    options.arguments = {"flood"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.network_namespace = test_namespace(role);
    child = spawn_process(options);
    if (read_output_line(child, 5) != "ready") {
        std::fprintf(stderr, "flood did not start\n");
        std::abort();
    }
}

flood_process::~flood_process()
{
    if (child.pid < 0)
        return;
    kill(child.pid, SIGKILL);
    finish_process(child, "", 5);
}

double flood_process::finish()
{
    const process_result result = finish_process(child, "", 40);
    child.pid = -1;
    double rate = 0;
    const std::size_t at = result.output.rfind("per-second ");
    if (at != std::string::npos)
        rate = std::atof(result.output.c_str() + at + 11);
    return rate;
}

std::vector<std::string> address_range(const std::string& prefix, int first, int last)
{
    std::vector<std::string> addresses;
    for (int i = first; i <= last; ++i)
        addresses.push_back(prefix + "." + std::to_string(i));
    return addresses;
}

std::vector<std::string> ipv6_address_range(const std::string& prefix, int first, int last)
{
    std::vector<std::string> addresses;
    for (int i = first; i <= last; ++i) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%x", static_cast<unsigned>(i));
        addresses.push_back(prefix + suffix);
    }
    return addresses;
}

std::vector<std::string> wide_address_range(int first, int count)
{
    std::vector<std::string> addresses;
    for (int i = first; i < first + count; ++i)
        addresses.push_back("198.19." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    return addresses;
}
