// varnel-send on POSIX systems. The lock is the file varnel-send.lock in
// the marker folder, locked with flock: the lock belongs to the open file,
// which varnel and the sender inherit, so that it is held until the last of
// them has ended, however they end, and no longer. The sender leads a
// process group of its own, ended whole; varnel stays in varnel-send's, so
// that a terminal's Ctrl+C reaches it as it would reach it alone.
//
// Stopped (process/signals-posix.h), varnel-send passes the signal on to
// varnel, ends the sender's group, and once all is cleaned up ends by the
// same signal, so that its caller sees what a stop would have done.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "markers/directory.h"
#include "platform/platform.h"
#include "platform/write_all-posix.h"
#include "process/fd-posix.h"
#include "process/program-posix.h"
#include "process/signals-posix.h"
#include "process/spawn-posix.h"
#include "send/run_send.h"
#include "send/system.h"
#include "trace/watcher-posix.h"

namespace varnel::send {

namespace {

// How often a sender's group is asked after once the sender itself has
// ended: the system tells of no other member's end.
constexpr Moment kGroupPoll = 20000;

// The mark of when process `pid` began, which a later process of the same
// number does not share: on Linux its start time in clock ticks since the
// boot (the 22nd field of /proc/PID/stat); elsewhere none.
std::string StartMark(pid_t pid) {
  const Fd file(open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::string();
  char buffer[1024];
  const ssize_t got = read(file.get(), buffer, sizeof buffer - 1);
  if (got <= 0) return std::string();
  const std::string stat(buffer, static_cast<std::size_t>(got));
  // The name, in parentheses, may hold blanks: count the fields after it.
  std::size_t at = stat.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return std::string();
  return stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

// Whether process `pid` has ended but is not yet reaped (Linux).
bool Zombie(pid_t pid) {
  const Fd file(open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  char buffer[512];
  const ssize_t got = file ? read(file.get(), buffer, sizeof buffer) : -1;
  if (got <= 0) return false;
  const std::string stat(buffer, static_cast<std::size_t>(got));
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// An exit status as a shell tells it: 128 + the signal for one that ended
// by a signal.
int StatusOf(int raw) { return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw); }

class PosixSystem final : public System, public trace::PosixWatcher {
 public:
  PosixSystem() = default;
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  /// Ends varnel-send as the stop it was asked for would have ended it.
  void EndAsStopped() const {
    if (stop_signal_ != 0) EndBySignal(stop_signal_);
  }
  int stop_signal() const { return stop_signal_; }

  std::string Beside(const std::string& name) override {
    const std::string own = MakeSystemPlatform()->ExecutablePath();
    return ProgramDirectory(own, PathSyntax{}) + "/" + name;
  }
  std::string ResolveProgram(const std::string& program) override {
    return varnel::ResolveProgram(program);
  }
  std::string WhyCannotRun(const std::string& program) override {
    return varnel::WhyCannotRun(program);
  }

  std::string CheckAppend(const std::string& path) override {
    const Fd file(Open(path));
    return file ? std::string() : std::strerror(errno);
  }

  bool Append(const std::string& path, std::string_view text) override {
    Fd file(Open(path));
    return file && WriteAll(file.get(), text) && file.Close();
  }

  bool ReadWhole(const std::string& path, std::string& content) override {
    const Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) return false;
    content.clear();
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = read(file.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got == 0;
      content.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::string OpenTraceOutput(const std::string& path) override { return AppendLinesTo(path); }

  Lock TakeLock(const std::string& path, std::string& why) override {
    // A holder removes the file as it lets go: a lock taken on a file
    // that is no longer at the path is taken again, on the one there now.
    for (int tries = 0; tries < 100; ++tries) {
      // Not close-on-exec: varnel and the sender inherit it.
      Fd file(open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY, 0666));
      if (!file) {
        why = std::strerror(errno);
        return Lock::kFailed;
      }
      if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Lock::kHeld;
        why = "the system cannot lock it (" + std::string(std::strerror(errno)) + ")";
        return Lock::kFailed;
      }
      struct stat held {};
      struct stat there {};
      if (fstat(file.get(), &held) == 0 && stat(path.c_str(), &there) == 0 &&
          held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
        lock_ = std::move(file);
        lock_path_ = path;
        return Lock::kTaken;
      }
    }
    why = "it was removed and made again without end";
    return Lock::kFailed;
  }

  std::string ReadLock(const std::string& path) override {
    std::string text;
    return ReadWhole(path, text) ? text : std::string();
  }

  bool WriteLock(std::string_view text, std::int64_t& stamp) override {
    // Each text is longer than the one before, which it covers whole.
    struct stat info {};
    if (!lock_ ||
        pwrite(lock_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ftruncate(lock_.get(), static_cast<off_t>(text.size())) != 0 ||
        fstat(lock_.get(), &info) != 0) {
      return false;
    }
    stamp = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
  }

  void ReleaseLock() override {
    if (!lock_) return;
    // Removed while still held, so that no other send locks this file.
    unlink(lock_path_.c_str());
    lock_.Close();
  }

  Process Self() override { return Process{getpid(), StartMark(getpid())}; }

  std::string MachineName() override {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.nodename) : std::string("?");
  }

  bool Runs(const Process& process) override {
    const auto pid = static_cast<pid_t>(process.id);
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM) || Zombie(pid)) return false;
    const std::string mark = StartMark(pid);
    return process.began.empty() || mark.empty() || mark == process.began;
  }

  std::int64_t StampMs(std::int64_t stamp) override { return stamp / 1000000; }

  bool RemoveFile(const std::string& path) override {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
  }

  std::string StartVarnel(const std::vector<std::string>& command, Process& started) override {
    // Not ended with varnel-send: a varnel-send killed alone leaves varnel
    // to finish its report, holding the lock meanwhile.
    const Spawned spawned = Spawn(command, signals_, ChildSetup{});
    if (!spawned.problem.empty()) return spawned.problem;
    varnel_ = spawned.pid;
    started = Process{varnel_, StartMark(varnel_)};
    return std::string();
  }

  std::string StartSender(const std::vector<std::string>& command, Process& started,
                          std::string& /*note*/) override {
    ChildSetup setup;
    setup.own_group = true;
    const Spawned spawned = Spawn(command, signals_, setup);
    if (!spawned.problem.empty()) return spawned.problem;
    sender_ = spawned.pid;
    started = Process{sender_, StartMark(sender_)};
    return std::string();
  }

  bool VarnelEnded(int& status) override {
    Reap(varnel_, varnel_status_);
    if (varnel_status_ < 0) return false;
    status = varnel_status_;
    return true;
  }

  bool SenderEnded() override {
    Reap(sender_, sender_status_);
    if (sender_ <= 0 || sender_status_ < 0) return false;
    // The group is gone once its last member has ended.
    return kill(-sender_, 0) != 0 && errno == ESRCH;
  }

  void StopVarnel(bool hard) override {
    Reap(varnel_, varnel_status_);
    // An ended varnel not yet reaped keeps its process ID: the signal
    // cannot reach another process.
    if (varnel_ > 0 && varnel_status_ < 0) {
      kill(varnel_, hard ? SIGKILL : stop_signal_ != 0 ? stop_signal_ : SIGTERM);
    }
  }

  void EndSender(bool hard) override {
    if (sender_ <= 0) return;
    // The group keeps its number while any member is left, even once the
    // sender itself is reaped. A stopped member takes SIGTERM once going.
    kill(-sender_, hard ? SIGKILL : SIGTERM);
    if (!hard) kill(-sender_, SIGCONT);
  }

  Wake Wait(Moment us) override {
    if (const Wake news = ChildNews(); news != Wake::kTimeout) return news;
    Reap(sender_, sender_status_);
    if (sender_status_ >= 0 && !SenderEnded()) us = std::min(us, kGroupPoll);
    const int fd = Listen(us);
    bool changed = false;
    if (const int signal = signals_.Wait(us, fd, changed)) {
      stop_signal_ = signal;
      return Wake::kStop;
    }
    if (changed) Woke();
    if (const Wake news = ChildNews(); news != Wake::kTimeout) return news;
    return changed ? Wake::kChange : Wake::kTimeout;
  }

  void Print(std::string_view text) override { (void)WriteAll(STDOUT_FILENO, text); }
  void Say(std::string_view text) override { (void)WriteAll(STDERR_FILENO, text); }

 private:
  static int Open(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  }

  // Collects the status of `pid` if it has ended: `status` then is no
  // longer -1.
  static void Reap(pid_t pid, int& status) {
    if (pid <= 0 || status >= 0) return;
    int raw = 0;
    const pid_t got = waitpid(pid, &raw, WNOHANG);
    if (got == pid) status = StatusOf(raw);
    if (got < 0 && errno == ECHILD) status = 255;  // reaped elsewhere: its status is lost
  }

  // kChildEnded once for each child's end.
  Wake ChildNews() {
    Reap(varnel_, varnel_status_);
    bool news = false;
    if (varnel_status_ >= 0 && !told_varnel_) news = told_varnel_ = true;
    if (sender_ > 0 && !told_sender_ && SenderEnded()) news = told_sender_ = true;
    return news ? Wake::kChildEnded : Wake::kTimeout;
  }

  StopSignals signals_;
  int stop_signal_ = 0;
  Fd lock_;
  std::string lock_path_;
  pid_t varnel_ = -1;
  int varnel_status_ = -1;
  bool told_varnel_ = false;
  pid_t sender_ = -1;
  int sender_status_ = -1;
  bool told_sender_ = false;
};

}  // namespace

}  // namespace varnel::send

int main(int argc, char** argv) {
  varnel::send::PosixSystem system;
  const varnel::send::Ending ending =
      varnel::send::RunSend(system, std::vector<std::string>(argv + 1, argv + argc));
  if (!ending.stopped) return ending.status;
  system.EndAsStopped();
  return 128 + system.stop_signal();
}
