# The protections distributions give a set-user-ID program, each one only
# where the compiler and linker take it.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

# A compiler that only warns of a flag it ignores does not have it.
set(CMAKE_REQUIRED_FLAGS "-Werror")
set(ECHOSWEEP_HARDENING_FLAGS -fstack-protector-strong -fstack-clash-protection -fcf-protection)
# Windows probes every large frame itself (__chkstk), and mingw-w64's g++ 12
# fails on its own unwind tables with the clash protection's probes.
if(WIN32)
  list(REMOVE_ITEM ECHOSWEEP_HARDENING_FLAGS -fstack-clash-protection)
endif()
foreach(flag ${ECHOSWEEP_HARDENING_FLAGS})
  string(MAKE_C_IDENTIFIER "ECHOSWEEP_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()
# The release objects carry their debug information, which the release
# archives take apart from the program, and in it each unit's compile
# flags, from which the release test reads every unit's protections. The
# source folder is named "." in it, so it is the same wherever the tree is.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  foreach(flag -g -grecord-gcc-switches "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.")
    string(REGEX REPLACE "=.*" "" supported "${flag}")
    string(MAKE_C_IDENTIFIER "ECHOSWEEP_HAS${supported}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
      add_compile_options(${flag})
    endif()
  endforeach()
endif()
# mingw-w64's stack protector and fortified functions live in libssp, which
# the driver links only when the flag is given at the link too.
if(WIN32 AND ECHOSWEEP_HAS_fstack_protector_strong)
  add_link_options(-fstack-protector-strong)
endif()

# Level 3 checks sizes known only at run time; it needs the compiler's
# __builtin_dynamic_object_size.
set(CMAKE_REQUIRED_FLAGS "-O2 -Werror")
check_cxx_source_compiles("
  #include <cstddef>
  int main(int argc, char**) { char b[8]; return static_cast<int>(__builtin_dynamic_object_size(b + argc, 0)); }"
  ECHOSWEEP_HAS_FORTIFY_3)
unset(CMAKE_REQUIRED_FLAGS)
if(ECHOSWEEP_HAS_FORTIFY_3)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
else()
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()

# The release command of a native glibc build links as a static PIE: it
# starts without the dynamic loader, and keeps its random load address.
# Checked before CMAKE_POSITION_INDEPENDENT_CODE, which would add -pie to
# the check's link after -static-pie and so make an ordinary dynamic PIE.
set(ECHOSWEEP_STATIC_PIE OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND NOT CMAKE_CROSSCOMPILING AND NOT ECHOSWEEP_PORTABLE
   AND NOT ECHOSWEEP_SANITIZE AND NOT ECHOSWEEP_FUZZ)
  set(CMAKE_REQUIRED_FLAGS "-fPIE -Werror")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-static-pie")
  check_cxx_source_compiles("
    #include <cstdio>
    #ifndef __GLIBC__
    #error not glibc
    #endif
    int main() { return std::puts(\"\") < 0; }"
    ECHOSWEEP_HAS_STATIC_PIE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(ECHOSWEEP_STATIC_PIE ${ECHOSWEEP_HAS_STATIC_PIE})
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)

set(CMAKE_REQUIRED_FLAGS "-Werror")
check_linker_flag(CXX "LINKER:-z,relro,-z,now" ECHOSWEEP_HAS_RELRO_NOW)
unset(CMAKE_REQUIRED_FLAGS)
if(ECHOSWEEP_HAS_RELRO_NOW)
  add_link_options("LINKER:-z,relro,-z,now")
endif()
