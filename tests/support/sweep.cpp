#include "sweep.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const std::string PROMPT = "IP addresses (separated by newlines):";

} // namespace

spawn_options command_options(const std::string& program, const std::string& network_namespace)
{
    spawn_options options;
    options.program = program;
    options.arguments = {"echosweep"};
    options.network_namespace = network_namespace;
    return options;
}

std::string as_input(const std::vector<std::string>& targets)
{
    std::string input;
    for (const auto& target : targets)
        input += target + "\n";
    return input;
}

std::vector<std::string> sorted(std::vector<std::string> addresses)
{
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

sweep parse_sweep(process_result process)
{
    sweep result{std::move(process), {}, {}};
    const auto& lines = result.process.lines;
    EXPECT_FALSE(result.process.timed_out);
    EXPECT_EQ(result.process.status, 0);
    EXPECT_EQ(result.process.errors, "");
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2)
        return result;
    EXPECT_EQ(lines.front().text, PROMPT);
    EXPECT_EQ(lines.back().text, "");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        char address[80];
        unsigned long microseconds = 0;
        char rest = 0;
        const int fields =
            std::sscanf(lines[i].text.c_str(), "%79s %lu%c", address, &microseconds, &rest);
        EXPECT_EQ(fields, 2) << "result line \"" << lines[i].text << "\"";
        EXPECT_LT(microseconds, 3'000'000u) << lines[i].text;
        result.times[address].push_back(microseconds);
        result.order.emplace_back(address);
    }
    return result;
}

sweep run_sweep(const std::vector<std::string>& targets, const spawn_options& options)
{
    return parse_sweep(run_process(options, as_input(targets), SWEEP_TIMEOUT));
}

twin_result run_twins(const std::vector<std::string>& targets, const spawn_options& command)
{
    spawn_options options = command;
    options.program = "/usr/bin/unshare";
    options.arguments = {"unshare", "--pid", "--fork", "--kill-child", command.program};
    const std::string input = as_input(targets);
    child_process first = spawn_process(options);
    send_input(first, input);
    usleep(500'000);
    child_process second = spawn_process(options);
    send_input(second, input);
    twin_result result{parse_sweep(finish_process(first, "", SWEEP_TIMEOUT)),
                       parse_sweep(finish_process(second, "", SWEEP_TIMEOUT))};
    return result;
}
