# Cross-compiling for 32-bit Windows (x86) with Debian's MinGW-w64
# (package g++-mingw-w64-i686). Programs built here run under Debian's
# wine32 (the i386 architecture).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VARNEL_MINGW i686-w64-mingw32)
set(VARNEL_WINE /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
