#include "trace/watcher-posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/write_all-posix.h"

namespace varnel::trace {

namespace {

struct DirCloser {
  void operator()(DIR* listing) const { closedir(listing); }
};

#if defined(__linux__)
// How long after a change the folder is not listened to, in microseconds:
// at first, and at most, after changes of other names only, one after
// another (a log written beside the markers).
constexpr Moment kNoticeGap = 2000;
constexpr Moment kQuietGap = 100000;

// The marker that a file name in the folder is: "E4.$$$" is 4; 0 for any
// other name.
int MarkerIndexOf(const char* name) {
  if (std::strlen(name) != 6 || name[0] != 'E' || std::strcmp(name + 2, ".$$$") != 0) return 0;
  const int index = name[1] - '0';
  return index >= 1 && index <= 6 ? index : 0;
}
#endif

}  // namespace

// The kernel queues inotify events as the changes happen, in order: a
// notice is never read before its change, nor later than the next read.
Watcher::Watch PosixWatcher::WatchFolder(const std::string& folder) {
  Watch watch;
#if defined(__linux__)
  folder_ = folder;
  notify_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  watch.wakes = notify_ && Rewatch();
  watch.notices = watch.wakes;
  // IN_CLOSE_WRITE tells each close of a file open for writing; IN_OPEN
  // and IN_CLOSE_NOWRITE, with it, whether some handle is still open.
  watch.closes_told = watch.notices;
#else
  (void)folder;
#endif
  return watch;
}

bool PosixWatcher::TakeNotices(std::vector<Notice>& notices) {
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
Envelope PosixWatcher::VarnelEnvelope() { return Envelope{2000000, 1000000, 1500000, 250000}; }

Entry PosixWatcher::Look(const std::string& path) {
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
  entry.stamp = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return entry;
}

bool PosixWatcher::FolderReadable(const std::string& folder) {
  return std::unique_ptr<DIR, DirCloser>(opendir(folder.c_str())) != nullptr;
}

Access PosixWatcher::TryOpen(const std::string& path, bool /*exact*/) {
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

Moment PosixWatcher::Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Moment>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::int64_t PosixWatcher::AgeOf(std::int64_t stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - stamp) / 1000000;
}

std::string PosixWatcher::LocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  char text[40];
  const std::size_t length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length) + "." + std::to_string(1000 + now.tv_nsec / 1000000).substr(1);
}

bool PosixWatcher::WriteOut(std::string_view line) { return WriteAll(out_, line); }

std::string PosixWatcher::AppendLinesTo(const std::string& path) {
  if (path.empty()) {
    out_ = STDERR_FILENO;
    return std::string();
  }
  // Close-on-exec: a child must not hold the trace's output.
  Fd file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file) return std::strerror(errno);
  output_ = std::move(file);
  out_ = output_.get();
  return std::string();
}

#if defined(__linux__)
int PosixWatcher::Listen(Moment& us) {
  if (notify_ && watch_ < 0) Rewatch();
  if (!notify_ || watch_ < 0) return -1;
  // For kNoticeGap after a change the folder is not listened to. Its
  // notices wait in the kernel's queue, in order, for the next taking.
  const Moment now = Now();
  Moment gap = kNoticeGap;
  for (int n = 0; n < other_wakes_ && gap < kQuietGap; ++n) gap *= 2;
  const Moment until = woke_at_ + std::min(gap, kQuietGap);
  if (now >= until) return notify_.get();
  us = std::min(us, until - now);
  return -1;
}

// Each wake that brings no marker's notice doubles the gap, up to
// kQuietGap; a marker's notice brings it back to kNoticeGap. Its changes
// wait in the kernel's queue meanwhile, in order: the trace reads them up
// to kQuietGap late, which only widens their windows, and an idle trace
// looks at the folder once a second all the same.
void PosixWatcher::Woke() {
  woke_at_ = Now();
  ++other_wakes_;
}

// Watches the folder by its path again: after it was removed or moved
// away, the watch is gone or follows the folder elsewhere.
bool PosixWatcher::Rewatch() {
  watch_ = inotify_add_watch(notify_.get(), folder_.c_str(),
                             IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                 IN_OPEN | IN_CLOSE_NOWRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  return watch_ >= 0;
}

// Reads the pending events, a bounded number of reads at a time, and
// keeps those of marker names as notices.
void PosixWatcher::Drain() {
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

void PosixWatcher::Take(const inotify_event& event) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) lost_ = true;
  if ((event.mask & (IN_IGNORED | IN_MOVE_SELF)) != 0) {
    if ((event.mask & IN_MOVE_SELF) != 0) inotify_rm_watch(notify_.get(), watch_);
    watch_ = -1;
    lost_ = true;  // whatever happens to the names now goes untold
  }
  const int index = event.len > 0 ? MarkerIndexOf(event.name) : 0;
  if (index == 0) return;
  other_wakes_ = 0;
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
  } else if ((event.mask & IN_OPEN) != 0) {
    notices_.push_back(Notice{index, Notice::What::kOpened});
  } else if ((event.mask & IN_CLOSE_NOWRITE) != 0) {
    notices_.push_back(Notice{index, Notice::What::kClosedUnwritten});
  }
}
#else
int PosixWatcher::Listen(Moment& /*us*/) { return -1; }
void PosixWatcher::Woke() {}
#endif

}  // namespace varnel::trace
