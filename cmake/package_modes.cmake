# Runs in CPack's staging tree before the package is made: the package
# ships the command mode 0755, and its postinst gives it its capability.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/echosweep")
list(FILTER staged INCLUDE REGEX "/bin/echosweep$")
if(NOT staged)
  message(FATAL_ERROR "no staged command under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS staged)
  file(CHMOD "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
