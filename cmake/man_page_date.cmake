# The man page's date, as YYYY-MM-DD in UTC, taken from the sources and
# never from the clock, so that two builds of one tree write the same
# page: SOURCE_DATE_EPOCH where the builder sets it (scripts/release sets
# it to the last commit's time, dpkg-buildpackage to the changelog's
# date); else the last commit's time, in a git checkout; else, as in a
# tree unpacked from a tarball, the date of debian/changelog's latest
# entry. Sets ECHOSWEEP_MAN_DATE.
function(echosweep_epoch_date epoch result)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP date "%Y-%m-%d" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(${result} "${date}" PARENT_SCOPE)
endfunction()

set(ECHOSWEEP_MAN_DATE "")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  echosweep_epoch_date("$ENV{SOURCE_DATE_EPOCH}" ECHOSWEEP_MAN_DATE)
elseif(EXISTS "${PROJECT_SOURCE_DIR}/.git")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE commit_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(git_status EQUAL 0 AND commit_epoch MATCHES "^[0-9]+$")
      echosweep_epoch_date("${commit_epoch}" ECHOSWEEP_MAN_DATE)
    endif()
  endif()
endif()
if(ECHOSWEEP_MAN_DATE STREQUAL "")
  # The trailer of the latest entry: " -- NAME <MAIL>  Fri, 25 Dec 2026 12:00:00 +0000".
  file(STRINGS "${PROJECT_SOURCE_DIR}/debian/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
  if(trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day "${CMAKE_MATCH_1}")
    set(year "${CMAKE_MATCH_3}")
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months "${CMAKE_MATCH_2}" month)
    math(EXPR month "${month} + 1")
    if(month LESS 10)
      set(month "0${month}")
    endif()
    if(day LESS 10)
      set(day "0${day}")
    endif()
    set(ECHOSWEEP_MAN_DATE "${year}-${month}-${day}")
  else()
    message(FATAL_ERROR "No date for the man page: no SOURCE_DATE_EPOCH, git history or "
                        "debian/changelog entry")
  endif()
endif()
