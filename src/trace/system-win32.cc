// varnel-trace on Windows. The command line is taken as the system's
// UTF-16 text (wmain) and carried as generalized UTF-8, and every file call
// goes through the monitor's own SystemPath and the wide functions, so that
// any folder the monitor can stand in can be traced.
#include <string>
#include <vector>

#include "platform/path_encoding-win32.h"
#include "platform/path_form.h"
#include "platform/stdout-win32.h"
#include "trace/run_trace.h"
#include "trace/system.h"

namespace varnel::trace {

namespace {

// The event that asks the trace to stop. A console control handler runs on
// a thread of the system's and is given no context, so it finds the event
// by this name, which only this process uses.
std::wstring StopEventName() {
  return L"varnel-trace-stop-" + std::to_wstring(GetCurrentProcessId());
}

BOOL WINAPI OnControl(DWORD type) {
  const HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName().c_str());
  if (stop == nullptr) return FALSE;
  SetEvent(stop);
  CloseHandle(stop);
  // After a close, log-off or shut-down event the process ends as soon as
  // the handler returns: give the summary time to be written. See
  // https://learn.microsoft.com/windows/console/handlerroutine
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) Sleep(2000);
  return TRUE;
}

// The full path of `path` in the form the wide calls take: a change
// notification wants a full path, where the other calls take a relative one.
std::wstring FullPath(const std::string& path) {
  const std::wstring system = SystemPath(path, kArgumentEncoding);
  const std::u16string units(system.begin(), system.end());
  if (IsFullyQualified(units)) return system;
  const DWORD size = GetFullPathNameW(system.c_str(), 0, nullptr, nullptr);
  if (size == 0) return system;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(system.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return system;
  full.resize(length);
  return full;
}

class Win32System : public System {
 public:
  Win32System()
      : out_(GetStdHandle(STD_OUTPUT_HANDLE)),
        err_(GetStdHandle(STD_ERROR_HANDLE)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, StopEventName().c_str())) {
    QueryPerformanceFrequency(&frequency_);
    SetConsoleCtrlHandler(OnControl, TRUE);
  }
  ~Win32System() override {
    SetConsoleCtrlHandler(OnControl, FALSE);
    if (change_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change_);
    if (stop_ != nullptr) CloseHandle(stop_);
  }
  Win32System(const Win32System&) = delete;
  Win32System& operator=(const Win32System&) = delete;

  PathSyntax Syntax() override { return DosSyntax(kArgumentEncoding); }

  std::string CheckFolder(const std::string& folder) override {
    const DWORD attributes = GetFileAttributesW(SystemPath(folder, kArgumentEncoding).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? "it does not exist"
                 : "it cannot be read (error " + std::to_string(error) + ")";
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "it is not a folder";
    WIN32_FIND_DATAW entry;
    const HANDLE listing =
        FindFirstFileW(SystemPath(folder + "\\*", kArgumentEncoding).c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) {
      return "it cannot be read (error " + std::to_string(GetLastError()) + ")";
    }
    FindClose(listing);
    return std::string();
  }

  bool WatchFolder(const std::string& folder) override {
    // A change of size is told only once the system writes it out, which
    // may be late; the trace therefore looks at the interval during a run.
    // See
    // https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-findfirstchangenotificationw
    change_ = FindFirstChangeNotificationW(
        FullPath(folder).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
            FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES);
    return change_ != INVALID_HANDLE_VALUE;
  }

  Entry Look(const std::string& path) override {
    // The file's own attributes rather than a directory search: the search
    // reports the size that the folder's entry holds, which NTFS brings up
    // to date late for a file still open for writing.
    Entry entry;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(SystemPath(path, kArgumentEncoding).c_str(), GetFileExInfoStandard,
                              &data)) {
      return entry;
    }
    entry.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Entry::Kind::kDirectory
                                                                         : Entry::Kind::kFile;
    entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.stamp = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    return entry;
  }

  Access TryOpen(const std::string& path) override {
    // Shares deletion too, which the monitor's own open does not: while this
    // handle is open for its instant, the monitor can still delete the file.
    const HANDLE file = CreateFileW(SystemPath(path, kArgumentEncoding).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return Access::kReadable;
    }
    switch (GetLastError()) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return Access::kHeld;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return Access::kUntried;
      default:
        return Access::kDenied;
    }
  }

  std::int64_t Now() override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::int64_t ticks = counter.QuadPart;
    const std::int64_t per_second = frequency_.QuadPart;
    return ticks / per_second * 1000 + ticks % per_second * 1000 / per_second;
  }

  std::string LocalTime() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    auto two = [](unsigned value) { return std::to_string(100 + value).substr(1); };
    return std::to_string(now.wYear) + "-" + two(now.wMonth) + "-" + two(now.wDay) + " " +
           two(now.wHour) + ":" + two(now.wMinute) + ":" + two(now.wSecond) + "." +
           std::to_string(1000 + now.wMilliseconds).substr(1);
  }

  Wake Wait(std::int64_t ms) override {
    HANDLE handles[] = {stop_, change_};
    const DWORD count = change_ != INVALID_HANDLE_VALUE ? 2 : 1;
    const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(ms));
    if (woken == WAIT_OBJECT_0) return Wake::kStop;
    if (woken != WAIT_OBJECT_0 + 1) return Wake::kTimeout;
    if (!FindNextChangeNotification(change_)) {
      FindCloseChangeNotification(change_);
      change_ = INVALID_HANDLE_VALUE;
    }
    return Wake::kChange;
  }

  bool WriteOut(std::string_view line) override { return out_.Write(line); }
  void WriteError(std::string_view line) override { (void)err_.Write(line); }

 private:
  Win32StdoutSink out_;
  Win32StdoutSink err_;
  HANDLE stop_;
  HANDLE change_ = INVALID_HANDLE_VALUE;
  LARGE_INTEGER frequency_{};
};

}  // namespace

}  // namespace varnel::trace

int wmain(int argc, wchar_t** argv) {
  varnel::trace::Win32System system;
  return varnel::trace::RunTrace(system, varnel::Wtf8Arguments(argc, argv));
}
