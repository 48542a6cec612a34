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
  return WriteAllBytes(handle_, expanded_.data(), expanded_.size());
}

bool WriteAllBytes(HANDLE handle, const char* bytes, std::size_t size) {
  while (size > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    DWORD wrote = 0;
    if (!WriteFile(handle, bytes, chunk, &wrote, nullptr) || wrote == 0) return false;
    bytes += wrote;
    size -= wrote;
  }
  return true;
}

}  // namespace varnel
