// The rules of the trace: what each change of a marker means, how changes
// group into runs, and where a sending program broke the protocol that the
// monitor relies on. Pure logic, fed with looks at the folder and their
// times; what varnel reports is found by replaying its own run (model.h)
// against what was seen.
#ifndef VARNEL_TRACE_TRACER_H_
#define VARNEL_TRACE_TRACER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trace/look.h"
#include "trace/model.h"

namespace varnel::trace {

/// A line of the trace: when (milliseconds since the trace began) and what.
struct Line {
  std::int64_t ms;
  std::string text;
};

/// How long after a run's end the trace goes on watching for markers that
/// outlive it, unless told otherwise.
constexpr std::int64_t kLingerMs = 5000;
/// With --runs 1 and no varnel of its own: how long the trace waits for a
/// first marker, varnel's start wait and then some.
constexpr std::int64_t kNoMarkerMs = 30000;
/// A marker last written this recently when the trace begins belongs to the
/// sending under way, not to an earlier run.
constexpr std::int64_t kFreshMs = 2000;
/// How long after its start a varnel started by the trace may take to poll
/// for the first time, and how much longer than a second each of its
/// pauses may be: the bounds of its poll phase.
constexpr std::int64_t kStartLatencyMs = 1000;
constexpr std::int64_t kPauseDriftMs = 20;
/// How long after its first deletion seen varnel's clean-up may still be
/// deleting: a marker still there then was not deleted.
constexpr std::int64_t kCleanUpMs = 1000;
/// Changes in the size of a text are told at most this often.
constexpr std::int64_t kGrowthLineMs = 100;

/// Turns looks at the marker folder into the lines of the trace: one line
/// per change of a marker, and after each run what varnel reports and
/// whether the sender kept the protocol. A run begins when a marker file
/// appears with no run under way; it ends at varnel's clean-up (a marker
/// file that goes: the sender never removes one) or, with a varnel started
/// by the trace, when that varnel ends. A BREACH is told exactly when what
/// varnel reports depends on the moment of its polls, or differs from what
/// this sending's markers say, or a marker outlives the clean-up.
class Tracer {
 public:
  struct Settings {
    int runs = 0;        // end after this many runs (0: never)
    bool child = false;  // follows the one run of a varnel that the trace starts
    std::int64_t linger = kLingerMs;
  };
  explicit Tracer(Settings settings) : settings_(settings) {}

  /// The first look, as the trace begins (time 0). `young` is true for each
  /// marker last written less than kFreshMs before.
  void Begin(const Look& look, const std::array<bool, 7>& young, std::vector<Line>& lines);
  /// The trace's varnel started at `now`.
  void ChildStarted(std::int64_t now);
  /// The trace's varnel ended at `now` with exit status `status`; `look` is
  /// the folder as it left it.
  void ChildEnded(const Look& look, std::int64_t now, int status, std::vector<Line>& lines);
  /// A later look, at `now` milliseconds.
  void Observe(const Look& look, std::int64_t now, std::vector<Line>& lines);
  /// The folder cannot be read at `now` (gone, moved away, unreadable).
  void FolderLost(std::int64_t now, std::vector<Line>& lines);
  /// The trace is ended from outside at `now`: the summary of a run in
  /// progress, if any.
  void Stop(std::int64_t now, std::vector<Line>& lines);

  /// True once the trace has watched all it was asked to.
  bool done() const { return done_; }
  /// True while a run is in progress or being watched for late markers:
  /// the folder is then looked at at the full rate.
  bool busy() const { return run_.has_value() || lingering() || child_running(); }
  /// The time of the next look due even if the folder does not change, or
  /// -1 when there is none.
  std::int64_t deadline() const;
  /// True when detail marker `index` (2 or 3) is to be opened for an
  /// instant in the look `look`: only a regular file, only while the finish
  /// marker is there, and only when it changed or could not be opened last
  /// time.
  bool WantsAccess(int index, const Look& look) const;
  /// True when a run broke the protocol or a marker was a directory.
  bool broken() const { return broken_; }

 private:
  // Where a marker of a run came from.
  enum class Origin { kNone, kStale, kFresh };
  struct TextChange {
    int index;
    std::int64_t ms;
    std::uint64_t before;
    std::uint64_t after;
  };
  struct Run {
    // Declared, so that std::optional<Run> can be made before the default
    // member initializers of this nested class are parsed (clang).
    Run() {}  // NOLINT(modernize-use-equals-default)
    int number = 0;
    std::int64_t began = 0;
    History history;
    std::array<Origin, 7> origin{};
    std::array<std::int64_t, 7> made{-1, -1, -1, -1, -1, -1, -1};  // this sending's, by index
    std::array<std::uint64_t, 7> size_at_finish{};
    Look seen{};                        // the last look before the clean-up
    std::vector<TextChange> late_text;  // detail texts changed after the finish marker
    std::array<Access, 7> access{};     // the worst access seen after the finish marker
    std::int64_t cleanup = -1;          // the look that saw varnel's clean-up
    std::int64_t gone = -1;             // with varnel of its own: the last look a marker went
    std::int64_t restarted = -1;        // the start marker made anew after the finish
    std::set<std::string> noted;        // breaches told once
    std::vector<std::string> found;
  };
  // What varnel can have done with a run: the outcomes of the replays
  // that fit what was seen, and the span of the polls that decided them.
  struct Prediction {
    std::set<int> outcomes;
    std::int64_t earliest = -1;
    std::int64_t latest = -1;
    bool placed = true;  // some replay fitted what was seen
  };

  void Tell(int index, const Entry& after, std::int64_t now, std::vector<Line>& lines);
  void Track(int index, const Entry& before, const Entry& after, std::int64_t now);
  void Probed(const Look& look, std::int64_t now, std::vector<Line>& lines);
  void OpenRun(std::int64_t now, const Look& look, const std::array<bool, 7>& fresh);
  void Outside(const Look& look, std::int64_t now, bool cleanup_look, std::vector<Line>& lines);
  void Outlived(const Look& look);
  void EndRun(std::int64_t now, bool stopped, std::vector<Line>& lines);
  void EndLinger(const Look& look, std::int64_t now, std::vector<Line>& lines);
  void Kept(std::int64_t now, std::vector<Line>& lines);
  void OddKind(int index, const Entry& entry);
  void JudgeOddKinds(std::int64_t now, std::vector<Line>& lines);
  Prediction Predict(std::int64_t until) const;
  int Meant(std::int64_t until) const;
  std::string Causes(const Prediction& prediction, int meant) const;
  void Note(const std::string& key, const std::string& text);
  void LateBreach(const std::string& key, const std::string& text, std::int64_t now,
                  std::vector<Line>& lines);
  bool lingering() const { return linger_until_ >= 0; }
  bool child_running() const { return child_started_ >= 0 && child_ended_ < 0; }

  Settings settings_;
  Look last_{};
  std::int64_t last_ms_ = 0;
  Look told_{};                            // the last state told of each marker
  std::array<std::int64_t, 7> told_at_{};  // when a size was last told
  Look probed_{};                          // the last look at each detail marker that opened it
  std::optional<Run> run_;
  int runs_ended_ = 0;
  int last_run_ = 0;                  // the number of the run last ended
  std::int64_t linger_until_ = -1;    // watching for markers that outlive the last run
  std::int64_t linger_since_ = 0;     // when the last run ended
  std::array<bool, 7> survivors_{};   // markers the last clean-up may not have deleted
  std::int64_t pending_finish_ = -1;  // a finish marker made after the last clean-up
  int kept_pending_ = 0;              // the run whose "protocol kept" is still due
  std::vector<std::pair<std::string, std::string>> odd_kinds_;  // this look's, by key
  std::set<std::string> late_noted_;
  std::int64_t child_started_ = -1;
  std::int64_t child_ended_ = -1;
  int child_status_ = -1;
  bool folder_lost_ = false;
  bool any_marker_ = false;
  bool broken_ = false;
  bool done_ = false;
};

/// Milliseconds as seconds with three decimals: "12.345".
std::string Seconds(std::int64_t ms);

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_TRACER_H_
