# The layers: src/lib (command table, argument binding, dispatch, handlers,
# setup) sits on top of every module. Only src/lib itself, the desktop shell
# (src/shell_gtk) and src/main.cpp may include its headers; a module below
# that includes one fails this check. The test host (tests/host) and the
# tests that drive commands through the dispatcher are outside src/ and stay
# free to include it.
#
#   cmake -DSOURCE_DIR=<repository> -P lib_includes.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false
     "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.inc")
if(NOT files)
  message(FATAL_ERROR "no source files under ${SOURCE_DIR}/src")
endif()

set(offending "")
foreach(f ${files})
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
  if(rel MATCHES "^src/lib/" OR rel MATCHES "^src/shell_gtk/" OR rel STREQUAL "src/main.cpp")
    continue()
  endif()
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]lib/")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    list(APPEND offending "${rel}: ${line}")
  endforeach()
endforeach()

if(offending)
  list(JOIN offending "\n  " text)
  message(FATAL_ERROR "files below src/lib include its headers:\n  ${text}")
endif()
list(LENGTH files n)
message(STATUS "${n} files checked: no module below src/lib includes it")
