# Cross-compiling for 64-bit Windows (x64) with Debian's MinGW-w64
# (package g++-mingw-w64-x86-64). Programs built here run under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARNEL_MINGW x86_64-w64-mingw32)
set(VARNEL_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
