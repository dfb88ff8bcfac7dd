// What the run makes of a refused send, and the send buffer it asks for.
#include "prober/datagram_io.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "command/target_list.h"

namespace {

TEST(SendErrors, OnlyWantOfRoomAndInterruptionsAreRetried)
{
    struct error_case {
        int error;
        bool retried;
    };
    const error_case cases[] = {
        {ENOBUFS, true},        {ENOMEM, true},  {EAGAIN, true},       {EWOULDBLOCK, true},
        {EINTR, true},          {EACCES, false}, {ENETUNREACH, false}, {EHOSTUNREACH, false},
        {EHOSTDOWN, false},     {EPERM, false},  {EINVAL, false},      {EMSGSIZE, false},
        {EADDRNOTAVAIL, false}, {0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_retried_send_error(c.error), c.retried) << c.error;
}

TEST(SendBuffer, RaisedOnlyWhereAFullListWouldNotBeHeld)
{
    // Linux refuses past twice the size getsockopt reports.
    const int needed = static_cast<int>(MAX_TARGETS * HELD_REQUEST_COST);
    struct buffer_case {
        const char* name;
        int current;
        int asked;
    };
    const buffer_case cases[] = {
        {"Linux's default", 212992, 0},
        {"just large enough", needed / 2, 0},
        {"one byte short", needed / 2 - 1, needed},
        {"an administrator's small default", 4608, needed},
        {"none reported", 0, needed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(send_buffer_to_ask(c.current), c.asked) << c.name;
}

TEST(ReceiveBuffer, RaisedOnlyWhereAFullListsRepliesAndStampsWouldNotWait)
{
    // getsockopt reports what the kernel uses, twice what it was asked for.
    const int needed = static_cast<int>(MAX_TARGETS * 2 * QUEUED_DATAGRAM_COST);
    struct buffer_case {
        const char* name;
        int current;
        int asked;
    };
    const buffer_case cases[] = {
        {"Linux's default, which holds 56 replies beside 200 stamps", 212992, needed / 2},
        {"just large enough", needed, 0},
        {"one byte short", needed - 1, needed / 2},
        {"raised by an administrator", 4194304, 0},
        {"none reported", 0, needed / 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(receive_buffer_to_ask(c.current), c.asked) << c.name;
    // What is asked for, doubled, holds a reply and a stamp of 832 bytes,
    // as Linux charges them, for every entry.
    EXPECT_GE(2 * static_cast<std::size_t>(needed / 2), MAX_TARGETS * 2 * 832);
}

} // namespace
