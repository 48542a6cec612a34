#include "trace/watcher-win32.h"

#include <algorithm>
#include <utility>

#include "markers/markers.h"
#include "platform/path_encoding-win32.h"
#include "process/program-win32.h"

namespace varnel::trace {

namespace {

struct FindCloser {
  void operator()(HANDLE search) const { FindClose(search); }
};

// How long after a change of the folder its notice may be read. Windows
// queues the notice as the change is made; Wine passes it through its
// server, late by as long as that process waits for the processor.
// bench/win32-timing.py, 2026-12-13, on this project's machine (2 cores,
// Wine 8.0), 2,000 changes each, the latest notice: x64 2.4 ms idle and
// 3.5 ms beside a busy loop on each core, x86 4.9 and 8.7 ms; with other
// builds running beside as well, 22.5 ms. A quarter of a second is ten
// times that.
constexpr Moment kNoticeSlack = 250000;

// Whether the file that a read refused with access denied is deleted but
// still open: then even an open for its attributes alone, which no
// sharing mode and hardly any permission stops, fails the same way. See
// https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-createfilew
bool PendingDelete(const std::wstring& system) {
  const HANDLE probe = CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  return !Own(probe) && error == ERROR_ACCESS_DENIED;
}

}  // namespace

Win32Watcher::Win32Watcher() : out_(GetStdHandle(STD_OUTPUT_HANDLE), nullptr) {
  QueryPerformanceFrequency(&frequency_);
}

PathSyntax Win32Watcher::Syntax() { return DosSyntax(kArgumentEncoding); }

bool Win32Watcher::TakeNotices(std::vector<Notice>& notices) {
  if (!watch_) return true;
  const bool whole = watch_->Take(notices);
  // A watch that has ended (its folder went) is made anew once a folder
  // is at the path again, so that its changes wake the trace; the
  // notices lost meanwhile leave the trace to its looks.
  if (watch_->Ready() == nullptr) {
    if (auto again = FolderWatch::Start(watch_path_, markers_)) watch_ = std::move(again);
  }
  return whole;
}

// Measured with bench/win32-timing.py (HACKING.md) under Wine 8.0 on
// 2026-12-13, on this project's machine, with varnel.exe started by the
// trace, 6 runs and 66 pauses each, idle / beside a busy loop on each
// core: from the trace's start of varnel to its first test, at most
// 53 / 141 ms (x64) and 80 / 143 ms (x86); a pause from 998 to 1003 /
// 999 to 1018 ms (x64) and 1000 to 1006 / 996 to 1021 ms (x86), as its
// dots reached a pipe; a step under a millisecond. The start allows 3 s,
// for a real Windows whose virus scanner looks at varnel.exe before it
// runs (not measured here); a pause, 1.5 s; a step, 250 ms. Sleep may
// end up to a tick of the system's clock early (15.6 ms by default), see
// https://learn.microsoft.com/windows/win32/api/synchapi/nf-synchapi-sleep
// and bench/envelope.py once saw a gap of 944 ms between two dots (x86,
// busy, HACKING.md): a pause is allowed from 900 ms.
Envelope Win32Watcher::VarnelEnvelope() { return Envelope{3000000, 900000, 1500000, 250000}; }

Watcher::Watch Win32Watcher::WatchFolder(const std::string& folder) {
  const std::string base = MarkerBaseIn(folder, Syntax());
  for (int index = 1; index <= kFinishMarker; ++index) {
    markers_[static_cast<std::size_t>(index)] =
        SystemPath(MarkerPath(base, index), kArgumentEncoding);
  }
  watch_path_ = SystemPath(folder, kArgumentEncoding);
  watch_ = FolderWatch::Start(watch_path_, markers_);
  Watch watch;
  if (watch_) {
    watch.wakes = true;
    watch.notices = true;
    watch.slack = kNoticeSlack;
    // DeleteFile only marks a file for deletion on close: a file that
    // another program (or this trace, for the instant of a look) holds
    // open is removed, and told of, once the last handle closes, after
    // files deleted after it. See
    // https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-deletefilew
    watch.removals_at_last_close = true;
    // FILE_NOTIFY_CHANGE_SIZE tells of a write once it reaches the disk.
    // See https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-readdirectorychangesw
    watch.writes_late = true;
    return watch;
  }
  // Where the file system cannot tell which name changed, only that
  // something did. A change of size is told only once the system writes
  // it out, which may be late; the trace therefore looks at the interval
  // during a run. See
  // https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-findfirstchangenotificationw
  change_ = Own<ChangeCloser>(FindFirstChangeNotificationW(
      FullPath(SystemPath(folder, kArgumentEncoding)).c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES));
  watch.wakes = change_ != nullptr;
  return watch;
}

Entry Win32Watcher::Look(const std::string& path) {
  // The file's own attributes rather than a directory search: the search
  // reports the size that the folder's entry holds, which NTFS brings up
  // to date late for a file still open for writing.
  Entry entry;
  const std::wstring system = SystemPath(path, kArgumentEncoding);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(system.c_str(), GetFileExInfoStandard, &data)) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = Entry::Kind::kDirectory;
    } else {
      entry.kind = Entry::Kind::kFile;
      entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      entry.stamp = Stamp(data.ftLastWriteTime);
    }
    return entry;
  }
  if (GetLastError() != ERROR_ACCESS_DENIED) return entry;
  // A file deleted while a process holds it open keeps its name until the
  // last handle is closed, and every open of it fails with access denied,
  // the one that reads its attributes too; the folder's entry still lists
  // it. See https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-deletefilew
  WIN32_FIND_DATAW found;
  const auto search = Own<FindCloser>(FindFirstFileW(system.c_str(), &found));
  if (!search || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry;
  entry.kind = Entry::Kind::kFile;
  entry.stamp = Stamp(found.ftLastWriteTime);
  entry.access = Access::kPendingDelete;
  return entry;
}

bool Win32Watcher::FolderReadable(const std::string& folder) {
  return ListingError(folder) == ERROR_SUCCESS;
}

Access Win32Watcher::TryOpen(const std::string& path, bool exact) {
  // Without `exact` shares deletion too, which the monitor's own open does
  // not: while this handle is open for its instant, the monitor can still
  // delete the file. With it, the open meets every other handle's sharing
  // as the monitor's does, and fails where another holds delete access.
  // See https://learn.microsoft.com/windows/win32/fileio/creating-and-opening-files
  const std::wstring system = SystemPath(path, kArgumentEncoding);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (exact ? 0 : FILE_SHARE_DELETE);
  const HANDLE opened = CreateFileW(system.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (Own(opened)) return Access::kReadable;
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Access::kHeld;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Access::kUntried;
    case ERROR_ACCESS_DENIED:
      return PendingDelete(system) ? Access::kPendingDelete : Access::kDenied;
    default:
      return Access::kDenied;
  }
}
Moment Win32Watcher::Now() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const std::int64_t ticks = counter.QuadPart;
  const std::int64_t per_second = frequency_.QuadPart;
  return ticks / per_second * 1000000 + ticks % per_second * 1000000 / per_second;
}

std::int64_t Win32Watcher::AgeOf(std::int64_t stamp) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (Stamp(now) - stamp) / 10000;
}

std::string Win32Watcher::LocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  auto two = [](unsigned value) { return std::to_string(100 + value).substr(1); };
  return std::to_string(now.wYear) + "-" + two(now.wMonth) + "-" + two(now.wDay) + " " +
         two(now.wHour) + ":" + two(now.wMinute) + ":" + two(now.wSecond) + "." +
         std::to_string(1000 + now.wMilliseconds).substr(1);
}
std::string Win32Watcher::AppendLinesTo(const std::string& path) {
  if (path.empty()) {
    out_ = Output(GetStdHandle(STD_ERROR_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE));
    return std::string();
  }
  // Appended to, with its first bytes read for the encoding it is in; not
  // inheritable, so that the child does not hold it. Without the right to
  // write at any offset, every write goes to the file's end. See
  // https://learn.microsoft.com/windows/win32/fileio/file-access-rights-constants
  const std::wstring system = SystemPath(path, kArgumentEncoding);
  auto open = [&system](DWORD access) {
    return Own(CreateFileW(system.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  Handle file = open(FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES);
  // A file that may be appended to but not read: its encoding unknown.
  if (!file && GetLastError() == ERROR_ACCESS_DENIED) {
    file = open(FILE_APPEND_DATA | FILE_READ_ATTRIBUTES);
  }
  if (!file) return WhyNot(GetLastError());
  out_ = Output(file.get(), GetStdHandle(STD_OUTPUT_HANDLE));
  output_ = std::move(file);
  return std::string();
}

bool Win32Watcher::WriteOut(std::string_view line) { return out_.Write(line); }

HANDLE Win32Watcher::Ready() const { return watch_ ? watch_->Ready() : change_.get(); }

void Win32Watcher::Rearm() {
  // The notices of ReadDirectoryChangesW stay until TakeNotices reads them,
  // which rearms that watch.
  if (!watch_ && change_ && !FindNextChangeNotification(change_.get())) change_.reset();
}

DWORD ListingError(const std::string& folder) {
  WIN32_FIND_DATAW entry;
  if (Own<FindCloser>(
          FindFirstFileW(SystemPath(folder + "\\*", kArgumentEncoding).c_str(), &entry))) {
    return ERROR_SUCCESS;
  }
  // A folder without a single entry (a drive's empty root lists neither
  // `.` nor `..`) finds nothing. See
  // https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-findfirstfilew
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) {
    const DWORD attributes = GetFileAttributesW(SystemPath(folder, kArgumentEncoding).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return ERROR_SUCCESS;
    }
  }
  return error;
}

std::int64_t Stamp(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

}  // namespace varnel::trace
