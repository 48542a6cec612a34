// varnel-send on Windows. The command line is taken as the system's UTF-16
// text (wmain) and carried as generalized UTF-8; every file call goes
// through the monitor's own SystemPath and the wide functions.
//
// The lock is the file varnel-send.lock in the marker folder, opened for
// writing with read sharing only, so that no other process can open it for
// writing while a handle of it is open, and inheritable: varnel and the
// sender inherit the handle, and the system closes each handle as its
// process ends, however it ends. The sender runs in a job object that ends
// it and all it starts when the job's last handle closes, so even when
// varnel-send is killed; varnel runs outside it, to finish its report.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/path_encoding-win32.h"
#include "platform/stdout-win32.h"
#include "platform/wtf8.h"
#include "process/program-win32.h"
#include "send/run_send.h"
#include "send/system.h"
#include "trace/handle-win32.h"
#include "trace/output-win32.h"
#include "trace/watcher-win32.h"

namespace varnel::send {

namespace {

using trace::Handle;
using trace::Own;

// How often the sender's job is asked after once the sender itself has
// ended: the system tells of its other processes' end through a
// completion port, which a wait cannot take with the others.
constexpr DWORD kJobPollMs = 20;
// The exit code of a process ended by Ctrl+C, STATUS_CONTROL_C_EXIT.
constexpr DWORD kControlCExit = 0xC000013AU;

// The event that asks varnel-send to stop. A console control handler runs
// on a thread of the system's and is given no context, so it finds the
// event by this name, which only this process uses.
std::wstring StopEventName() {
  return L"varnel-send-stop-" + std::to_wstring(GetCurrentProcessId());
}

BOOL WINAPI OnControl(DWORD type) {
  const Handle stop = Own(OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName().c_str()));
  if (!stop) return FALSE;
  SetEvent(stop.get());
  // After a close, log-off or shut-down event the process ends as soon as
  // the handler returns: give the clean-up time. See
  // https://learn.microsoft.com/windows/console/handlerroutine
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) Sleep(5000);
  return TRUE;
}

// When `process` began, in FILETIME ticks as text; empty when unknown.
std::string BeganOf(HANDLE process) {
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::string();
  return std::to_string(trace::Stamp(created));
}

bool Ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

Handle OpenAppend(const std::string& path) {
  return Own(CreateFileW(SystemPath(path, kArgumentEncoding).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

class Win32System final : public System, public trace::Win32Watcher {
 public:
  // The stop event resets itself when a wait takes it: each stop is told
  // once.
  Win32System()
      : stop_(Own(CreateEventW(nullptr, FALSE, FALSE, StopEventName().c_str()))),
        out_(GetStdHandle(STD_OUTPUT_HANDLE), nullptr),
        err_(GetStdHandle(STD_ERROR_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE)) {
    SetConsoleCtrlHandler(OnControl, TRUE);
  }
  ~Win32System() override { SetConsoleCtrlHandler(OnControl, FALSE); }
  Win32System(const Win32System&) = delete;
  Win32System& operator=(const Win32System&) = delete;

  std::string Beside(const std::string& name) override {
    std::wstring own(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    own.resize(length);
    const std::size_t cut = own.find_last_of(L"\\/");
    return Narrow(own.substr(0, cut == std::wstring::npos ? 0 : cut + 1)) + name + ".exe";
  }
  std::string ResolveProgram(const std::string& program) override {
    return varnel::ResolveProgram(program);
  }
  std::string WhyCannotRun(const std::string& program) override {
    return varnel::WhyCannotRun(program);
  }

  std::string CheckAppend(const std::string& path) override {
    return OpenAppend(path) ? std::string() : WhyNot(GetLastError());
  }

  bool Append(const std::string& path, std::string_view text) override {
    Handle file = OpenAppend(path);
    return file && WriteAllBytes(file.get(), text.data(), text.size()) &&
           CloseHandle(file.release());
  }

  bool ReadWhole(const std::string& path, std::string& content) override {
    const Handle file = Own(CreateFileW(SystemPath(path, kArgumentEncoding).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    content.clear();
    char buffer[1 << 16];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return false;
      if (got == 0) return true;
      content.append(buffer, got);
    }
  }

  std::string OpenTraceOutput(const std::string& path) override { return AppendLinesTo(path); }

  Lock TakeLock(const std::string& path, std::string& why) override {
    // Written by this process alone, read by anyone: another open for
    // writing fails with a sharing violation while any handle is open. See
    // https://learn.microsoft.com/windows/win32/fileio/creating-and-opening-files
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    lock_path_ = SystemPath(path, kArgumentEncoding);
    lock_ = Own(CreateFileW(lock_path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            &inherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (lock_) return Lock::kTaken;
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return Lock::kHeld;
    why = WhyNot(error);
    return Lock::kFailed;
  }

  std::string ReadLock(const std::string& path) override {
    std::string text;
    return ReadWhole(path, text) ? text : std::string();
  }

  bool WriteLock(std::string_view text, std::int64_t& stamp) override {
    // The last-write time is the file system's, read through the handle
    // once the bytes are flushed to it: the folder's own clock. See
    // https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-getfiletime
    FILETIME written;
    if (!lock_ || SetFilePointer(lock_.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !WriteAllBytes(lock_.get(), text.data(), text.size()) || !SetEndOfFile(lock_.get()) ||
        !FlushFileBuffers(lock_.get()) || !GetFileTime(lock_.get(), nullptr, nullptr, &written)) {
      return false;
    }
    stamp = trace::Stamp(written);
    return true;
  }

  void ReleaseLock() override {
    if (!lock_) return;
    lock_.reset();
    // Stays while a child that inherited it runs, or once another send has
    // opened it, neither of which shares deletion.
    DeleteFileW(lock_path_.c_str());
  }

  Process Self() override { return Process{GetCurrentProcessId(), BeganOf(GetCurrentProcess())}; }

  std::string MachineName() override {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? Narrow(std::wstring_view(name, size)) : "?";
  }

  bool Runs(const Process& process) override {
    const Handle opened = Own(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                                          static_cast<DWORD>(process.id)));
    if (!opened) return GetLastError() == ERROR_ACCESS_DENIED;
    if (Ended(opened.get())) return false;
    const std::string began = BeganOf(opened.get());
    return process.began.empty() || began.empty() || began == process.began;
  }

  std::int64_t StampMs(std::int64_t stamp) override { return stamp / 10000; }

  bool RemoveFile(const std::string& path) override {
    if (DeleteFileW(SystemPath(path, kArgumentEncoding).c_str())) return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }

  std::string StartVarnel(const std::vector<std::string>& command, Process& started) override {
    PROCESS_INFORMATION info{};
    const std::string problem = StartProgram(command, 0, info);
    if (!problem.empty()) return problem;
    CloseHandle(info.hThread);
    varnel_ = Own(info.hProcess);
    started = Process{info.dwProcessId, BeganOf(varnel_.get())};
    return std::string();
  }

  std::string StartSender(const std::vector<std::string>& command, Process& started,
                          std::string& note) override;

  bool VarnelEnded(int& status) override {
    DWORD code = 0;
    if (!varnel_ || !Ended(varnel_.get()) || !GetExitCodeProcess(varnel_.get(), &code)) {
      return false;
    }
    status = static_cast<int>(code);
    return true;
  }

  bool SenderEnded() override {
    if (!sender_ || !Ended(sender_.get())) return false;
    if (!job_) return true;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job{};
    return QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &job,
                                     sizeof job, nullptr) &&
           job.ActiveProcesses == 0;
  }

  void StopVarnel(bool hard) override {
    // A console's Ctrl+C, Ctrl+Break or close has reached varnel as it
    // reached varnel-send: they share the console and its process group.
    if (hard && varnel_ && !Ended(varnel_.get())) TerminateProcess(varnel_.get(), kControlCExit);
  }

  void EndSender(bool /*hard*/) override {
    // A console program has no request to end but the console's, which
    // would reach varnel-send and varnel too: the sender is ended at once.
    if (job_) {
      TerminateJobObject(job_.get(), 1);
    } else if (sender_ && !Ended(sender_.get())) {
      TerminateProcess(sender_.get(), 1);
    }
  }

  Wake Wait(Moment us) override;

  void Print(std::string_view text) override { (void)out_.Write(text); }
  void Say(std::string_view text) override { (void)err_.Write(text); }

  bool stopped() const { return stopped_; }

 private:
  Handle stop_;
  trace::Output out_;
  trace::Output err_;
  std::wstring lock_path_;
  Handle lock_;
  Handle varnel_;
  Handle sender_;
  Handle job_;
  bool told_varnel_ = false;
  bool told_sender_ = false;
  bool stopped_ = false;
};

// In a job that ends it and all it starts, made before it runs (it starts
// suspended). Before Windows 8 a process in a job cannot be put in another:
// varnel-send, started in a job of a scheduler's, asks to break away from
// it, which that job may allow; else the sender runs without a job of its
// own. See https://learn.microsoft.com/windows/win32/procthread/nested-jobs
// and https://learn.microsoft.com/windows/win32/procthread/job-objects
std::string Win32System::StartSender(const std::vector<std::string>& command, Process& started,
                                     std::string& note) {
  Handle job = Own(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job && !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits)) {
    job.reset();
  }
  PROCESS_INFORMATION info{};
  std::string problem = StartProgram(command, CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB, info);
  if (!problem.empty()) problem = StartProgram(command, CREATE_SUSPENDED, info);
  if (!problem.empty()) return problem;
  const Handle thread = Own(info.hThread);
  sender_ = Own(info.hProcess);
  started = Process{info.dwProcessId, BeganOf(sender_.get())};
  if (job && AssignProcessToJobObject(job.get(), sender_.get())) {
    job_ = std::move(job);
  } else {
    note = "The sender could not be put in a job of its own (" + SystemWords(GetLastError()) +
           "): only the sender itself can be ended, not what it starts, and not if varnel-send "
           "is killed.";
  }
  ResumeThread(thread.get());
  return std::string();
}

System::Wake Win32System::Wait(Moment us) {
  if (sender_ && Ended(sender_.get()) && !SenderEnded())
    us = std::min<Moment>(us, kJobPollMs * 1000);
  const std::int64_t ms = (us + 999) / 1000;
  // By rank: a stop, then a child's end, then a change.
  HANDLE handles[4] = {stop_.get()};
  DWORD count = 1;
  const DWORD varnel = varnel_ && !told_varnel_ ? count++ : MAXIMUM_WAIT_OBJECTS;
  if (varnel != MAXIMUM_WAIT_OBJECTS) handles[varnel] = varnel_.get();
  const DWORD sender = sender_ && !told_sender_ ? count++ : MAXIMUM_WAIT_OBJECTS;
  if (sender != MAXIMUM_WAIT_OBJECTS) handles[sender] = sender_.get();
  const HANDLE changed = Ready();
  const DWORD change = changed != nullptr ? count++ : MAXIMUM_WAIT_OBJECTS;
  if (change != MAXIMUM_WAIT_OBJECTS) handles[change] = changed;
  const auto timeout = static_cast<DWORD>(std::clamp<std::int64_t>(ms, 0, 0x7FFFFFFF));
  const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, timeout);
  if (woken == WAIT_OBJECT_0) {
    stopped_ = true;
    return Wake::kStop;
  }
  if (woken == WAIT_OBJECT_0 + varnel) {
    told_varnel_ = true;
    return Wake::kChildEnded;
  }
  if (woken == WAIT_OBJECT_0 + sender) {
    told_sender_ = true;
    return Wake::kChildEnded;
  }
  if (woken != WAIT_OBJECT_0 + change) return Wake::kTimeout;
  Rearm();
  return Wake::kChange;
}

}  // namespace

}  // namespace varnel::send

int wmain(int argc, wchar_t** argv) {
  varnel::send::Win32System system;
  const varnel::send::Ending ending =
      varnel::send::RunSend(system, varnel::Wtf8Arguments(argc, argv));
  // Stopped, it ends as a process that Ctrl+C ended.
  if (ending.stopped) ExitProcess(varnel::send::kControlCExit);
  return ending.status;
}
