// Standard output of a Windows console program.
#ifndef VARNEL_PLATFORM_STDOUT_WIN32_H_
#define VARNEL_PLATFORM_STDOUT_WIN32_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/windows-win32.h"

namespace varnel {

/// Hands all `size` bytes to `handle`, in as many WriteFile calls as it
/// takes. False when a write fails or writes nothing.
bool WriteAllBytes(HANDLE handle, const char* bytes, std::size_t size);

/// Writes to a handle the way a text-mode stream does: every line feed goes
/// out as carriage return and line feed, every other byte unchanged, all of
/// one text in one WriteFile.
class Win32StdoutSink {
 public:
  explicit Win32StdoutSink(HANDLE handle) : handle_(handle) {}

  /// False when the handle is missing or the system refused the write.
  bool Write(std::string_view bytes);

 private:
  HANDLE handle_;
  std::string expanded_;  // kept between writes to spare an allocation each
};

}  // namespace varnel

#endif  // VARNEL_PLATFORM_STDOUT_WIN32_H_
