// What varnel-trace asks of the operating system, behind one interface so
// that the trace can be driven by an in-memory fake in tests: the watch of
// the folder (Watcher), which a program that runs the trace inside it
// provides too, and varnel-trace's own process (System). The POSIX and
// Win32 implementations (system-posix.cc, system-win32.cc) hold the
// program's entry too, which hands the arguments to RunTrace.
#ifndef VARNEL_TRACE_SYSTEM_H_
#define VARNEL_TRACE_SYSTEM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "trace/envelope.h"
#include "trace/look.h"

namespace varnel::trace {

/// What a trace needs of the system to watch a folder and write its lines:
/// the part of the system that a program running the trace inside it
/// (varnel-send) provides too.
class Watcher {
 public:
  virtual ~Watcher() = default;

  /// How paths given on the command line are spelled: the rule that cuts
  /// the directory off `--beside PROGRAM`.
  virtual PathSyntax Syntax() = 0;

  /// How the system tells of changes in a watched folder.
  struct Watch {
    bool wakes = false;    // Wait returns kChange when something in the folder changes
    bool notices = false;  // TakeNotices tells which marker name was made or removed
    Moment slack = 0;      // how long after a change its notice may be read
    /// A deleted file stays, and its removal is told, until its last
    /// handle closes: after the removal of files deleted after it, and
    /// never while a writer (or a reader) still holds it.
    bool removals_at_last_close = false;
    /// A write is told once it has reached the disk: after later changes,
    /// or not before the file goes.
    bool writes_late = false;
    /// A writer's close of a file is told (kClosed): a file with no close
    /// told since its last write may still be held open by its writer.
    bool closes_told = false;
  };
  /// Asks to be told of changes in `folder`. Where the system cannot tell
  /// of them, the trace looks at the interval.
  virtual Watch WatchFolder(const std::string& folder) = 0;

  /// Appends to `notices` the changes of the six marker names that the
  /// system told of since the last call, in the order they happened, and
  /// leaves the rest (other names) aside. False when the system lost some.
  /// Reads a bounded amount: a folder whose changes never stop cannot hold
  /// the trace here.
  virtual bool TakeNotices(std::vector<Notice>& notices) = 0;

  /// How varnel runs on this system: the bounds the replay allows it.
  virtual Envelope VarnelEnvelope() = 0;

  /// The entry at `path`: absent, a directory, another kind of entry
  /// (FIFO, device, socket), or a regular file with its size and last-write
  /// time. Opens no file. Any failure reads as absent, as for the monitor.
  virtual Entry Look(const std::string& path) = 0;

  /// Whether the folder can still be listed: false once it is gone or
  /// unreadable, when a missing marker says nothing of the sender.
  virtual bool FolderReadable(const std::string& folder) = 0;

  /// Whether the monitor could open the regular file `path` for reading
  /// now. Opens it, if at all, for an instant, for reading only, and never
  /// anything but a regular file. With `exact`, it shares the file as the
  /// monitor's own open does (readers and writers, not deleters: on Windows
  /// a sender holding it with delete access then shows as kHeld), which
  /// would make the monitor's deletion fail if it came in that instant;
  /// without, it shares deletion too and stands in nobody's way.
  /// kPendingDelete: the file is deleted but still held open by someone.
  virtual Access TryOpen(const std::string& path, bool exact) = 0;

  /// Microseconds on a clock that only goes forward.
  virtual Moment Now() = 0;

  /// Milliseconds since the last write of the entry whose last-write time
  /// is `stamp` (Entry::stamp), by the wall clock; negative for a stamp in
  /// the future.
  virtual std::int64_t AgeOf(std::int64_t stamp) = 0;

  /// The local wall-clock time, "2026-12-12 20:47:14.123".
  virtual std::string LocalTime() = 0;

  /// Hands `line` (UTF-8; on Windows generalized UTF-8) to the trace's
  /// output at once, as one write. False when the system refused it.
  virtual bool WriteOut(std::string_view line) = 0;
};

/// What varnel-trace asks of the system besides watching: finding and
/// running its program, waiting, and its output and verdict files.
class System : public virtual Watcher {
 public:
  /// The program that `program` names, as the system would start it (on
  /// POSIX a name without a slash is looked for on PATH), with every
  /// symbolic link followed: the file whose directory that program finds
  /// its markers in. Empty when there is no such file.
  virtual std::string ResolveProgram(const std::string& program) = 0;

  /// Whether the system, looking for `program` as it does to start it (on
  /// POSIX a name without a slash on PATH only), finds an entry of that
  /// name, even one that it cannot run (a directory, a file that may not be
  /// executed): false when the program is not found.
  virtual bool Finds(const std::string& program) = 0;

  /// What to add to "not found" for a program given as `program` that
  /// cannot be found: where it was looked for, and the name that may have
  /// been meant (" on PATH (did you mean ./varnel?)"); empty otherwise.
  virtual std::string NotFoundHint(const std::string& program) = 0;

  /// Empty when `folder` is a folder whose entries can be listed; else why
  /// not, in a few words ("does not exist", "is not a folder").
  virtual std::string CheckFolder(const std::string& folder) = 0;

  /// Starts `command` (the program, then its arguments) as a child, with
  /// this process's standard streams, environment, signal mask and
  /// dispositions as they were when the trace started; where the system
  /// allows, the child is ended when the trace ends, even killed outright.
  /// Empty on success, else why not, in a few words, "not found..." when
  /// the program is not there.
  virtual std::string StartChild(const std::vector<std::string>& command) = 0;

  /// With a child started: true once it has ended, its exit status then in
  /// `status` (on POSIX 128 + the signal's number for one ended by a signal,
  /// as a shell says). Reaps it.
  virtual bool ChildEnded(int& status) = 0;

  /// Asks the child to end: with the signal that stopped the trace, as the
  /// console would have sent it (`hard` false), or at once (`hard` true).
  virtual void StopChild(bool hard) = 0;

  enum class Wake { kTimeout, kChange, kStop, kChildEnded };
  /// Waits up to `us` microseconds, less if the watched folder changes
  /// (kChange), the trace is asked to stop (Ctrl+C, SIGINT, SIGTERM,
  /// SIGHUP, a console's close: kStop) or the child ends (kChildEnded).
  virtual Wake Wait(Moment us) = 0;

  /// Sends WriteOut's lines to the file `path`, appended to what it holds
  /// (made if need be), or to standard error when `path` is empty; until
  /// then they go to standard output. Empty on success, else why not.
  virtual std::string OpenOutput(const std::string& path) = 0;

  /// Replaces the content of the file `path` with `text`. False on failure.
  virtual bool WriteWholeFile(const std::string& path, std::string_view text) = 0;

  /// Writes `line` to standard error.
  virtual void WriteError(std::string_view line) = 0;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_SYSTEM_H_
