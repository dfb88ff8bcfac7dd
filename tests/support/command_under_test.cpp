#include "command_under_test.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <elf.h>
#include <sys/stat.h>
#include <sys/xattr.h>

std::string command_path()
{
    const char* other = std::getenv("ECHOSWEEP_UNDER_TEST");
    return other != nullptr && other[0] != '\0' ? other : ECHOSWEEP_PATH;
}

namespace {

// Whether an ELF file of that class names an interpreter.
template <typename header_type, typename segment_type>
bool has_interpreter(std::ifstream& file)
{
    header_type header{};
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header))
        return true;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        segment_type segment{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment))
            return true;
        if (segment.p_type == PT_INTERP)
            return true;
    }
    return false;
}

// The start of the command's ELF header, which both classes share.
struct elf_identity {
    unsigned char ident[EI_NIDENT];
    Elf32_Half type;
    Elf32_Half machine;
};

elf_identity identity_of(std::ifstream& file)
{
    elf_identity identity{};
    file.read(reinterpret_cast<char*>(&identity), sizeof identity);
    return identity;
}

} // namespace

bool command_is_static()
{
    std::ifstream file(command_path(), std::ios::binary);
    const elf_identity identity = identity_of(file);
    if (identity.ident[EI_CLASS] == ELFCLASS32)
        return !has_interpreter<Elf32_Ehdr, Elf32_Phdr>(file);
    return !has_interpreter<Elf64_Ehdr, Elf64_Phdr>(file);
}

bool command_carries_static_glibc()
{
    if (!command_is_static())
        return false;
    std::ifstream file(command_path(), std::ios::binary);
    const std::string contents{std::istreambuf_iterator<char>(file), {}};
    return contents.find("GLIBC_TUNABLES") != std::string::npos;
}

bool command_is_privileged()
{
    const std::string path = command_path();
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && (status.st_mode & (S_ISUID | S_ISGID)) != 0)
        return true;
    return getxattr(path.c_str(), "security.capability", nullptr, 0) >= 0;
}

bool command_is_of_this_machine()
{
    std::ifstream file("/proc/self/exe", std::ios::binary);
    std::ifstream command(command_path(), std::ios::binary);
    const elf_identity own = identity_of(file);
    const elf_identity other = identity_of(command);
    return own.machine == other.machine && own.ident[EI_CLASS] == other.ident[EI_CLASS];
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
