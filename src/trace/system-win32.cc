// varnel-trace on Windows. The command line is taken as the system's
// UTF-16 text (wmain) and carried as generalized UTF-8, and every file call
// goes through the monitor's own SystemPath and the wide functions, so that
// any folder the monitor can stand in can be traced.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "markers/markers.h"
#include "platform/path_encoding-win32.h"
#include "platform/path_form.h"
#include "platform/stdout-win32.h"
#include "platform/wtf8.h"
#include "trace/folder_watch-win32.h"
#include "trace/handle-win32.h"
#include "trace/output-win32.h"
#include "trace/run_trace.h"
#include "trace/system.h"

namespace varnel::trace {

namespace {

struct FindCloser {
  void operator()(HANDLE search) const { FindClose(search); }
};
struct ChangeCloser {
  void operator()(HANDLE change) const { FindCloseChangeNotification(change); }
};

std::wstring Wide(std::string_view text) {
  const std::u16string units = Wtf8ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string Narrow(std::wstring_view text) {
  return Utf16ToWtf8(std::u16string(text.begin(), text.end()));
}

// The event that asks the trace to stop. A console control handler runs on
// a thread of the system's and is given no context, so it finds the event
// by this name, which only this process uses.
std::wstring StopEventName() {
  return L"varnel-trace-stop-" + std::to_wstring(GetCurrentProcessId());
}

BOOL WINAPI OnControl(DWORD type) {
  const Handle stop = Own(OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName().c_str()));
  if (!stop) return FALSE;
  SetEvent(stop.get());
  // After a close, log-off or shut-down event the process ends as soon as
  // the handler returns: give the summary time to be written. See
  // https://learn.microsoft.com/windows/console/handlerroutine
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) Sleep(2000);
  return TRUE;
}

// The full path of the wide `path`, as the system reads it.
std::wstring FullPath(const std::wstring& path) {
  if (IsFullyQualified(std::u16string(path.begin(), path.end()))) return path;
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

// The full path of the file that SystemPath's `path` reaches, in the plain
// form: without the extended-length prefix, which SystemPath puts back
// wherever the path needs it.
std::wstring PlainFullPath(const std::wstring& path) {
  static constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  static constexpr std::wstring_view kExtended = L"\\\\?\\";
  if (path.compare(0, kUnc.size(), kUnc) == 0) return L"\\\\" + path.substr(kUnc.size());
  if (path.compare(0, kExtended.size(), kExtended) == 0) {
    const bool drive = path.size() > kExtended.size() + 1 && path[kExtended.size() + 1] == L':';
    return drive ? path.substr(kExtended.size()) : path;
  }
  return FullPath(path);
}

// `argument` as the C runtime's parser of the command line (and
// CommandLineToArgvW) gives it back: in quotes when it holds a blank or a
// quote or is empty, with a quote inside escaped by a backslash, and the
// backslashes that come before a quote, the closing one included, doubled.
// See https://learn.microsoft.com/cpp/c-language/parsing-c-command-line-arguments
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (auto unit = argument.begin();; ++unit) {
    std::size_t backslashes = 0;
    for (; unit != argument.end() && *unit == L'\\'; ++unit) ++backslashes;
    if (unit == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*unit == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted += *unit;
  }
  return quoted + L'"';
}

// The system's own words for `error`, in the user's language, with its
// number: "The system cannot find the file specified (error 2)". An
// insert of the message ("%1 is not a valid Win32 application") is
// `subject`. See
// https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-formatmessagew
std::string SystemWords(DWORD error, const std::string& subject = "it") {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = length > 0 && text != nullptr ? Narrow(std::wstring_view(text, length)) : "";
  LocalFree(text);
  for (std::size_t insert; (insert = words.find("%1")) != std::string::npos;) {
    words.replace(insert, 2, subject);
  }
  while (!words.empty() &&
         (std::isspace(static_cast<unsigned char>(words.back())) != 0 || words.back() == '.')) {
    words.pop_back();
  }
  const std::string number = "error " + std::to_string(error);
  return words.empty() ? number : words + " (" + number + ")";
}

// Why a file call failed on `subject`, in a few words.
std::string WhyNot(DWORD error, const std::string& subject = "it") {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    default:
      return SystemWords(error, subject);
  }
}

// What a program's name reaches, as CreateProcess looks for it.
struct Located {
  enum class What { kNothing, kFile, kDirectory };
  What what = What::kNothing;
  std::wstring path;  // in SystemPath's form
};

Located::What WhatIs(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Located::What::kNothing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Located::What::kDirectory
                                                      : Located::What::kFile;
}

// The file that `program` names: with a directory in it, that path, with
// ".exe" added first when the name has no extension, as CreateProcess
// takes a command line's program (see
// https://learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-createprocessw);
// a bare name is looked for in the program's own directory, the current
// one, the system's, then PATH. A directory where the file would be is
// told as such.
Located Locate(const std::string& program) {
  Located located;
  if (program.empty()) return located;
  const std::wstring wide = Wide(program);
  const std::size_t cut = wide.find_last_of(L"\\/:");
  const bool has_directory = cut != std::wstring::npos;
  if (has_directory) {
    const bool has_extension = wide.find(L'.', cut + 1) != std::wstring::npos;
    for (const std::string& name : has_extension
                                       ? std::vector<std::string>{program}
                                       : std::vector<std::string>{program + ".exe", program}) {
      std::wstring path = SystemPath(name, kArgumentEncoding);
      const Located::What what = WhatIs(path);
      if (what == Located::What::kFile) return Located{what, std::move(path)};
      if (what == Located::What::kDirectory && located.what == Located::What::kNothing) {
        located = Located{what, std::move(path)};
      }
    }
    return located;
  }
  // A buffer too small gives the size needed.
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const auto size = static_cast<DWORD>(found.size());
    const DWORD length = SearchPathW(nullptr, wide.c_str(), L".exe", size, found.data(), nullptr);
    if (length == 0) return located;
    found.resize(length);
    if (length < size) break;
  }
  std::wstring path = SystemPath(Narrow(found), kArgumentEncoding);
  const Located::What what = WhatIs(path);
  return Located{what, what == Located::What::kNothing ? std::wstring() : std::move(path)};
}

// The short (8.3) form of the path of an existing file, as the system
// gives it (in the extended-length form for such a path); empty when it
// cannot.
std::wstring ShortPath(const std::wstring& path) {
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring shorter(size, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), shorter.data(), size);
  if (length == 0 || length >= size) return std::wstring();
  shorter.resize(length);
  return shorter;
}

bool IsExtended(std::wstring_view path) { return path.substr(0, 4) == L"\\\\?\\"; }

// The errors of a CreateProcess that did not reach the program's file by
// the name it was given.
bool NotReached(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
         error == ERROR_FILENAME_EXCED_RANGE;
}

// How long after a change of the folder its notice may be read. Windows
// queues the notice as the change is made; Wine passes it through its
// server, late by as long as that process waits for the processor.
// bench/win32-timing.py, 2026-12-13, on this project's machine (2 cores,
// Wine 8.0), 2,000 changes each, the latest notice: x64 2.4 ms idle and
// 3.5 ms beside a busy loop on each core, x86 4.9 and 8.7 ms; with other
// builds running beside as well, 22.5 ms. A quarter of a second is ten
// times that.
constexpr Moment kNoticeSlack = 250000;

class Win32System : public System {
 public:
  // The stop event resets itself when a wait takes it: each request to stop
  // is told once.
  Win32System()
      : stop_(Own(CreateEventW(nullptr, FALSE, FALSE, StopEventName().c_str()))),
        out_(GetStdHandle(STD_OUTPUT_HANDLE), nullptr),
        err_(GetStdHandle(STD_ERROR_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE)) {
    QueryPerformanceFrequency(&frequency_);
    SetConsoleCtrlHandler(OnControl, TRUE);
  }
  ~Win32System() override {
    SetConsoleCtrlHandler(OnControl, FALSE);
    // Never leaves the child running.
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), 2000);
    }
  }
  Win32System(const Win32System&) = delete;
  Win32System& operator=(const Win32System&) = delete;

  PathSyntax Syntax() override { return DosSyntax(kArgumentEncoding); }

  std::string ResolveProgram(const std::string& program) override {
    const Located located = Locate(program);
    return located.what == Located::What::kFile ? Narrow(PlainFullPath(located.path))
                                                : std::string();
  }

  std::string CheckFolder(const std::string& folder) override {
    const DWORD attributes = GetFileAttributesW(SystemPath(folder, kArgumentEncoding).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? "it does not exist"
                 : "it cannot be read: " + SystemWords(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "it is not a folder";
    const DWORD error = ListingError(folder);
    if (error != ERROR_SUCCESS) return "it cannot be read: " + SystemWords(error);
    return std::string();
  }

  // CreateProcess looks in the current folder itself, and the trace takes a
  // bare name as it does: "not found" says all there is.
  bool Finds(const std::string& name) override { return Look(name).kind != Entry::Kind::kAbsent; }
  std::string NotFoundHint(const std::string& /*program*/) override { return std::string(); }

  bool TakeNotices(std::vector<Notice>& notices) override {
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
  Envelope VarnelEnvelope() override { return Envelope{3000000, 900000, 1500000, 250000}; }

  Watch WatchFolder(const std::string& folder) override {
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

  Entry Look(const std::string& path) override {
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

  bool FolderReadable(const std::string& folder) override {
    return ListingError(folder) == ERROR_SUCCESS;
  }

  Access TryOpen(const std::string& path, bool exact) override {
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

  std::string StartChild(const std::vector<std::string>& command) override {
    if (command.empty()) return "not found";
    const Located program = Locate(command.front());
    if (program.what == Located::What::kNothing) return "not found";
    if (program.what == Located::What::kDirectory) return "is a directory";
    std::wstring line;
    for (std::size_t i = 0; i < command.size(); ++i) {
      if (i > 0) line += L' ';
      line += Quoted(Wide(command[i]));
    }
    PROCESS_INFORMATION started{};
    const std::string problem = Spawn(program.path, line, command.front(), started);
    if (!problem.empty()) return problem;
    const Handle thread = Own(started.hThread);
    process_ = Own(started.hProcess);
    told_ended_ = false;
    // The job ends the child when the trace ends, even killed outright. A
    // trace that is itself in a job cannot put the child in another before
    // Windows 8; the child then runs without. See
    // https://learn.microsoft.com/windows/win32/procthread/nested-jobs
    Handle job = Own(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job &&
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits) &&
        AssignProcessToJobObject(job.get(), process_.get())) {
      job_ = std::move(job);
    }
    ResumeThread(thread.get());
    return std::string();
  }

  bool ChildEnded(int& status) override {
    DWORD code = 0;
    if (!process_ || WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_.get(), &code)) {
      return false;
    }
    told_ended_ = true;
    status = static_cast<int>(code);
    return true;
  }

  void StopChild(bool hard) override {
    // The console has given the child the Ctrl+C, Ctrl+Break or close event
    // that stopped the trace: they share it, and the process group. The
    // handle is still open, so the process cannot be another one.
    if (hard && process_) TerminateProcess(process_.get(), 1);
  }

  Moment Now() override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::int64_t ticks = counter.QuadPart;
    const std::int64_t per_second = frequency_.QuadPart;
    return ticks / per_second * 1000000 + ticks % per_second * 1000000 / per_second;
  }

  std::int64_t AgeOf(std::int64_t stamp) override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (Stamp(now) - stamp) / 10000;
  }

  std::string LocalTime() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    auto two = [](unsigned value) { return std::to_string(100 + value).substr(1); };
    return std::to_string(now.wYear) + "-" + two(now.wMonth) + "-" + two(now.wDay) + " " +
           two(now.wHour) + ":" + two(now.wMinute) + ":" + two(now.wSecond) + "." +
           std::to_string(1000 + now.wMilliseconds).substr(1);
  }

  Wake Wait(Moment us) override {
    const std::int64_t ms = (us + 999) / 1000;
    // By rank: a stop, then the child's end, then a change.
    HANDLE handles[3] = {stop_.get()};
    DWORD count = 1;
    const DWORD child = process_ && !told_ended_ ? count++ : MAXIMUM_WAIT_OBJECTS;
    if (child != MAXIMUM_WAIT_OBJECTS) handles[child] = process_.get();
    const HANDLE changed = watch_ ? watch_->Ready() : change_.get();
    const DWORD change = changed != nullptr ? count++ : MAXIMUM_WAIT_OBJECTS;
    if (change != MAXIMUM_WAIT_OBJECTS) handles[change] = changed;
    const auto timeout = static_cast<DWORD>(std::clamp<std::int64_t>(ms, 0, 0x7FFFFFFF));
    const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (woken == WAIT_OBJECT_0) return Wake::kStop;
    if (woken == WAIT_OBJECT_0 + child) {
      told_ended_ = true;
      return Wake::kChildEnded;
    }
    if (woken != WAIT_OBJECT_0 + change) return Wake::kTimeout;
    // The notices stay until TakeNotices reads them, which rearms the watch.
    if (!watch_ && !FindNextChangeNotification(change_.get())) change_.reset();
    return Wake::kChange;
  }

  std::string OpenOutput(const std::string& path) override {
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

  bool WriteOut(std::string_view line) override { return out_.Write(line); }

  bool WriteWholeFile(const std::string& path, std::string_view text) override {
    Handle file =
        Own(CreateFileW(SystemPath(path, kArgumentEncoding).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const bool wrote = WriteAllBytes(file.get(), text.data(), text.size());
    return CloseHandle(file.release()) && wrote;
  }

  void WriteError(std::string_view line) override { (void)err_.Write(line); }

 private:
  // Starts the program whose file is at `path` (in SystemPath's form) with
  // the command line `line`, suspended, so that it is in the job before it
  // runs; with the trace's standard handles, console and process group, so
  // that the console's Ctrl+C reaches it as it would reach it alone.
  // CreateProcess is given the file's full path where that is within
  // MAX_PATH. A longer one it takes in its short (8.3) form, which every
  // Windows from XP on starts, plain or with the extended-length prefix;
  // or, where the volume keeps no short names, the long path in the
  // extended-length form, which only a Windows that starts a program from
  // such a path takes (Wine does not: it says the file is not found).
  // Empty on success, else why not.
  static std::string Spawn(const std::wstring& path, std::wstring& line, const std::string& name,
                           PROCESS_INFORMATION& started) {
    const bool extended = IsExtended(path);
    const std::wstring plain = PlainFullPath(path);
    std::vector<std::wstring> names;
    if (extended) {
      const std::wstring shorter = ShortPath(path);
      const std::wstring plain_shorter = PlainFullPath(shorter);
      if (!shorter.empty() && plain_shorter.size() <= kPlainPathLimit) {
        // Wine takes the short form only with its prefix: in the plain form
        // it looks for the file by its long path, and fails.
        if (!IsExtended(plain_shorter)) names.push_back(plain_shorter);
        if (IsExtended(shorter)) names.push_back(shorter);
      }
      names.push_back(path);
    } else {
      names.push_back(plain);
    }
    DWORD error = ERROR_SUCCESS;
    for (const std::wstring& application : names) {
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                         nullptr, nullptr, &startup, &started)) {
        return std::string();
      }
      error = GetLastError();
      if (!NotReached(error)) return WhyNot(error, name);
    }
    if (!extended) return WhyNot(error, name);
    // The file is there: only its path keeps it from being started.
    if (plain.size() > kPlainPathLimit) {
      return "its path is " + std::to_string(plain.size()) +
             " characters long and has no short (8.3) form within " +
             std::to_string(kPlainPathLimit) + ", the longest path Windows starts a program from";
    }
    return "a name in its path ends in a dot or a blank, which Windows starts no program from, "
           "and it has no short (8.3) name";
  }

  static std::int64_t Stamp(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
  }

  // ERROR_SUCCESS when the entries of `folder` can be listed, else why not.
  static DWORD ListingError(const std::string& folder) {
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

  // Whether the file that a read refused with access denied is deleted but
  // still open: then even an open for its attributes alone, which no
  // sharing mode and hardly any permission stops, fails the same way. See
  // https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-createfilew
  static bool PendingDelete(const std::wstring& system) {
    const HANDLE probe = CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    return !Own(probe) && error == ERROR_ACCESS_DENIED;
  }

  Handle stop_;
  std::unique_ptr<FolderWatch> watch_;  // which names changed, where the system tells
  std::wstring watch_path_;             // the folder watched, and its markers
  std::array<std::wstring, 7> markers_;
  Owned<ChangeCloser> change_;  // that something changed, where it does not
  Handle output_;               // the file that OpenOutput opened
  Output out_;
  Output err_;
  Handle process_;
  Handle job_;
  bool told_ended_ = false;  // the child's end was told
  LARGE_INTEGER frequency_{};
};

}  // namespace

}  // namespace varnel::trace

int wmain(int argc, wchar_t** argv) {
  varnel::trace::Win32System system;
  return varnel::trace::RunTrace(system, varnel::Wtf8Arguments(argc, argv));
}
