// The watch of a marker folder on POSIX systems, and the trace's lines: the
// trace::Watcher that varnel-trace's system and varnel-send's system both
// are. On Linux the kernel tells of changes in the folder (inotify);
// elsewhere the trace looks at the interval.
#ifndef VARNEL_TRACE_WATCHER_POSIX_H_
#define VARNEL_TRACE_WATCHER_POSIX_H_

#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include <string>
#include <string_view>
#include <vector>

#include "process/fd-posix.h"
#include "trace/system.h"

namespace varnel::trace {

class PosixWatcher : public virtual Watcher {
 public:
  PathSyntax Syntax() override { return PathSyntax{}; }
  Watch WatchFolder(const std::string& folder) override;
  bool TakeNotices(std::vector<Notice>& notices) override;
  Envelope VarnelEnvelope() override;
  Entry Look(const std::string& path) override;
  bool FolderReadable(const std::string& folder) override;
  Access TryOpen(const std::string& path, bool exact) override;
  Moment Now() override;
  std::int64_t AgeOf(std::int64_t stamp) override;
  std::string LocalTime() override;
  bool WriteOut(std::string_view line) override;

  /// Sends WriteOut's lines to the file `path`, appended to what it holds
  /// (made if need be, never inherited by a child), or to standard error
  /// when `path` is empty; until then they go to standard output. Empty on
  /// success, else why not.
  std::string AppendLinesTo(const std::string& path);

  /// For a wait of at most `us` microseconds: the descriptor that becomes
  /// readable when the watched folder changes, or -1 when the wait is not
  /// to listen to it now, `us` then cut to the moment it listens again.
  int Listen(Moment& us);
  /// The wait woke for a change of the folder: for a moment the folder is
  /// not listened to, so that one whose changes never stop cannot keep the
  /// waiter at work.
  void Woke();

 private:
#if defined(__linux__)
  bool Rewatch();
  void Drain();
  void Take(const inotify_event& event);

  Fd notify_;
  Moment woke_at_ = 0;   // the last wake for a change of the folder
  int other_wakes_ = 0;  // wakes since the last that brought a marker's notice
  std::string folder_;
  int watch_ = -1;
  std::vector<Notice> notices_;  // read, not yet taken
  bool lost_ = false;            // some were lost since the last taking
#endif
  Fd output_;  // the file that AppendLinesTo opened
  int out_ = 1;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_WATCHER_POSIX_H_
