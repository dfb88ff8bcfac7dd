#include "command_under_test.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <elf.h>

std::string command_path()
{
    const char* other = std::getenv("ECHOSWEEP_UNDER_TEST");
    return other != nullptr && other[0] != '\0' ? other : ECHOSWEEP_PATH;
}

bool command_is_static()
{
    std::ifstream file(command_path(), std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header))
        return false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment))
            return false;
        if (segment.p_type == PT_INTERP)
            return false;
    }
    return true;
}

::testing::AssertionResult is_failure_line(const std::string& text, const std::string& call,
                                           int error)
{
    const std::string own = call + ": " + std::strerror(error) + "\n";
    const char* other = std::getenv("ECHOSWEEP_UNDER_TEST");
    if (text == own)
        return ::testing::AssertionSuccess();
    const bool other_library = other != nullptr && other[0] != '\0';
    const std::string prefix = call + ": ";
    if (other_library && text.rfind(prefix, 0) == 0 && text.size() > prefix.size() + 1 &&
        text.find('\n') == text.size() - 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not \"" << own << "\"";
}
