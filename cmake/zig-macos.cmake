# Cross-compiles for macOS with Zig's C++ compiler, through the wrappers
# that scripts/cross-build writes into ZIG_WRAPPERS, for Zig's target
# ZIG_TARGET.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR "${ZIG_ARCH}")
set(CMAKE_CXX_COMPILER "${ZIG_WRAPPERS}/c++")
# Given as --target= on every line, the checks' too; CMake then
# identifies the compiler by compiling alone, without a link.
set(CMAKE_CXX_COMPILER_TARGET "${ZIG_TARGET}")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG_TARGET)
set(CMAKE_AR "${ZIG_WRAPPERS}/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${ZIG_WRAPPERS}/ranlib" CACHE FILEPATH "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
# Zig builds compiler-rt from source for each optimisation it is asked
# for, and libc++ with it unless told otherwise. Every link here, each
# check's too, is optimised as the command's is, so it is built once for
# the target. The command takes libc++'s headers alone (no exceptions,
# heap or streams), so nothing of its library is linked: a use of one of
# its compiled functions fails the link, naming the symbol.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib++")
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
