// varnel-trace on Windows. The command line is taken as the system's
// UTF-16 text (wmain) and carried as generalized UTF-8, and every file call
// goes through the monitor's own SystemPath and the wide functions, so that
// any folder the monitor can stand in can be traced.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/path_encoding-win32.h"
#include "platform/wtf8.h"
#include "process/program-win32.h"
#include "trace/handle-win32.h"
#include "trace/output-win32.h"
#include "trace/run_trace.h"
#include "trace/system.h"
#include "trace/watcher-win32.h"

namespace varnel::trace {

namespace {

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

class Win32System final : public System, public Win32Watcher {
 public:
  // The stop event resets itself when a wait takes it: each request to stop
  // is told once.
  Win32System()
      : stop_(Own(CreateEventW(nullptr, FALSE, FALSE, StopEventName().c_str()))),
        err_(GetStdHandle(STD_ERROR_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE)) {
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

  std::string ResolveProgram(const std::string& program) override {
    return varnel::ResolveProgram(program);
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

  std::string StartChild(const std::vector<std::string>& command) override {
    // Suspended, so that it is in the job before it runs.
    PROCESS_INFORMATION started{};
    const std::string problem = StartProgram(command, CREATE_SUSPENDED, started);
    if (problem == "it is a directory") return "is a directory";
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

  Wake Wait(Moment us) override {
    const std::int64_t ms = (us + 999) / 1000;
    // By rank: a stop, then the child's end, then a change.
    HANDLE handles[3] = {stop_.get()};
    DWORD count = 1;
    const DWORD child = process_ && !told_ended_ ? count++ : MAXIMUM_WAIT_OBJECTS;
    if (child != MAXIMUM_WAIT_OBJECTS) handles[child] = process_.get();
    const HANDLE changed = Ready();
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
    Rearm();
    return Wake::kChange;
  }

  std::string OpenOutput(const std::string& path) override { return AppendLinesTo(path); }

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
  Handle stop_;
  Output err_;
  Handle process_;
  Handle job_;
  bool told_ended_ = false;  // the child's end was told
};

}  // namespace

}  // namespace varnel::trace

int wmain(int argc, wchar_t** argv) {
  varnel::trace::Win32System system;
  return varnel::trace::RunTrace(system, varnel::Wtf8Arguments(argc, argv));
}
