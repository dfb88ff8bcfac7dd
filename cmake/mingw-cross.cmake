# Cross-compiles a static Windows executable with Debian's mingw-w64 g++
# (its win32 thread model: the command starts no thread), as
# scripts/cross-build asks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER "${CROSS_TRIPLE}-g++-win32")
set(CMAKE_RC_COMPILER "${CROSS_TRIPLE}-windres")
set(CMAKE_AR "/usr/bin/${CROSS_TRIPLE}-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "/usr/bin/${CROSS_TRIPLE}-ranlib" CACHE FILEPATH "")
set(CMAKE_OBJCOPY "/usr/bin/${CROSS_TRIPLE}-objcopy" CACHE FILEPATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_ROOT_PATH "/usr/${CROSS_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
