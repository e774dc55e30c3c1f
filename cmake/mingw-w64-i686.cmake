# Cross toolchain for the 32-bit Windows build (corvane.dll for 32-bit processes, such as a web
# server's 32-bit application pools, and a 32-bit test page host) with Debian's MinGW-w64
# (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(mingw_prefix i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
