// <windows.h> as every Win32 file of the program includes it: without the
// rarely used parts, and without the min and max macros that would break
// std::min and std::max.
#ifndef VARNEL_PLATFORM_WINDOWS_WIN32_H_
#define VARNEL_PLATFORM_WINDOWS_WIN32_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif  // VARNEL_PLATFORM_WINDOWS_WIN32_H_
