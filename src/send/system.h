// What varnel-send asks of the operating system, behind one interface so
// that its logic can be driven by an in-memory fake in tests: the watch of
// the marker folder that the trace needs (trace::Watcher), the lock, the
// markers, the two children (varnel and the sender) and the wait. The
// POSIX and Win32 implementations (system-posix.cc, system-win32.cc) hold
// the program's entry too, which hands the arguments to RunSend.
#ifndef VARNEL_SEND_SYSTEM_H_
#define VARNEL_SEND_SYSTEM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trace/system.h"

namespace varnel::send {

using trace::Moment;

/// A process as the lock names it: its number, and the system's mark of
/// when it began, which tells it apart from a later process given the same
/// number (empty where the system does not tell).
struct Process {
  std::int64_t id = 0;
  std::string began;
};

class System : public virtual trace::Watcher {
 public:
  /// The path of a program named `name` (".exe" added on Windows) in the
  /// folder of varnel-send's own executable.
  virtual std::string Beside(const std::string& name) = 0;
  /// The file that runs for `program` as the system finds it, every
  /// symbolic link followed: the file whose folder varnel finds its
  /// markers in. Empty when there is none.
  virtual std::string ResolveProgram(const std::string& program) = 0;
  /// Why `program` cannot run, in a few words ("not found on PATH", "it is
  /// not executable", "its interpreter '/bin/x' cannot be found"); empty
  /// when nothing that can be told before starting it stands in the way.
  virtual std::string WhyCannotRun(const std::string& program) = 0;

  /// Empty when lines can be appended to the file `path` (made if need
  /// be); else why not.
  virtual std::string CheckAppend(const std::string& path) = 0;
  /// Appends `text` to the file `path` in one write. False on failure.
  virtual bool Append(const std::string& path, std::string_view text) = 0;
  /// The whole of the file `path`. False when it cannot be read.
  virtual bool ReadWhole(const std::string& path, std::string& content) = 0;
  /// Sends the trace's lines (WriteOut) to the end of the file `path`.
  /// Empty on success, else why not.
  virtual std::string OpenTraceOutput(const std::string& path) = 0;

  enum class Lock { kTaken, kHeld, kFailed };
  /// Takes the lock `path`: a file in the marker folder, made if need be,
  /// held so that another TakeLock of it fails (kHeld) until every process
  /// that holds it has ended or let it go: this one, and the children it
  /// starts afterwards, which inherit it. The system lets go of it when a
  /// holder ends, however it ends. kFailed: it cannot be made, `why`.
  virtual Lock TakeLock(const std::string& path, std::string& why) = 0;
  /// The text of the lock file `path`, held by another or not; empty when
  /// it cannot be read.
  virtual std::string ReadLock(const std::string& path) = 0;
  /// Replaces the text of the lock this process holds with `text`, and
  /// gives in `stamp` the last-write time that the file got (Entry::stamp):
  /// the folder's own clock, now. False on failure.
  virtual bool WriteLock(std::string_view text, std::int64_t& stamp) = 0;
  /// Lets go of the lock this process holds and removes its file, unless
  /// a child that inherited it still runs.
  virtual void ReleaseLock() = 0;

  /// This process, as the lock names it.
  virtual Process Self() = 0;
  /// The name of this machine.
  virtual std::string MachineName() = 0;
  /// Whether `process`, of this machine, still runs.
  virtual bool Runs(const Process& process) = 0;
  /// Milliseconds in the stamp `stamp` (Entry::stamp's units).
  virtual std::int64_t StampMs(std::int64_t stamp) = 0;

  /// Deletes the file `path`. False when it is still there.
  virtual bool RemoveFile(const std::string& path) = 0;

  /// Starts varnel, `command`, with this process's standard streams, as it
  /// would run alone: a console's Ctrl+C reaches it. Empty on success, else
  /// why not.
  virtual std::string StartVarnel(const std::vector<std::string>& command, Process& started) = 0;
  /// Starts the sender, `command`, so that it can be ended together with
  /// all it starts (a process group of its own on POSIX, a job on Windows
  /// that ends it even when varnel-send is killed). Where the system cannot
  /// do that, `note` says so in one line and what will be done instead.
  /// Empty on success, else why not.
  virtual std::string StartSender(const std::vector<std::string>& command, Process& started,
                                  std::string& note) = 0;
  /// True once varnel has ended, its exit status in `status` (on POSIX 128
  /// + the signal's number for one ended by a signal).
  virtual bool VarnelEnded(int& status) = 0;
  /// True once the sender and everything it started have ended.
  virtual bool SenderEnded() = 0;
  /// Passes the stop that varnel-send was asked for on to varnel, or with
  /// `hard` ends it at once.
  virtual void StopVarnel(bool hard) = 0;
  /// Asks the sender and all it started to end (SIGTERM), or with `hard`
  /// ends them at once (SIGKILL, TerminateJobObject).
  virtual void EndSender(bool hard) = 0;

  enum class Wake { kTimeout, kChange, kStop, kChildEnded };
  /// Waits up to `us` microseconds, less if the watched folder changes
  /// (kChange), varnel-send is asked to stop (Ctrl+C, SIGINT, SIGTERM,
  /// SIGHUP, a console's close: kStop) or a child ends (kChildEnded).
  virtual Wake Wait(Moment us) = 0;

  /// Writes `text` to standard output, or to standard error.
  virtual void Print(std::string_view text) = 0;
  virtual void Say(std::string_view text) = 0;
};

}  // namespace varnel::send

#endif  // VARNEL_SEND_SYSTEM_H_
