// The platform on Windows. The run's paths are narrow bytes in the
// encoding chosen for its executable's path (see path_encoding-win32.h);
// every file call turns them back into the system's wide text and uses the
// wide function, so that no conversion of the system's own can lead it to
// another file.
#include <algorithm>

#include "platform/path_encoding-win32.h"
#include "platform/platform.h"
#include "platform/stdout-win32.h"

namespace varnel {

namespace {

class Win32InputFile : public InputFile {
 public:
  explicit Win32InputFile(HANDLE handle) : handle_(handle) {}
  ~Win32InputFile() override { CloseHandle(handle_); }
  Win32InputFile(const Win32InputFile&) = delete;
  Win32InputFile& operator=(const Win32InputFile&) = delete;

  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (!ReadFile(handle_, buffer, want, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
  }

 private:
  HANDLE handle_;
};

class Win32Platform : public Platform {
 public:
  Win32Platform() : stdout_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    const std::wstring path = OwnExecutablePath();
    encoding_ = ChoosePathEncoding(path, GetACP());
    executable_path_ = NarrowPath(path, encoding_);
  }

  std::string ExecutablePath() override { return executable_path_; }

  PathSyntax Syntax() override { return DosSyntax(encoding_); }

  bool IsNonDirectory(const std::string& path) override {
    // The path holds no wildcard, so the search finds the entry of exactly
    // that name or nothing. No file is opened. The entry's last-write time
    // is not checked against the DOS date range (1980 to 2107): a marker is
    // created at the time of sending, so the check could only ever turn a
    // file with a damaged time stamp into an absent marker.
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(SystemPath(path, encoding_).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  void RemoveFile(const std::string& path) override {
    DeleteFileW(SystemPath(path, encoding_).c_str());
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override {
    const HANDLE handle = CreateFileW(SystemPath(path, encoding_).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto file = std::make_unique<Win32InputFile>(handle);
    // Only a file on disk is read: a pipe or device could hold the run.
    if (GetFileType(handle) != FILE_TYPE_DISK) return nullptr;
    return file;
  }

  void SleepOneSecond() override { Sleep(1000); }

  bool WriteStdout(std::string_view bytes) override { return stdout_.Write(bytes); }

 private:
  Win32StdoutSink stdout_;
  PathEncoding encoding_;
  std::string executable_path_;  // in encoding_
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace varnel
