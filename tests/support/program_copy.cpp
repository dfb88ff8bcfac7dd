#include "program_copy.h"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

program_copy::program_copy(const std::string& source, mode_t mode)
{
    char pattern[] = "/tmp/echosweep-copy-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chmod(pattern, 0755) != 0) {
        std::perror("program copy");
        std::abort();
    }
    directory = pattern;
    program = directory / std::filesystem::path(source).filename();
    std::filesystem::copy_file(source, program);
    // chown clears the set-user-ID bit, so the mode comes after it.
    if (chown(program.c_str(), 0, 0) != 0 || chmod(program.c_str(), mode) != 0) {
        std::perror(program.c_str());
        std::abort();
    }
}

program_copy::~program_copy()
{
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}
