// varnel-trace on POSIX systems. On Linux the kernel tells of changes in
// the folder (inotify), so an idle trace sleeps until something happens;
// elsewhere it looks at the interval.
//
// The signals that stop the trace (process/signals-posix.h) are each passed
// on to the child, and
// the trace ends once the child has, having written what it saw. Any other
// signal keeps its default action: one sent to the trace by hand (SIGUSR1,
// SIGALRM...) ends it at once, as it would end varnel, and the system then
// ends varnel too.
//
// A child that ended by a signal is followed: the trace, once its lines and
// verdict are written, ends itself by the same signal, so that its caller
// sees what it would have seen of varnel alone. A shell acts on that: bash
// stops a script whose command died of the SIGINT of a Ctrl+C, and goes on
// after one that exited with 130. This holds for every signal, since a
// process only ends by one whose action is to end it: the stop signals, and
// SIGKILL, SIGPIPE (a reader of varnel's output that went away), SIGSEGV,
// SIGABRT and the like (varnel crashed), each of which a caller may tell
// apart. The trace leaves no core file of its own for those, which would
// take the place of varnel's.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/write_all-posix.h"
#include "process/fd-posix.h"
#include "process/program-posix.h"
#include "process/signals-posix.h"
#include "process/spawn-posix.h"
#include "trace/run_trace.h"
#include "trace/system.h"
#include "trace/watcher-posix.h"

namespace varnel::trace {

namespace {

struct DirCloser {
  void operator()(DIR* listing) const { closedir(listing); }
};

class PosixSystem final : public System, public PosixWatcher {
 public:
  PosixSystem() = default;
  ~PosixSystem() override {
    // Never leaves the child running.
    if (child_ > 0 && !ended_) {
      kill(child_, SIGKILL);
      while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  /// Ends the trace by the signal that ended the child, when `status`, the
  /// trace's exit status, is the child's for that signal; else returns.
  void EndAsTheChildDid(int status) const {
    if (child_signal_ != 0 && status == 128 + child_signal_) EndBySignal(child_signal_);
  }

  std::string ResolveProgram(const std::string& program) override {
    return varnel::ResolveProgram(program);
  }

  bool Finds(const std::string& program) override { return !LocateProgram(program).empty(); }

  std::string NotFoundHint(const std::string& program) override {
    return varnel::NotFoundHint(program);
  }

  std::string CheckFolder(const std::string& folder) override {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
      return errno == ENOENT ? "it does not exist" : std::string(std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    const std::unique_ptr<DIR, DirCloser> listing(opendir(folder.c_str()));
    if (!listing) return "it cannot be read: " + std::string(std::strerror(errno));
    return std::string();
  }

  std::string StartChild(const std::vector<std::string>& command) override {
    // Never outlives the trace.
    ChildSetup setup;
    setup.end_with_parent = true;
    const Spawned spawned = Spawn(command, signals_, setup);
    if (spawned.problem.empty()) child_ = spawned.pid;
    return spawned.problem;
  }

  bool ChildEnded(int& status) override {
    Reap();
    if (!ended_) return false;
    told_ended_ = true;
    status = status_;
    return true;
  }

  void StopChild(bool hard) override {
    // An ended child not yet reaped keeps its process ID, so the signal
    // cannot reach another process.
    Reap();
    if (child_ <= 0 || ended_) return;
    kill(child_, hard ? SIGKILL : stop_signal_ != 0 ? stop_signal_ : SIGINT);
  }

  Wake Wait(Moment us) override {
    // An end seen along with a stop is told by the next wait.
    if (ChildEndNews()) return Wake::kChildEnded;
    const int fd = Listen(us);
    bool changed = false;
    if (const int signal = signals_.Wait(us, fd, changed)) {
      stop_signal_ = signal;
      return Wake::kStop;
    }
    if (changed) Woke();
    if (ChildEndNews()) return Wake::kChildEnded;
    return changed ? Wake::kChange : Wake::kTimeout;
  }

  std::string OpenOutput(const std::string& path) override { return AppendLinesTo(path); }

  bool WriteWholeFile(const std::string& path, std::string_view text) override {
    Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file) return false;
    const bool wrote = WriteAll(file.get(), text);
    return file.Close() && wrote;
  }

  void WriteError(std::string_view line) override { (void)WriteAll(STDERR_FILENO, line); }

 private:
  // Collects the child's status if it has ended.
  void Reap() {
    if (child_ <= 0 || ended_) return;
    int raw = 0;
    const pid_t got = waitpid(child_, &raw, WNOHANG);
    if (got == child_) {
      ended_ = true;
      child_signal_ = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
      status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
    } else if (got < 0 && errno == ECHILD) {
      ended_ = true;  // reaped elsewhere: its status is lost
      status_ = -1;
    }
  }

  // True once, when the child has ended.
  bool ChildEndNews() {
    Reap();
    if (!ended_ || told_ended_) return false;
    told_ended_ = true;
    return true;
  }

  StopSignals signals_;
  int stop_signal_ = 0;  // the last signal that asked the trace to stop
  pid_t child_ = -1;
  bool ended_ = false;       // the child has ended and is reaped
  bool told_ended_ = false;  // the child's end was told
  int status_ = 0;
  int child_signal_ = 0;  // the signal that ended the child, if one did
};

}  // namespace

}  // namespace varnel::trace

int main(int argc, char** argv) {
  varnel::trace::PosixSystem system;
  const int status =
      varnel::trace::RunTrace(system, std::vector<std::string>(argv + 1, argv + argc));
  system.EndAsTheChildDid(status);
  return status;
}
