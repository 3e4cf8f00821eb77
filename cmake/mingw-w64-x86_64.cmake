# Cross build for 64-bit Windows with Debian's MinGW-w64 GCC (the posix
# threads variant: the win32 one has no std::thread). The libraries built for
# the target (RE2, libsodium, GoogleTest) and the staged header-only ones are
# found only under ORVIK_WIN_PREFIX, never among the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_orvik_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_orvik_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_orvik_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_orvik_triple}-windres)

if(NOT ORVIK_WIN_PREFIX AND DEFINED ENV{ORVIK_WIN_PREFIX})
  set(ORVIK_WIN_PREFIX "$ENV{ORVIK_WIN_PREFIX}")
endif()
set(ORVIK_WIN_PREFIX "${ORVIK_WIN_PREFIX}" CACHE PATH "Staging prefix of the libraries built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVIK_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_orvik_triple} ${ORVIK_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run the test programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
