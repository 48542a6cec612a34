#include "platform/stdout-win32.h"

#include <algorithm>

namespace varnel {

bool Win32StdoutSink::Write(std::string_view bytes) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return false;
  expanded_.clear();
  for (const char byte : bytes) {
    if (byte == '\n') expanded_ += '\r';
    expanded_ += byte;
  }
  const char* next = expanded_.data();
  std::size_t left = expanded_.size();
  while (left > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1U << 30));
    DWORD wrote = 0;
    if (!WriteFile(handle_, next, chunk, &wrote, nullptr) || wrote == 0) return false;
    next += wrote;
    left -= wrote;
  }
  return true;
}

}  // namespace varnel
