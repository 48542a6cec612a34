// varnel-sim on Windows. The command line is taken as the system's UTF-16
// text (wmain) and carried as generalized UTF-8, so that a folder whose name
// the ANSI code page cannot spell still reaches the file calls, which go
// through the monitor's own SystemPath and the wide functions.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "platform/path_encoding-win32.h"
#include "platform/stdout-win32.h"
#include "sim/run_sim.h"
#include "sim/system.h"

namespace varnel::sim {

namespace {

// A file handle that is closed when it goes out of scope.
class Win32NewFile final : public NewFile {
 public:
  explicit Win32NewFile(HANDLE handle) : handle_(handle) {}
  ~Win32NewFile() override { Close(); }
  Win32NewFile(const Win32NewFile&) = delete;
  Win32NewFile& operator=(const Win32NewFile&) = delete;

  bool Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
      DWORD wrote = 0;
      if (!WriteFile(handle_, bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
      bytes.remove_prefix(wrote);
    }
    return true;
  }
  bool Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<NewFile> CreateNewFile(const std::string& path, bool share_read) {
  const HANDLE file = CreateFileW(SystemPath(path, kArgumentEncoding).c_str(), GENERIC_WRITE,
                                  share_read ? FILE_SHARE_READ : 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32NewFile>(file);
}

bool HasSharingModes() { return true; }

bool MakeDirectory(const std::string& path) {
  return CreateDirectoryW(SystemPath(path, kArgumentEncoding).c_str(), nullptr) != 0;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  const HANDLE file = CreateFileW(SystemPath(path, kArgumentEncoding).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  content.clear();
  char buffer[1 << 16];
  bool read = true;
  for (;;) {
    DWORD got = 0;
    read = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0;
    if (!read || got == 0) break;
    content.append(buffer, got);
  }
  CloseHandle(file);
  return read;
}

void Pause(double seconds) { Sleep(static_cast<DWORD>(std::llround(seconds * 1000))); }

PathSyntax ArgumentSyntax() { return DosSyntax(kArgumentEncoding); }

// GetModuleFileName gives varnel.exe the path it was started by: nothing to
// follow.
std::string RealFile(const std::string& path) { return path; }

std::string DetailText(const std::string& argument) {
  // What the C runtime's narrow command line gave before: the ANSI code
  // page, look-alikes and default characters included.
  const std::wstring wide = WidePath(argument, kArgumentEncoding);
  if (wide.empty() || wide.size() > INT_MAX / 4) return std::string();
  const int length = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

void WriteOut(std::string_view text) {
  Win32StdoutSink(GetStdHandle(STD_OUTPUT_HANDLE)).Write(text);
}
void WriteError(std::string_view text) {
  Win32StdoutSink(GetStdHandle(STD_ERROR_HANDLE)).Write(text);
}

}  // namespace varnel::sim

int wmain(int argc, wchar_t** argv) {
  return varnel::sim::RunSim(varnel::Wtf8Arguments(argc, argv));
}
