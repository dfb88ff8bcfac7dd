# Runs at install time, after the command is in place: the set-user-ID bit
# is worth something only on a file owned by root.
set(installed "${ECHOSWEEP_INSTALLED}")
execute_process(COMMAND id -u OUTPUT_VARIABLE installer OUTPUT_STRIP_TRAILING_WHITESPACE)
set(setuid_root OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                WORLD_READ WORLD_EXECUTE SETUID)
if(installer STREQUAL "0")
  # chown clears the set-user-ID bit, so the mode comes after it. Group 0
  # is wheel on macOS and the BSDs: the numbers name the same owner there.
  execute_process(COMMAND chown 0:0 "${installed}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "chown 0:0 ${installed} failed")
  endif()
  file(CHMOD "${installed}" PERMISSIONS ${setuid_root})
elseif(NOT "$ENV{DESTDIR}" STREQUAL "")
  # A staging tree for a package: the package gives the file to root.
  file(CHMOD "${installed}" PERMISSIONS ${setuid_root})
else()
  file(CHMOD "${installed}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  message(WARNING "${installed} is not set-user-ID root: that needs an install as root. "
                  "Run the install as root, or as root give the file the capability: "
                  "setcap cap_net_raw=p ${installed}")
endif()
