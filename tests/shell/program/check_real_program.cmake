# The real program carries no loopback address (no fixture start page, no
# 127.0.0.1 page origin, no loopback update server); the loopback test
# program does, which shows the scan finds them.
#   cmake -DPROGRAM=<quorvane> -DLOOPBACK=<quorvane-loopback> -P check_real_program.cmake
foreach(var PROGRAM LOOPBACK)
  if(NOT EXISTS "${${var}}")
    message(FATAL_ERROR "${var} not found: ${${var}}")
  endif()
endforeach()
file(STRINGS "${LOOPBACK}" found REGEX "127\\.0\\.0\\.1")
if(NOT found)
  message(FATAL_ERROR "no 127.0.0.1 text found in ${LOOPBACK}: the scan does not work")
endif()
file(STRINGS "${PROGRAM}" found REGEX "127\\.0\\.0\\.1")
if(found)
  message(FATAL_ERROR "the real program ${PROGRAM} carries loopback addresses:\n${found}")
endif()
message(STATUS "${PROGRAM}: no loopback address")
