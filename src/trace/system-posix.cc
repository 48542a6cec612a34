// varnel-trace on POSIX systems. On Linux the kernel tells of changes in
// the folder (inotify), so an idle trace sleeps until something happens;
// elsewhere it looks at the interval.
//
// The signals that stop the trace and the one that tells of the child's end
// (SIGCHLD) stay blocked for the whole run and are taken by the wait, so no
// handler ever interrupts the trace. The child gets the signal mask and
// dispositions the trace was started with.
//
// The signals that stop the trace are those that a console, a terminal's
// hangup or a service manager sends to stop a program: SIGINT (Ctrl+C),
// SIGQUIT (Ctrl+\), SIGHUP and SIGTERM. Each is passed on to the child, and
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
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/write_all-posix.h"
#include "trace/run_trace.h"
#include "trace/system.h"

namespace varnel::trace {

namespace {

// A file descriptor that this process owns, closed with it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // False when there was none or the system reports an error on closing.
  bool Close() {
    if (fd_ < 0) return false;
    return close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* listing) const { closedir(listing); }
};
struct Freer {
  void operator()(char* text) const { std::free(text); }
};

// The signals whose disposition the trace changes, each given back to the
// child as it was: the ones the wait takes, and SIGPIPE.
constexpr int kChangedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGPIPE};
constexpr std::size_t kSignalCount = sizeof kChangedSignals / sizeof kChangedSignals[0];

// Never runs: the signals it is set for stay blocked and are taken by the
// wait. A handler, unlike SIG_IGN or a default action of ignoring, keeps a
// blocked signal pending on every system until it is taken.
void NeverRuns(int /*signal*/) {}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Whether `path` is a regular file that this process may execute.
bool IsExecutable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The real path of `path` when it is a regular file that this process may
// execute; else empty.
std::string RealExecutable(const std::string& path) {
  if (!IsExecutable(path)) return std::string();
  const std::unique_ptr<char, Freer> real(realpath(path.c_str(), nullptr));
  return real ? std::string(real.get()) : std::string();
}

// Where the system looks for `program`: the path itself when it has a
// slash; else, as execvp looks, the name in each directory of PATH in
// turn, an empty one being the current directory, and the system's default
// when PATH is unset.
std::vector<std::string> Candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  std::vector<std::string> candidates;
  if (program.empty()) return candidates;
  std::string search;
  if (const char* path = std::getenv("PATH")) {
    search = path;
  } else {
    search.resize(confstr(_CS_PATH, nullptr, 0));
    if (!search.empty()) {
      confstr(_CS_PATH, search.data(), search.size());
      search.pop_back();  // the terminator
    }
  }
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(search.find(':', begin), search.size());
    const std::string directory = search.substr(begin, end - begin);
    candidates.push_back((directory.empty() ? "." : directory) + "/" + program);
    if (end == search.size()) return candidates;
    begin = end + 1;
  }
}

// The file to run for `program`: the first candidate that can be run, else
// the first one there (so that the system says why it cannot run); empty
// when there is none.
std::string Locate(const std::string& program) {
  const std::vector<std::string> candidates = Candidates(program);
  for (const std::string& candidate : candidates) {
    if (IsExecutable(candidate)) return candidate;
  }
  for (const std::string& candidate : candidates) {
    if (Exists(candidate)) return candidate;
  }
  return std::string();
}

// The interpreter that the "#!" line of the file `path` names; empty for a
// file without one.
std::string InterpreterOf(const std::string& path) {
  const Fd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::string();
  char head[256];  // as much of the line as Linux reads
  const ssize_t got = read(file.get(), head, sizeof head);
  if (got < 2 || head[0] != '#' || head[1] != '!') return std::string();
  const std::string line(head + 2, static_cast<std::size_t>(got) - 2);
  const std::size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return line.substr(begin, line.find_first_of(" \t\n", begin) - begin);
}

// Why the system would not run the file `path`, having refused with
// `error`, in a few words: "not found" only when it is not there.
std::string WhyNotRun(const std::string& path, int error) {
  struct stat info {};
  const bool there = stat(path.c_str(), &info) == 0;
  const std::string interpreter = there && S_ISREG(info.st_mode) ? InterpreterOf(path) : "";
  switch (error) {
    case ENOENT:
      if (!there) return "not found";
      // The file is there: what runs it is not.
      if (!interpreter.empty() && !Exists(interpreter)) {
        return "its interpreter '" + interpreter + "' cannot be found";
      }
      return "the interpreter or loader it needs cannot be found";
    case EACCES:
      if (!there) break;
      if (S_ISDIR(info.st_mode)) return "it is a directory";
      if (!S_ISREG(info.st_mode)) return "it is not a regular file";
      if (access(path.c_str(), X_OK) != 0) return "it is not executable";
      if (!interpreter.empty() && !IsExecutable(interpreter)) {
        return "its interpreter '" + interpreter + "' cannot be run";
      }
      return "permission denied";
    case ENOEXEC:
      return "it is not a program the system can run";
    default:
      break;
  }
  return error == EACCES ? "permission denied" : std::strerror(error);
}

// In the child, between fork and exec: has the system end it when the
// trace ends, however the trace ends, so that varnel never outlives it.
void EndWithParent(pid_t parent) {
#if defined(__linux__)
  // SIGKILL, which the child cannot block, ignore or handle. The setting
  // holds across the exec (but for a set-user-ID or set-group-ID program,
  // or one with file capabilities), and is tied to the thread that forked,
  // the trace's only one.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A trace that ended before the setting was made sends nothing: the
  // child already has another parent.
  if (getppid() != parent) (void)raise(SIGKILL);
#else
  // This system offers no such setting (FreeBSD's procctl with
  // PROC_PDEATHSIG_CTL would be one, untried here): a trace killed
  // outright leaves its varnel running.
  (void)parent;
#endif
}

#if defined(__linux__)
// How long after a change the folder is not listened to, in microseconds.
constexpr Moment kNoticeGap = 2000;
#endif

timespec Timeout(Moment us) {
  if (us < 0) us = 0;
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

// The marker that a file name in the folder is: "E4.$$$" is 4; 0 for any
// other name.
int MarkerIndexOf(const char* name) {
  if (std::strlen(name) != 6 || name[0] != 'E' || std::strcmp(name + 2, ".$$$") != 0) return 0;
  const int index = name[1] - '0';
  return index >= 1 && index <= 6 ? index : 0;
}

class PosixSystem : public System {
 public:
  PosixSystem() {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      sigaction(kChangedSignals[i], nullptr, &original_actions_[i]);
    }
    // SIGINT and SIGTERM are taken even where the shell that started the
    // trace in the background ignores them, so that Ctrl+C ends the trace
    // with its summary; SIGHUP stays ignored under nohup, SIGQUIT where a
    // shell starts a job in the background. SIGCHLD must not be ignored, or
    // the system reaps the child and its status is lost.
    sigemptyset(&waited_);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      const int signal = kChangedSignals[i];
      if (signal == SIGPIPE) continue;
      if ((signal == SIGHUP || signal == SIGQUIT) && original_actions_[i].sa_handler == SIG_IGN) {
        continue;
      }
      sigaddset(&waited_, signal);
    }
    sigprocmask(SIG_BLOCK, &waited_, &original_mask_);
    // A reader of the output that has gone is a refused write.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction take {};
    take.sa_handler = NeverRuns;
    take.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&take.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
      if (sigismember(&waited_, signal) == 1) sigaction(signal, &take, nullptr);
    }
#if defined(__linux__)
    signals_ = Fd(signalfd(-1, &waited_, SFD_NONBLOCK | SFD_CLOEXEC));
#endif
  }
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

  PathSyntax Syntax() override { return PathSyntax{}; }

  /// Ends the trace by the signal that ended the child, when `status`, the
  /// trace's exit status, is the child's for that signal; else returns.
  void EndAsTheChildDid(int status) const {
    const int signal = child_signal_;
    if (signal == 0 || status != 128 + signal) return;
    // A core file of the trace would take the place of varnel's.
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
      core.rlim_cur = 0;
      setrlimit(RLIMIT_CORE, &core);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Pending while blocked, then taken at the unblocking.
    (void)raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
  }

  std::string ResolveProgram(const std::string& program) override {
    for (const std::string& candidate : Candidates(program)) {
      std::string found = RealExecutable(candidate);
      if (!found.empty()) return found;
    }
    return std::string();
  }

  bool Finds(const std::string& program) override { return !Locate(program).empty(); }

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

  std::string NotFoundHint(const std::string& program) override {
    if (program.find('/') != std::string::npos) return std::string();
    struct stat info {};
    // A bare name is looked for on PATH only; one in the current folder
    // is not found that way.
    return stat(program.c_str(), &info) == 0 ? " on PATH (did you mean ./" + program + "?)"
                                             : " on PATH";
  }

  // The kernel queues inotify events as the changes happen, in order: a
  // notice is never read before its change, nor later than the next read.
  Watch WatchFolder(const std::string& folder) override {
    Watch watch;
#if defined(__linux__)
    folder_ = folder;
    notify_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    watch.wakes = notify_ && Rewatch();
    watch.notices = watch.wakes;
    // IN_CLOSE_WRITE tells each close of a file open for writing.
    watch.closes_told = watch.notices;
#else
    (void)folder;
#endif
    return watch;
  }

  bool TakeNotices(std::vector<Notice>& notices) override {
#if defined(__linux__)
    Drain();
    notices.insert(notices.end(), notices_.begin(), notices_.end());
    notices_.clear();
    return !std::exchange(lost_, false);
#else
    (void)notices;
    return true;
#endif
  }

  // Measured with bench/envelope.py (HACKING.md): a pause is never shorter
  // than a second (an absolute deadline on the monotonic clock); the rest
  // is what a machine busy on every core was seen to give, with room: a
  // start of at most 31 ms, a gap between dots of at most 1.13 s, beside
  // eight busy loops.
  Envelope VarnelEnvelope() override { return Envelope{2000000, 1000000, 1500000, 250000}; }

  Entry Look(const std::string& path) override {
    Entry entry;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return entry;
    if (S_ISDIR(info.st_mode)) {
      entry.kind = Entry::Kind::kDirectory;
      return entry;
    }
    // A FIFO, device or socket has no size that means anything, but its
    // last-write time tells a new one from one left by an earlier run.
    entry.kind = S_ISREG(info.st_mode) ? Entry::Kind::kFile : Entry::Kind::kOther;
    if (entry.kind == Entry::Kind::kFile) entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.stamp =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return entry;
  }

  bool FolderReadable(const std::string& folder) override {
    return std::unique_ptr<DIR, DirCloser>(opendir(folder.c_str())) != nullptr;
  }

  Access TryOpen(const std::string& path, bool /*exact*/) override {
    // POSIX has no sharing modes: `exact` changes nothing. Only a regular
    // file is opened, and without blocking, so that one replaced by a FIFO
    // in the meantime cannot hold the open.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? Access::kUntried : Access::kDenied;
    }
    if (!S_ISREG(info.st_mode)) return Access::kUntried;
    const Fd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file) return Access::kReadable;
    return errno == ENOENT || errno == ENOTDIR ? Access::kUntried : Access::kDenied;
  }

  std::string StartChild(const std::vector<std::string>& command) override {
    if (command.empty()) return "not found";
    // The file is found here, not by execvp: it would hand a file that is
    // not a program to sh, whose complaint would end with a status of its
    // own (2 for a syntax error, which reads as varnel's outcome 2).
    const std::string file = Locate(command.front());
    if (file.empty()) return "not found" + NotFoundHint(command.front());
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The child tells of a failed exec through this pipe, which a successful
    // one closes.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::strerror(errno);
    Fd report(ends[0]);
    Fd report_end(ends[1]);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return std::strerror(errno);
    if (pid == 0) {
      // Only async-signal-safe calls from here to the exec. The
      // dispositions first, while the signals are still blocked.
      for (std::size_t i = 0; i < kSignalCount; ++i) {
        sigaction(kChangedSignals[i], &original_actions_[i], nullptr);
      }
      sigprocmask(SIG_SETMASK, &original_mask_, nullptr);
      EndWithParent(parent);
      execv(file.c_str(), argv.data());
      const int error = errno;
      (void)!write(report_end.get(), &error, sizeof error);
      _exit(127);
    }
    report_end.Close();
    int error = 0;
    ssize_t got;
    while ((got = read(report.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      const std::string why = WhyNotRun(file, error);
      if (why == "not found") return why + NotFoundHint(command.front());
      // A name found on PATH: which file it was.
      return file == command.front() ? why : why + " (" + file + " on PATH)";
    }
    child_ = pid;
    return std::string();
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

  Moment Now() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Moment>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  }

  std::int64_t AgeOf(std::int64_t stamp) override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - stamp) / 1000000;
  }

  std::string LocalTime() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    char text[40];
    const std::size_t length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length) + "." + std::to_string(1000 + now.tv_nsec / 1000000).substr(1);
  }

  Wake Wait(Moment us) override {
    // An end seen along with a stop is told by the next wait.
    if (ChildEndNews()) return Wake::kChildEnded;
    bool changed = false;
#if defined(__linux__)
    if (notify_ && watch_ < 0) Rewatch();
    // For kNoticeGap after a change the folder is not listened to: one
    // whose changes never stop would wake the trace for each and keep it
    // at work. Their notices wait in the kernel's queue, in order, for the
    // next taking.
    const Moment now = Now();
    const bool listening = notify_ && watch_ >= 0 && now >= deaf_until_;
    if (notify_ && watch_ >= 0 && !listening) us = std::min(us, deaf_until_ - now);
    const timespec timeout = Timeout(us);
    pollfd entries[] = {{signals_.get(), POLLIN, 0}, { notify_.get(), POLLIN, 0 }};
    const nfds_t count = listening ? 2 : 1;
    if (ppoll(entries, count, &timeout, nullptr) > 0) {
      changed = count == 2 && (entries[1].revents & POLLIN) != 0;
    }
    if (changed) deaf_until_ = Now() + kNoticeGap;
#else
    const timespec timeout = Timeout(us);
    siginfo_t info;
    const int taken = sigtimedwait(&waited_, &info, &timeout);
    if (taken > 0) Take(taken);
#endif
    TakePending();
    if (stop_pending_) {
      stop_pending_ = false;
      return Wake::kStop;
    }
    if (ChildEndNews()) return Wake::kChildEnded;
    return changed ? Wake::kChange : Wake::kTimeout;
  }

  std::string OpenOutput(const std::string& path) override {
    if (path.empty()) {
      out_ = STDERR_FILENO;
      return std::string();
    }
    // Close-on-exec: the child must not hold the trace's output.
    Fd file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file) return std::strerror(errno);
    output_ = std::move(file);
    out_ = output_.get();
    return std::string();
  }

  bool WriteOut(std::string_view line) override { return WriteAll(out_, line); }

  bool WriteWholeFile(const std::string& path, std::string_view text) override {
    Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file) return false;
    const bool wrote = WriteAll(file.get(), text);
    return file.Close() && wrote;
  }

  void WriteError(std::string_view line) override { (void)WriteAll(STDERR_FILENO, line); }

 private:
  // Takes the waited-for signals that are pending, without waiting.
  void TakePending() {
    const timespec now{0, 0};
    siginfo_t info;
    for (int taken; (taken = sigtimedwait(&waited_, &info, &now)) > 0;) Take(taken);
  }

  void Take(int signal) {
    // SIGCHLD only wakes the wait, which then asks after the child.
    if (signal == SIGCHLD) return;
    stop_signal_ = signal;
    stop_pending_ = true;
  }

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

#if defined(__linux__)
  // Watches the folder by its path again: after it was removed or moved
  // away, the watch is gone or follows the folder elsewhere.
  bool Rewatch() {
    watch_ = inotify_add_watch(notify_.get(), folder_.c_str(),
                               IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR);
    return watch_ >= 0;
  }

  // Reads the pending events, a bounded number of reads at a time, and
  // keeps those of marker names as notices.
  void Drain() {
    alignas(inotify_event) char buffer[4096];
    for (int reads = 0; reads < 64 && notify_; ++reads) {
      const ssize_t got = read(notify_.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        Take(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void Take(const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) lost_ = true;
    if ((event.mask & (IN_IGNORED | IN_MOVE_SELF)) != 0) {
      if ((event.mask & IN_MOVE_SELF) != 0) inotify_rm_watch(notify_.get(), watch_);
      watch_ = -1;
      lost_ = true;  // whatever happens to the names now goes untold
    }
    const int index = event.len > 0 ? MarkerIndexOf(event.name) : 0;
    if (index == 0) return;
    const bool directory = (event.mask & IN_ISDIR) != 0;
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      notices_.push_back(
          Notice{index, directory ? Notice::What::kMadeDirectory : Notice::What::kMade});
    } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
      notices_.push_back(Notice{index, Notice::What::kRemoved});
    } else if ((event.mask & IN_MODIFY) != 0) {
      notices_.push_back(Notice{index, Notice::What::kWritten});
    } else if ((event.mask & IN_CLOSE_WRITE) != 0) {
      notices_.push_back(Notice{index, Notice::What::kClosed});
    }
  }

  Fd signals_;  // readable while a waited-for signal is pending
  Fd notify_;
  Moment deaf_until_ = 0;  // the folder is not listened to before then
  std::string folder_;
  int watch_ = -1;
  std::vector<Notice> notices_;  // read, not yet taken
  bool lost_ = false;            // some were lost since the last taking
#else
  void Drain() {}
#endif

  sigset_t waited_{};                                   // SIGINT, SIGTERM, SIGHUP, SIGCHLD
  sigset_t original_mask_{};                            // as the trace was started, for the child
  struct sigaction original_actions_[kSignalCount] {};  // of kChangedSignals, for the child
  int stop_signal_ = 0;  // the last signal that asked the trace to stop
  bool stop_pending_ = false;
  pid_t child_ = -1;
  bool ended_ = false;       // the child has ended and is reaped
  bool told_ended_ = false;  // the child's end was told
  int status_ = 0;
  int child_signal_ = 0;  // the signal that ended the child, if one did
  Fd output_;             // the file that OpenOutput opened
  int out_ = STDOUT_FILENO;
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
