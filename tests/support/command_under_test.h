#pragma once

// The command the end-to-end tests run: the one this build made, or
// another build of it named by ECHOSWEEP_UNDER_TEST (the musl executable,
// say), so that one suite checks every build that runs here.

#include <string>

#include <gtest/gtest.h>

std::string command_path();

// True when the command has no program interpreter: a static executable,
// which no dynamic loader starts and no preloaded library reaches.
bool command_is_static();

// True when the command is a static executable with glibc linked in, told
// by the name of glibc's tunables, which it reads at every start.
bool command_carries_static_glibc();

// True when the command is set-user-ID or holds a file capability, as an
// installed one does, which debuggers and valgrind refuse to run.
bool command_is_privileged();

// Whether the command is built for the tests' own architecture. The tests'
// seccomp filters know that one alone: a 32-bit command on a 64-bit
// machine makes calls they do not match.
bool command_is_of_this_machine();

// The one line the command writes when a call fails with this error:
// "call: reason". Another build's C library words the reason its own way
// (musl: "Address in use"), so for it only the call and the form are held
// to, and the reason must be there.
::testing::AssertionResult is_failure_line(const std::string& text, const std::string& call,
                                           int error);
