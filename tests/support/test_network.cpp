#include "test_network.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <sys/wait.h>

std::string test_namespace(char role)
{
    std::ifstream file(TESTNET_NAME_FILE);
    std::string name;
    std::getline(file, name);
    if (name.empty()) {
        std::fprintf(stderr, "no test network: %s is missing\n", TESTNET_NAME_FILE);
        std::abort();
    }
    return name + "-" + role;
}

responder_process::responder_process(const std::vector<std::string>& flags)
{
    spawn_options options;
    options.program = RESPONDER_PATH;
    options.arguments = {"responder"};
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

std::vector<std::string> address_range(const std::string& prefix, int first, int last)
{
    std::vector<std::string> addresses;
    for (int i = first; i <= last; ++i)
        addresses.push_back(prefix + "." + std::to_string(i));
    return addresses;
}
