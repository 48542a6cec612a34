// The trace as a loop runs it: a folder watched, the runs of varnel in it
// told and judged, and the waiting left to the loop. varnel-trace's own
// loop (run_trace.h) runs one; a program that runs a send (varnel-send)
// runs one inside its own loop, beside the sender it started, and tells it
// of varnel's start and end and of the sender's end.
#ifndef VARNEL_TRACE_SESSION_H_
#define VARNEL_TRACE_SESSION_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trace/system.h"

namespace varnel::trace {

class Tracer;
struct Line;

/// How often the folder is looked at during a run unless --interval says
/// otherwise: often enough to tell the order of changes 50 ms apart.
constexpr std::int64_t kDefaultIntervalMs = 20;
/// How often an idle folder is looked at when the system tells of its
/// changes anyway: only in case a change goes untold.
constexpr std::int64_t kIdleLookMs = 1000;

/// What to watch, and how.
struct Options {
  std::string dir = ".";
  bool dir_given = false;
  std::string beside;  // --beside's program, as given
  int runs = 0;        // 0: without end
  bool clock = false;
  bool fresh = false;  // every marker there when the trace begins is this sending's
  std::int64_t interval = kDefaultIntervalMs;
  std::int64_t linger = -1;  // milliseconds; -1: the default
  bool output_given = false;
  std::string output;                // --output's file; empty with output_given: standard error
  std::string verdict;               // --verdict's file
  std::vector<std::string> command;  // the program to run and its arguments
  bool help = false;
};

/// What the trace concludes of the runs it watched.
enum class Verdict {
  kKept,         // every run kept the protocol, as far as it could prove
  kBroken,       // a run broke it (or a marker was not a regular file)
  kUnclear,      // none proven broken, one at least not proven kept
  kInterrupted,  // none proven broken, and a run was cut short by a stop
};

/// "kept", "broken", "unclear", "interrupted": the word of the verdict file.
const char* VerdictWord(Verdict verdict);

class Session {
 public:
  /// Watches `options.dir`. With `child`, it follows the one run of a
  /// varnel that the caller starts, named `program` in its lines.
  Session(Watcher& watcher, const Options& options, bool child, std::string program);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Asks the system to watch, takes the first look and writes the first
  /// line. False when that line could not be written: the trace goes on
  /// (a varnel it follows runs all the same), its lines lost.
  bool Begin();
  /// The caller is about to start varnel: the moment taken as its start,
  /// as varnel may poll before the system says it has started.
  void VarnelStarting();
  /// varnel has started.
  void VarnelStarted();
  /// varnel could not be started, for `why`.
  void VarnelNotStarted(const std::string& why);
  /// varnel ended with exit status `status`: the folder as it left it is
  /// looked at, and its run judged.
  void VarnelEnded(int status);
  /// The sender, and all it started, has ended: once varnel has too, the
  /// watch for markers made late ends as soon as every change before the
  /// sender's end has been told and looked at.
  void SenderEnded();
  /// How long the caller may wait, in microseconds, before it calls Step:
  /// less if the system wakes it for a change (Step(true)).
  std::int64_t Due();
  /// After a wait: takes what the system told and looks at the folder
  /// when a look is due.
  void Step(bool changed);
  /// The trace is asked to stop: a run under way is told as it stands.
  void Stop();

  /// True once the trace has watched all it was asked to.
  bool done() const;
  /// True once a line could not be written.
  bool lines_lost() const { return !writing_; }
  Verdict verdict() const;

 private:
  using Sights = std::array<Sight, 7>;
  Moment Now();
  Sights LookAt();
  void TakeNotices();
  Sights LookNow();
  Sights Seen(const Sights& look);
  void Write();

  Watcher& watcher_;
  const Options& options_;
  bool child_;
  std::string program_;
  std::string base_;
  Watcher::Watch watch_;
  std::unique_ptr<Tracer> tracer_;
  std::vector<Line> lines_;
  Moment began_ = 0;
  Moment last_look_ = 0;
  Sights last_{};
  bool changed_ = false;  // a change was told since the last look
  Moment starting_ = 0;   // when varnel was about to be started
  bool writing_ = true;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_SESSION_H_
