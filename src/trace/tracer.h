// The rules of the trace: what each change of a marker means, how changes
// group into runs, and where a sending program broke the protocol that the
// monitor relies on. Pure logic, fed with looks at the folder, the
// system's notices of changes and their times; what varnel reports is
// found by replaying its own run (model.h) against what was seen, and the
// verdict on a run by the judge (judge.h).
#ifndef VARNEL_TRACE_TRACER_H_
#define VARNEL_TRACE_TRACER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trace/judge.h"
#include "trace/look.h"
#include "trace/model.h"
#include "trace/timeline.h"

namespace varnel::trace {

/// A line of the trace: when (milliseconds since the trace began) and what.
struct Line {
  std::int64_t ms;
  std::string text;
};

/// How long after a run's end the trace goes on watching for markers that
/// outlive it, unless told otherwise.
constexpr Moment kLinger = 5000000;
/// With --runs 1 and no varnel of its own: how long the trace waits for a
/// first marker, varnel's start wait and then some.
constexpr Moment kNoMarker = 30000000;
/// Changes in the size of a text are told at most this often.
constexpr Moment kGrowthLine = 100000;

/// A marker name at one look: what was there, and when that look began and
/// ended. By index 1 to 6.
using Sights = std::array<Sight, 7>;

/// Turns looks at the marker folder into the lines of the trace: one line
/// per change of a marker, and after each run what varnel reports and
/// whether the sender kept the protocol. A run begins when a marker file
/// appears with no run under way; it ends at varnel's clean-up (a marker
/// file that goes: the sender never removes one) or, with a varnel started
/// by the trace, when that varnel ends.
class Tracer {
 public:
  struct Settings {
    int runs = 0;        // end after this many runs (0: never)
    bool child = false;  // follows the one run of a varnel that the trace starts
    Moment linger = kLinger;
    /// The folder held no marker when this sending began: what is there
    /// when the trace begins is this sending's.
    bool fresh = false;
    Envelope envelope;
  };
  explicit Tracer(const Settings& settings) : settings_(settings) {}

  /// The first look, as the trace begins (time 0). `ages` holds, for each
  /// marker file, how many milliseconds before it was last written. `told`:
  /// notices follow, gathered since `watched` and up to `slack` late, and
  /// with `removals_late` their removals possibly after later changes; with
  /// `writes_late` writes are told once they reach the disk, if at all.
  void Begin(const Sights& look, const std::array<std::int64_t, 7>& ages, bool told, Moment watched,
             Moment slack, bool removals_late, bool writes_late, std::vector<Line>& lines);
  /// The trace's varnel started at `now`.
  void ChildStarted(Moment now);
  /// Notices read by a call between `begun` and `ended`; see Timeline.
  void Notify(const std::vector<Notice>& notices, Moment begun, Moment ended, bool complete);
  /// A later look, as taken: before the notices read after it.
  void See(const Sights& look);
  /// What the look seen last and the notices since mean, at `now`.
  void Observe(const Sights& look, Moment now, std::vector<Line>& lines);
  /// The trace's varnel ended with exit status `status`; `look` is the
  /// folder as it left it, taken at `now`.
  void ChildEnded(const Sights& look, Moment now, int status, std::vector<Line>& lines);
  /// The folder cannot be read at `now` (gone, moved away, unreadable).
  void FolderLost(Moment now, std::vector<Line>& lines);
  /// The trace is ended from outside at `now`: the summary of a run in
  /// progress, if any.
  void Stop(Moment now, std::vector<Line>& lines);
  /// The sender and all it started have ended, at `now`: the watch after
  /// the trace's varnel ends once every change before then is told.
  void SenderEnded(Moment now);

  /// True once the trace has watched all it was asked to.
  bool done() const { return done_; }
  /// True while a run is in progress or being watched for late markers:
  /// the folder is then looked at at the full rate.
  bool busy() const { return run_.has_value() || after_.has_value() || child_running(); }
  /// The moment of the next look due even if the folder does not change,
  /// or -1 when there is none.
  Moment deadline() const;
  /// True when detail marker `index` (2 or 3) is to be opened for an
  /// instant in the look `look`: only a regular file, only while the finish
  /// marker is there, and only when it changed or could not be opened last
  /// time.
  bool WantsAccess(int index, const Look& look) const;
  /// Whether the notices read since `look` told a marker made or removed
  /// that the look shows otherwise.
  bool Outdated(const Sights& look) const;
  /// True when a run broke the protocol or a marker was a directory.
  bool broken() const { return broken_; }
  /// True when, with no breach, the trace could not tell whether a run
  /// kept the protocol.
  bool unclear() const { return unclear_ && !broken_; }
  /// True when a run was still going when the trace was stopped.
  bool interrupted() const { return interrupted_; }

 private:
  // A marker made, or written anew, and what the trace knew of it then.
  struct Instance {
    int index = 0;
    int change = -1;   // the change that made it present, -1 a file written anew
    int rewrite = -1;  // the write, for a file written anew
    Moment lo = 0;
    Moment hi = 0;
    enum class Tag { kBegin, kMade, kPending } tag = Tag::kMade;
    int run = 0;         // the run it was made in, or (pending) the run it came before
    bool stale = false;  // here when the trace began, written a minute or more before
  };
  // What happened to a marker, as the run logic takes it.
  struct Event {
    int index = 0;
    int change = -1;      // a change of the timeline, or -1 for a rewrite
    int rewrite = -1;     // a rewrite of the timeline
    bool remade = false;  // the change made it anew, removed in the same look
  };
  struct Run {
    int number = 0;
    Moment began = 0;  // when the trace saw it begin
    Moment from = 0;   // the earliest moment it can have begun
    std::array<std::uint64_t, 7> size{};
    std::array<Moment, 7> sized{};  // when the look that saw that size began
    std::array<Access, 7> access{};
    std::set<std::string> noted;  // findings told once
    bool broken = false;
    bool unclear = false;
    bool looks_only = false;  // seen by looks alone, not told each change
  };
  // The watch after a run, for markers that outlive it.
  struct After {
    Run run;
    RunRecord record;
    Moment since = 0;                  // its end
    Moment until = 0;                  // the end of the watch
    std::vector<std::size_t> pending;  // instances made after its clean-up
    std::vector<Finding> odd;          // markers of an odd kind made after its clean-up
  };

  static void TellBegin(const Sights& look, const std::array<std::int64_t, 7>& ages,
                        std::vector<Line>& lines);
  void Take(const Sights& look, Moment now, std::vector<Line>& lines);
  std::vector<Event> NewEvents();
  bool CleanupIn(const std::vector<Event>& events, int index) const;
  void Tell(const Event& event, const Sights& look, Moment now, std::vector<Line>& lines);
  void TellGrowth(const Sights& look, Moment now, std::vector<Line>& lines);
  void Apply(const Event& event, Moment now, std::vector<Line>& lines);
  void Probed(const Sights& look, Moment now, std::vector<Line>& lines);
  void OpenRun(Moment began);
  void LeftByCleanup(After& after, Moment now, bool next, std::array<Span, 7>& late,
                     std::vector<Line>& lines);
  void ReportLate(After& after, int index, Span made, Moment now, bool next,
                  std::vector<Line>& lines);
  void WatchPast(Moment made);
  bool Pending(int index) const;
  bool InLastCleanup(int change) const;
  void Unpend(int index);
  std::size_t AddInstance(const Event& event, Instance::Tag tag, int run);
  RunRecord Record(const Run& run, Moment ended, int deleted) const;
  History HistoryFor(RunBounds& bounds) const;
  Owner OwnerIn(const Instance& instance, int run) const;
  void EndRun(Moment now, int deleted, bool stopped, std::vector<Line>& lines);
  static void Report(Run& run, const Finding& finding, Moment now, std::vector<Line>& lines);
  void LeftAtEnd(After& after, const History& history, const std::vector<Replay>& replays,
                 Moment now, std::vector<Line>& lines);
  void LeftAfterWatch(After& after, Moment now, bool next, std::vector<Line>& lines);
  void EndWatch(Moment now, bool next, std::vector<Line>& lines);
  void Verdict(const Run& run, Moment now, std::vector<Line>& lines);
  void OddKind(int index, Entry::Kind kind, Moment now, std::vector<Line>& lines);
  std::string BeginOrder(int run) const;
  bool child_running() const { return child_started_ >= 0 && child_ended_ < 0; }

  Settings settings_;
  Timeline timeline_;
  std::size_t changes_done_ = 0;     // the timeline's changes taken so far
  std::size_t rewrites_done_ = 0;    // and rewrites
  Look told_{};                      // the last state told of each marker
  std::array<Moment, 7> told_at_{};  // when a size was last told
  Look probed_{};                    // the last look at each detail marker that opened it
  std::vector<Instance> instances_;
  std::optional<Run> run_;
  std::vector<Finding> run_findings_;  // of the run under way, told at its end
  std::optional<After> after_;
  // Markers of an odd kind made while no run was under way: maybe the next
  // run's.
  std::vector<Finding> carried_;
  Moment last_end_ = kBeforeTrace;  // the last run's clean-up
  std::vector<int> last_cleanup_;   // the removals seen since the last run ended
  std::set<std::string> odd_told_;  // findings told with no run
  std::vector<std::pair<int, Entry::Kind>> odd_kinds_;  // the look's, judged once it is through
  Moment slack_ = 0;                                    // how late a notice may be read
  bool writes_late_ = false;                            // writes told once on the disk
  std::array<bool, 7> other_seen_{};  // each marker not a regular file, as a look last saw it
  int runs_ended_ = 0;
  Moment child_started_ = -1;
  Moment child_ended_ = -1;
  int child_status_ = -1;
  std::array<bool, 7> pending_delete_{};  // deleted, still held open (Windows)
  // Each marker's kind after the changes the run logic has taken so far:
  // the timeline may know of later ones already.
  std::array<Entry::Kind, 7> applied_{};
  bool folder_lost_ = false;
  bool interrupted_ = false;
  Moment sender_ended_ = -1;
  bool any_marker_ = false;
  bool broken_ = false;
  bool unclear_ = false;
  bool done_ = false;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_TRACER_H_
