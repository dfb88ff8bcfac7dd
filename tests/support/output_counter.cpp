#include "output_counter.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int nft_in(const std::string& network_namespace, const std::string& rules)
{
    const std::string command =
        "printf '%s' '" + rules + "' | ip netns exec " + network_namespace + " nft -f -";
    return std::system(command.c_str());
}

namespace {

std::string read_command(const std::string& command)
{
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

} // namespace

output_counter::output_counter(const std::string& name, const std::vector<std::string>& matches)
    : table("esw_count_" + std::to_string(getpid())),
      network_namespace(name)
{
    std::string rules = "add table inet " + table + "\n" + "add chain inet " + table +
                        " out { type filter hook output priority 0; }\n";
    for (const std::string& match : matches)
        rules += "add rule inet " + table + " out " + match + " counter\n";
    in_place = nft_in(network_namespace, rules) == 0;
}

output_counter::~output_counter()
{
    if (in_place)
        nft_in(network_namespace, "delete table inet " + table + "\n");
}

std::vector<long> output_counter::packets() const
{
    std::vector<long> counts;
    const std::string listing =
        read_command("ip netns exec " + network_namespace + " nft list table inet " + table);
    for (std::size_t at = listing.find("counter packets "); at != std::string::npos;
         at = listing.find("counter packets ", at + 1))
        counts.push_back(std::atol(listing.c_str() + at + 16));
    return counts;
}

bool have_nftables()
{
    return std::system("command -v nft >/dev/null") == 0;
}
