// A LAN as a user's is: 199 absent neighbours, then a live host. Every
// request must be handed to the kernel, though none to an absent host
// reaches the wire: the send calls, as strace sees them, account for it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench.h"
#include "test_network.h"

namespace {

struct lan_sweep {
    double handed = 0;       // requests the send calls took
    double last_send_ms = 0; // the last of them, after the first
    bool live_reported = false;
};

// Requests a send call took, from its strace line: a sendmmsg's count, or
// one for a sendmsg or sendto of a whole request.
double requests_taken(const std::string& line)
{
    const std::size_t result = line.rfind(" = ");
    if (result == std::string::npos)
        return 0;
    const long value = std::atol(line.c_str() + result + 3);
    if (line.find("sendmmsg(") != std::string::npos)
        return value > 0 ? static_cast<double>(value) : 0;
    return value == 64 ? 1 : 0;
}

lan_sweep sweep_lan(const std::vector<std::string>& list, const std::string& live)
{
    const std::string trace = output_directory + "/lan-strace";
    spawn_options options;
    options.program = STRACE_PATH;
    options.arguments = {"strace",
                         "-f",
                         "-ttt",
                         "-e",
                         "trace=sendmmsg,sendmsg,sendto",
                         "-o",
                         trace,
                         command_under_bench()};
    options.network_namespace = test_namespace('c');
    std::string input;
    for (const auto& address : list)
        input += address + "\n";
    child_process sweep = spawn_process(options);
    const process_result result = finish_process(sweep, input, 20);
    lan_sweep figures;
    figures.live_reported = result.output.find("\n" + live + " ") != std::string::npos;
    std::ifstream in(trace);
    std::string line;
    double first = -1, last = 0;
    while (std::getline(in, line)) {
        const double taken = requests_taken(line);
        if (taken == 0)
            continue;
        std::istringstream fields(line);
        long pid;
        double at;
        fields >> pid >> at;
        if (first < 0)
            first = at;
        last = at;
        figures.handed += taken;
    }
    figures.last_send_ms = first < 0 ? 0 : (last - first) * 1000;
    std::remove(trace.c_str());
    return figures;
}

} // namespace

void lan_absent_neighbours(int runs)
{
    struct lan_family {
        const char* name;
        std::vector<std::string> absent;
        std::string live;
    };
    const lan_family families[] = {
        {"IPv4", address_range("198.18.6", 10, 208), "198.18.6.2"},
        {"IPv6", ipv6_address_range("fd00:18:7::", 0x10, 0xD6), "fd00:18:7::2"},
    };
    for (const auto& family : families) {
        std::vector<double> handed, last, reported;
        std::vector<std::string> list = family.absent;
        list.push_back(family.live);
        for (int run = 0; run < runs; ++run) {
            const lan_sweep s = sweep_lan(list, family.live);
            handed.push_back(s.handed);
            last.push_back(s.last_send_ms);
            reported.push_back(s.live_reported ? 1 : 0);
        }
        const std::string row = std::string("LAN, 199 absent + 1 live, ") + family.name + ": ";
        const summary h = summarize(handed);
        add_row(row + "requests handed to the kernel", "of 200", h, "strace -f -ttt", "200",
                h.min >= 200);
        add_row(row + "last send after the first", "ms", summarize(last), "strace -f -ttt", "", -1);
        const summary r = summarize(reported);
        add_row(row + "live host reported", "share", r, "printed lines", "1", r.min >= 1);
    }
}
