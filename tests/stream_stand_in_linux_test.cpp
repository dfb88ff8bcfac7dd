// What the C library of a privileged start leaves on a closed standard
// descriptor, told from what a caller may really have given the command.
#include "command/stream_stand_in_linux.h"

#include <fcntl.h>

#include <gtest/gtest.h>

namespace {

TEST(ClosedStandIn, OnlyTheCLibrarysFillingsStandForClosed)
{
    struct stand_in_case {
        const char* name;
        standard_descriptor descriptor;
        bool stands_in;
    };
    // number, access mode, character device, major, minor
    const stand_in_case cases[] = {
        {"glibc's input: /dev/full for writing only", {0, O_WRONLY, true, 1, 7}, true},
        {"glibc's output: /dev/null for reading only", {1, O_RDONLY, true, 1, 3}, true},
        {"glibc's errors: /dev/null for reading only", {2, O_RDONLY, true, 1, 3}, true},
        {"musl's input: /dev/null for both", {0, O_RDWR, true, 1, 3}, true},
        {"musl's output: /dev/null for both", {1, O_RDWR, true, 1, 3}, true},
        {"musl's errors: /dev/null for both", {2, O_RDWR, true, 1, 3}, true},
        {"input from /dev/null, as </dev/null gives it", {0, O_RDONLY, true, 1, 3}, false},
        {"output to /dev/null, as >/dev/null gives it", {1, O_WRONLY, true, 1, 3}, false},
        {"errors to /dev/null, as 2>/dev/null gives it", {2, O_WRONLY, true, 1, 3}, false},
        {"output to /dev/full, as >/dev/full gives it", {1, O_WRONLY, true, 1, 7}, false},
        {"errors to /dev/full", {2, O_WRONLY, true, 1, 7}, false},
        {"input /dev/full for reading", {0, O_RDONLY, true, 1, 7}, false},
        {"input /dev/full for both", {0, O_RDWR, true, 1, 7}, false},
        {"output /dev/full for reading only", {1, O_RDONLY, true, 1, 7}, false},
        {"input /dev/null for writing only", {0, O_WRONLY, true, 1, 3}, false},
        {"input /dev/zero for writing only", {0, O_WRONLY, true, 1, 5}, false},
        {"output /dev/zero for reading only", {1, O_RDONLY, true, 1, 5}, false},
        {"a terminal, for both", {0, O_RDWR, true, 136, 3}, false},
        {"a terminal's output, for reading only", {1, O_RDONLY, true, 136, 3}, false},
        {"a block device 1:3, a RAM disk", {1, O_RDONLY, false, 1, 3}, false},
        {"a file whose numbers read 1:7, input for writing only",
         {0, O_WRONLY, false, 1, 7},
         false},
        {"a file whose numbers read 1:3, for both", {1, O_RDWR, false, 1, 3}, false},
        {"another major's minor 3", {1, O_RDONLY, true, 4, 3}, false},
        {"another major's minor 7", {0, O_WRONLY, true, 7, 7}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_closed_stand_in(c.descriptor), c.stands_in) << c.name;
}

} // namespace
