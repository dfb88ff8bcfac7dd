#pragma once

// A copy of a built program in a fresh directory that every user can
// reach, for what runs as another user: the build tree may lie in a
// private folder. Removed with its directory when the copy goes.

#include <filesystem>
#include <string>

#include <sys/types.h>

struct program_copy {
    std::filesystem::path directory;
    std::filesystem::path program;

    // The copy is owned by root and has the given mode.
    program_copy(const std::string& source, mode_t mode);
    program_copy(const program_copy&) = delete;
    program_copy& operator=(const program_copy&) = delete;
    ~program_copy();
};
