// What varnel-trace asks of the operating system, behind one interface so
// that the trace can be driven by an in-memory fake in tests. The POSIX and
// Win32 implementations (system-posix.cc, system-win32.cc) hold the
// program's entry too, which hands the arguments to RunTrace.
#ifndef VARNEL_TRACE_SYSTEM_H_
#define VARNEL_TRACE_SYSTEM_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "trace/look.h"

namespace varnel::trace {

class System {
 public:
  virtual ~System() = default;

  /// How paths given on the command line are spelled: the rule that cuts
  /// the directory off `--beside PROGRAM`.
  virtual PathSyntax Syntax() = 0;

  /// Empty when `folder` is a folder whose entries can be listed; else why
  /// not, in a few words ("does not exist", "is not a folder").
  virtual std::string CheckFolder(const std::string& folder) = 0;

  /// Asks to be woken by changes in `folder` (see Wait). False when the
  /// system cannot tell of them there: the trace then looks at the interval.
  virtual bool WatchFolder(const std::string& folder) = 0;

  /// The entry at `path`: absent, a directory, or a file with its size and
  /// last-write time. Opens no file. Any failure reads as absent, as for
  /// the monitor.
  virtual Entry Look(const std::string& path) = 0;

  /// Whether the monitor could open the file `path` for reading now. Opens
  /// it, if at all, for an instant, for reading only, sharing it with
  /// readers, writers and deleters, so that it never stands in the way of
  /// the sender or of the monitor's deletion.
  virtual Access TryOpen(const std::string& path) = 0;

  /// Milliseconds on a clock that only goes forward.
  virtual std::int64_t Now() = 0;

  /// The local wall-clock time, "2026-12-12 20:47:14.123".
  virtual std::string LocalTime() = 0;

  enum class Wake { kTimeout, kChange, kStop };
  /// Waits up to `ms` milliseconds, less if the watched folder changes
  /// (kChange) or the trace is asked to stop (Ctrl+C, SIGINT, SIGTERM:
  /// kStop).
  virtual Wake Wait(std::int64_t ms) = 0;

  /// Hands `line` to standard output at once, as one write. False when the
  /// system refused it.
  virtual bool WriteOut(std::string_view line) = 0;

  /// Writes `line` to standard error.
  virtual void WriteError(std::string_view line) = 0;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_SYSTEM_H_
