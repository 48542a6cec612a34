// The watch of a marker folder on Windows, and the trace's lines: the
// trace::Watcher that varnel-trace's system and varnel-send's system both
// are. Which marker was made or removed is told in order where the system
// tells it (ReadDirectoryChangesW, folder_watch-win32.h), and that
// something changed elsewhere (FindFirstChangeNotification).
#ifndef VARNEL_TRACE_WATCHER_WIN32_H_
#define VARNEL_TRACE_WATCHER_WIN32_H_

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows-win32.h"
#include "trace/folder_watch-win32.h"
#include "trace/handle-win32.h"
#include "trace/output-win32.h"
#include "trace/system.h"

namespace varnel::trace {

struct ChangeCloser {
  void operator()(HANDLE change) const { FindCloseChangeNotification(change); }
};

class Win32Watcher : public virtual Watcher {
 public:
  Win32Watcher();

  PathSyntax Syntax() override;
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
  /// (made if need be, never inherited by a child), in the encoding it is
  /// in, or to standard error when `path` is empty; until then they go to
  /// standard output. Empty on success, else why not.
  std::string AppendLinesTo(const std::string& path);

  /// The handle that a wait waits on for a change of the watched folder,
  /// or null when there is none.
  HANDLE Ready() const;
  /// The wait woke for Ready(): the next change is to be told too.
  void Rearm();

 private:
  std::unique_ptr<FolderWatch> watch_;  // which names changed, where the system tells
  std::wstring watch_path_;             // the folder watched, and its markers
  std::array<std::wstring, 7> markers_;
  Owned<ChangeCloser> change_;  // that something changed, where it does not
  Handle output_;               // the file that AppendLinesTo opened
  Output out_;
  LARGE_INTEGER frequency_{};
};

/// ERROR_SUCCESS when the entries of `folder` can be listed, else why not.
DWORD ListingError(const std::string& folder);

/// A FILETIME as one number of 100-nanosecond ticks.
std::int64_t Stamp(const FILETIME& time);

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_WATCHER_WIN32_H_
