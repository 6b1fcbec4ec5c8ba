# Cross build with mingw-w64. TOLVANE_ARCH picks the target: i686 is what ships (and what the tests run,
# under 32-bit Wine); x86_64 builds the same sources for a developer's quick look under wine64.
#
# The win32 thread model, not posix: the posix compilers link winpthreads statically into every module, and
# winpthreads imports functions that Windows 2000 and XP lack, so the loader would refuse the module there.
set(TOLVANE_ARCH "i686" CACHE STRING "i686 (shipped) or x86_64")
set_property(CACHE TOLVANE_ARCH PROPERTY STRINGS i686 x86_64)
if(NOT TOLVANE_ARCH MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "TOLVANE_ARCH must be i686 or x86_64, not '${TOLVANE_ARCH}'")
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TOLVANE_ARCH})
set(_triple ${TOLVANE_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-win32)
set(CMAKE_CXX_COMPILER ${_triple}-g++-win32)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_DLLTOOL ${_triple}-dlltool CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${_triple}-objdump CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${_triple}-objcopy CACHE FILEPATH "")
set(CMAKE_STRIP ${_triple}-strip CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(TOLVANE_ARCH STREQUAL "x86_64")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
endif()
