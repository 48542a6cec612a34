// varnel-trace on POSIX systems. On Linux the kernel tells of changes in
// the folder (inotify), so an idle trace sleeps until something happens;
// elsewhere it looks at the interval.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "platform/write_all-posix.h"
#include "trace/run_trace.h"
#include "trace/system.h"

namespace varnel::trace {

namespace {

// A SIGINT or SIGTERM only has to end the wait it interrupts: the wait is
// the one place where they are let through.
void Interrupted(int /*signal*/) {}

class PosixSystem : public System {
 public:
  PosixSystem() {
    // A reader of standard output that has gone is a refused write.
    (void)signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &waiting_);
    sigdelset(&waiting_, SIGINT);
    sigdelset(&waiting_, SIGTERM);
    // Caught even where the shell that started the trace in the background
    // ignores SIGINT: Ctrl+C ends the trace with its summary.
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  ~PosixSystem() override {
    if (notify_ >= 0) close(notify_);
  }
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  PathSyntax Syntax() override { return PathSyntax{}; }

  std::string CheckFolder(const std::string& folder) override {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
      return errno == ENOENT ? "it does not exist" : std::string(std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return "it cannot be read: " + std::string(std::strerror(errno));
    closedir(listing);
    return std::string();
  }

  bool WatchFolder(const std::string& folder) override {
#if defined(__linux__)
    folder_ = folder;
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return notify_ >= 0 && Rewatch();
#else
    (void)folder;
    return false;
#endif
  }

  Entry Look(const std::string& path) override {
    Entry entry;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return entry;
    entry.kind = S_ISDIR(info.st_mode) ? Entry::Kind::kDirectory : Entry::Kind::kFile;
    entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.stamp =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return entry;
  }

  Access TryOpen(const std::string& path) override {
    // Non-blocking, so that a FIFO cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      close(fd);
      return Access::kReadable;
    }
    return errno == ENOENT ? Access::kUntried : Access::kDenied;
  }

  std::int64_t Now() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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

  Wake Wait(std::int64_t ms) override {
#if defined(__linux__)
    if (notify_ >= 0 && watch_ < 0) Rewatch();
#endif
    pollfd entry{notify_, POLLIN, 0};
    const timespec timeout{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    const int ready = ppoll(&entry, watch_ >= 0 ? 1 : 0, &timeout, &waiting_);
    if (ready < 0) return errno == EINTR ? Wake::kStop : Wake::kTimeout;
    if (ready == 0) return Wake::kTimeout;
    Drain();
    return Wake::kChange;
  }

  bool WriteOut(std::string_view line) override { return WriteAll(STDOUT_FILENO, line); }
  void WriteError(std::string_view line) override { (void)WriteAll(STDERR_FILENO, line); }

 private:
#if defined(__linux__)
  // Watches the folder by its path again: after it was removed or moved
  // away, the watch is gone or follows the folder elsewhere.
  bool Rewatch() {
    watch_ = inotify_add_watch(notify_, folder_.c_str(),
                               IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR);
    return watch_ >= 0;
  }

  // Reads the pending events; they only say that something changed.
  void Drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(notify_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & (IN_IGNORED | IN_MOVE_SELF)) != 0) {
          if ((event->mask & IN_MOVE_SELF) != 0) inotify_rm_watch(notify_, watch_);
          watch_ = -1;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
#else
  void Drain() {}
#endif

  sigset_t waiting_{};  // the signal mask during a wait: SIGINT and SIGTERM let through
  std::string folder_;
  int notify_ = -1;
  int watch_ = -1;
};

}  // namespace

}  // namespace varnel::trace

int main(int argc, char** argv) {
  varnel::trace::PosixSystem system;
  return varnel::trace::RunTrace(system, std::vector<std::string>(argv + 1, argv + argc));
}
