# The real program carries no loopback address (no fixture start page, no
# 127.0.0.1 page origin, no loopback update server); the loopback test
# program does, which shows the scan finds them. Addresses, not the bare
# host: the update facility names 127.0.0.1 in its rule for test servers,
# a rule the real program never turns on.
#   cmake -DPROGRAM=<quorvane> -DLOOPBACK=<quorvane-loopback> -P check_real_program.cmake
foreach(var PROGRAM LOOPBACK)
  if(NOT EXISTS "${${var}}")
    message(FATAL_ERROR "${var} not found: ${${var}}")
  endif()
endforeach()
file(STRINGS "${LOOPBACK}" found REGEX "https?://127\\.0\\.0\\.1")
if(NOT found)
  message(FATAL_ERROR "no http://127.0.0.1 address found in ${LOOPBACK}: the scan does not work")
endif()
file(STRINGS "${PROGRAM}" found REGEX "https?://127\\.0\\.0\\.1")
if(found)
  message(FATAL_ERROR "the real program ${PROGRAM} carries loopback addresses:\n${found}")
endif()
message(STATUS "${PROGRAM}: no loopback address")
