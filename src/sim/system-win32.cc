// varnel-sim on Windows. The command line is taken as the system's UTF-16
// text (wmain) and carried as generalized UTF-8, so that a folder whose name
// the ANSI code page cannot spell still reaches the file calls, which go
// through the monitor's own SystemPath and the wide functions.
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/path_encoding-win32.h"
#include "platform/wtf8.h"
#include "sim/run_sim.h"
#include "sim/system.h"

namespace varnel::sim {

namespace {

constexpr PathEncoding kUtf8{CP_UTF8};

// A file handle that is closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes the handle now; false if closing failed.
  bool Close() {
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

}  // namespace

bool WriteWholeFile(const std::string& path, std::string_view content) {
  Handle file(CreateFileW(SystemPath(path, kUtf8).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  while (!content.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1U << 30));
    DWORD wrote = 0;
    if (!WriteFile(file.get(), content.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
    content.remove_prefix(wrote);
  }
  return file.Close();
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  Handle file(CreateFileW(SystemPath(path, kUtf8).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  content.clear();
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    content.append(buffer, got);
  }
}

std::string JoinPath(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

std::string DetailText(const std::string& argument) {
  // What the C runtime's narrow command line gave before: the ANSI code
  // page, look-alikes and default characters included.
  const std::wstring wide = WidePath(argument, kUtf8);
  if (wide.empty() || wide.size() > INT_MAX / 4) return std::string();
  const int length = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace varnel::sim

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view arg(argv[i]);
    args.push_back(varnel::Utf16ToWtf8(std::u16string(arg.begin(), arg.end())));
  }
  return varnel::sim::RunSim(args);
}
