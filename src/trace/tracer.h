// The rules of the trace: what each change of a marker means, how changes
// group into runs, and where a sending program broke the protocol that the
// monitor relies on. Pure logic, fed with looks at the folder and their times.
#ifndef VARNEL_TRACE_TRACER_H_
#define VARNEL_TRACE_TRACER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trace/look.h"

namespace varnel::trace {

/// A line of the trace: when (milliseconds since the trace began) and what.
struct Line {
  std::int64_t ms;
  std::string text;
};

/// The monitor's start wait: its polls for the start marker, one a second.
constexpr std::int64_t kStartWaitMs = 20000;
/// With a monitor, how long the trace goes on watching once that monitor
/// must have given up: after its start wait without a start marker, or
/// after a finish marker whose markers it did not delete.
constexpr std::int64_t kGraceMs = 10000;
/// With a monitor, how long the trace watches after the clean-up for
/// markers that the sender makes too late.
constexpr std::int64_t kSettleMs = 1000;

/// Turns looks at the marker folder into the lines of the trace: one line
/// per change of a marker as it is seen, and a summary at the end of each
/// run. A run begins when a marker file appears in a folder that holds
/// none (or with the trace, if some are there) and ends when none is left,
/// which is the monitor's clean-up; a directory of a marker's name belongs
/// to no run. Changes seen in one look are told in the order in which the
/// protocol makes them (start, outcomes 1 to 4, finish; removals last), so
/// only changes at least one look apart can break it.
class Tracer {
 public:
  /// Ends after `runs` runs (0: never). With `with_monitor`, it follows the
  /// one run of a monitor started together with the trace: the start marker
  /// is due within the monitor's start wait, and the trace ends on its own
  /// once that monitor must have ended (see kGraceMs and kSettleMs).
  Tracer(int runs, bool with_monitor) : runs_(runs), with_monitor_(with_monitor) {}

  /// The first look, as the trace begins (time 0).
  void Begin(const Look& look, std::vector<Line>& lines);
  /// A later look, at `now` milliseconds.
  void Observe(const Look& look, std::int64_t now, std::vector<Line>& lines);
  /// The trace is ended from outside at `now`: the summary of a run in
  /// progress, if any.
  void Stop(std::int64_t now, std::vector<Line>& lines);

  /// True once the trace has watched all it was asked to.
  bool done() const { return done_; }
  /// True while a run is in progress: the folder is then looked at at the
  /// full rate, since a file's growth may raise no notification.
  bool busy() const { return run_.has_value(); }
  /// The time of the next look due even if the folder does not change, or
  /// -1 when there is none.
  std::int64_t deadline() const;
  /// True when detail marker `index` (2 or 3) is to be opened for an
  /// instant in the look `look`: only while the finish marker is there, when
  /// the monitor reads it, and only when it changed or could not be opened
  /// last time, so that a sender keeping the protocol is never in the way.
  bool WantsAccess(int index, const Look& look) const;
  /// True when a run broke the protocol or a marker was a directory.
  bool broken() const { return broken_; }

 private:
  enum class Breach {
    kStale,
    kDirectory,
    kFinishWithoutStart,
    kLateOutcome,
    kLateText,
    kNewStart,
    kLateStart,
    kNoStart,
    kHeld,
    kDenied,
    kOutlived,
    kAfterCleanup,
  };
  struct Found {
    Breach breach;
    int index;
    std::string text;
  };
  struct Run {
    // Declared, so that std::optional<Run> can be made before the default
    // member initializers of this nested class are parsed (clang).
    Run() {}  // NOLINT(modernize-use-equals-default)
    int number = 0;
    std::int64_t began = 0;
    bool started = false;   // the start marker was seen
    bool finished = false;  // the finish marker was seen
    std::int64_t finished_at = 0;
    Look at_finish;                // the look in which the finish marker came
    std::int64_t emptied_at = -1;  // with a monitor: when it last held no file
    std::vector<Found> found;
  };
  enum class End { kCleanedUp, kOutlived, kStopped };

  void Change(int index, const Entry& before, const Look& look, std::int64_t now,
              std::vector<Line>& lines);
  void Appeared(int index, const Look& look, std::int64_t now);
  void OpenRun(std::int64_t now);
  void Settle(const Look& look, std::int64_t now, std::vector<Line>& lines);
  void Note(Breach breach, int index, std::string text);
  bool Noted(Breach breach, int index) const;
  void CheckTimeline(const Look& look, std::int64_t now, std::vector<Line>& lines);
  void NoRun(std::int64_t now, std::vector<Line>& lines);
  void EndRun(End how, std::int64_t now, std::vector<Line>& lines);
  void Conclude(std::int64_t now, bool so_far, std::vector<Line>& lines);

  int runs_;
  bool with_monitor_;
  Look last_{};
  Look probed_{};  // the last look at each detail marker that tried to open it
  std::optional<Run> run_;
  int runs_ended_ = 0;
  bool start_in_time_ = false;  // with a monitor: the start marker came within its wait
  bool broken_ = false;
  bool done_ = false;
};

/// Milliseconds as seconds with three decimals: "12.345".
std::string Seconds(std::int64_t ms);

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_TRACER_H_
