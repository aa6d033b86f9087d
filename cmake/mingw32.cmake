# Cross build of the 32-bit Windows DLL with MinGW-w64; the tests run under Wine.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MP4KIT_MINGW_PREFIX i686-w64-mingw32)

# The posix thread model gives the C++ runtime std::mutex and friends,
# which GoogleTest uses.
find_program(CMAKE_C_COMPILER NAMES ${MP4KIT_MINGW_PREFIX}-gcc-posix ${MP4KIT_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${MP4KIT_MINGW_PREFIX}-g++-posix ${MP4KIT_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${MP4KIT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MP4KIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MP4KIT_WINE NAMES wine)
if(MP4KIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${MP4KIT_WINE})
endif()
