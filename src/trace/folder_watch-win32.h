// The changes of the marker names in one folder, as Windows tells them
// (ReadDirectoryChangesW), in the order they happened.
#ifndef VARNEL_TRACE_FOLDER_WATCH_WIN32_H_
#define VARNEL_TRACE_FOLDER_WATCH_WIN32_H_

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows-win32.h"
#include "trace/handle-win32.h"
#include "trace/look.h"

namespace varnel::trace {

class FolderWatch {
 public:
  /// Watches the folder `folder` (in SystemPath's form) for its six marker
  /// names, whose paths, by index 1 to 6, are `markers`. Null where the
  /// system cannot tell which name changed (a file system or a Windows
  /// without ReadDirectoryChangesW).
  static std::unique_ptr<FolderWatch> Start(const std::wstring& folder,
                                            const std::array<std::wstring, 7>& markers);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  /// Signalled once changes are there to take; null once the watch has
  /// ended (the folder was removed or moved away), when it tells of nothing
  /// more.
  HANDLE Ready() const { return pending_ ? event_.get() : nullptr; }

  /// Appends the changes of the marker names told since the last call, in
  /// order; false when some were lost (the system's buffer overflowed, or
  /// the watch ended). Reads at most kReads buffers, so that a folder whose
  /// other files never stop changing cannot hold the caller. The watch
  /// follows the folder it opened: once that is no longer the folder at
  /// the path, its changes are not the markers', and the watch ends.
  bool Take(std::vector<Notice>& notices);

 private:
  static constexpr int kReads = 4;
  // Each read's buffer: 64 KB, the most a folder on a network share takes.
  static constexpr DWORD kBufferBytes = 64 * 1024;

  FolderWatch(Handle folder, Handle event, std::wstring path,
              const std::array<std::wstring, 7>& markers);
  bool Read();
  bool StillAtPath() const;
  void End();
  void Parse(DWORD bytes, std::vector<Notice>& notices) const;

  Handle folder_;
  Handle event_;
  std::wstring path_;
  std::array<std::wstring, 7> markers_;
  OVERLAPPED overlapped_{};
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the records need
  bool pending_ = false;       // a read is under way
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_FOLDER_WATCH_WIN32_H_
