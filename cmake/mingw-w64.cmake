# Shared part of the MinGW-w64 toolchain files: set VARNEL_MINGW (the target
# triplet) and VARNEL_WINE (the Wine loader that runs its programs) first.
#
# The -win32 thread-model compilers: the program has one thread and takes no
# locks, so the winpthreads runtime of the -posix compilers would only bring
# imports that Windows XP lacks (GetTickCount64) and thread calls that virus
# scanners dislike.
# VARNEL_MINGW_THREADS=posix picks the -posix compilers instead, for the
# unit tests alone (GoogleTest needs std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT VARNEL_MINGW_THREADS)
  set(VARNEL_MINGW_THREADS win32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNEL_MINGW_THREADS)
set(CMAKE_C_COMPILER ${VARNEL_MINGW}-gcc-${VARNEL_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${VARNEL_MINGW}-g++-${VARNEL_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${VARNEL_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARNEL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ and GCC runtimes go into the executable, so it needs no MinGW DLL,
# only the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs the Windows executables through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNEL_WINE})
