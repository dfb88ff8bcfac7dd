# Cross-compiles a static Linux executable against musl with Zig's C++
# compiler (libc++ in place of libstdc++), through the wrappers that
# scripts/cross-build writes into ZIG_WRAPPERS.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${ZIG_ARCH}")
set(CMAKE_CXX_COMPILER "${ZIG_WRAPPERS}/c++")
set(CMAKE_AR "${ZIG_WRAPPERS}/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${ZIG_WRAPPERS}/ranlib" CACHE FILEPATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
