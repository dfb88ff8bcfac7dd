# Cross-compiles a static Linux executable against musl with Zig's C++
# compiler, through the wrappers that scripts/cross-build writes into
# ZIG_WRAPPERS, for Zig's target ZIG_TARGET.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${ZIG_ARCH}")
set(CMAKE_CXX_COMPILER "${ZIG_WRAPPERS}/c++")
# Given as --target= on every line, the checks' too; CMake then
# identifies the compiler by compiling alone, without a link.
set(CMAKE_CXX_COMPILER_TARGET "${ZIG_TARGET}")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG_TARGET)
set(CMAKE_AR "${ZIG_WRAPPERS}/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${ZIG_WRAPPERS}/ranlib" CACHE FILEPATH "")
# Zig builds musl and compiler-rt from source for each kind of link it is
# asked for, optimised or not, PIE or not, and libc++ with them unless
# told otherwise. Every link here, each check's too, is made as the
# command's is, optimised and a static PIE, so they are built once for
# the target. The command takes libc++'s headers alone (no exceptions,
# heap or streams), so nothing of its library is linked: a use of one of
# its compiled functions fails the link, naming the symbol.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -pie -nostdlib++")
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
# Every executable here is a PIE, so the link that is not one is never
# made; checking for it would build musl a second time, not PIC.
set(CMAKE_CXX_LINK_NO_PIE_SUPPORTED YES)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
