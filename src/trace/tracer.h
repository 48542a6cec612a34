// The trace's reading of the folder over time: each change told as it
// comes (telling.h), the runs of varnel and the sendings they watched cut
// out of what it saw, and each judged (verdict.h) once the watch for the
// markers it may have left is over. The two forms differ only in the
// cutting: a trace that runs varnel knows its start, end and status; one
// on its own takes a marker made with no run under way for a run's begin
// and a marker that goes for varnel's clean-up (the sender never removes
// one).
#ifndef VARNEL_TRACE_TRACER_H_
#define VARNEL_TRACE_TRACER_H_

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "trace/envelope.h"
#include "trace/evidence.h"
#include "trace/sending.h"
#include "trace/system.h"
#include "trace/telling.h"
#include "trace/verdict.h"

namespace varnel::trace {

/// How long after a run's end the trace goes on watching for markers that
/// outlive it, unless told otherwise.
constexpr Moment kLinger = 5000000;
/// With --runs 1 and no varnel of its own: how long the trace waits for a
/// first marker, varnel's start wait and then some.
constexpr Moment kNoMarker = 30000000;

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

  /// The first look, as the trace begins (time 0), with notices gathered
  /// since `watched` under `watch`.
  void Begin(const Sights& look, const Watcher::Watch& watch, Moment watched,
             std::vector<Line>& lines);
  /// The trace's varnel started at `now`.
  void ChildStarted(Moment now) { child_started_ = now; }
  /// Notices read by a call between `begun` and `ended`; see Evidence.
  void Notify(const std::vector<Notice>& notices, Moment begun, Moment ended, bool complete) {
    evidence_.Notify(notices, begun, ended, complete);
  }
  /// A later look, as taken: before the notices read after it.
  void See(const Sights& look);
  /// What the look seen last and the notices since mean, at `now`.
  void Observe(const Sights& look, Moment now, std::vector<Line>& lines);
  /// The trace's varnel ended with exit status `status`; `look` is the
  /// folder as it left it, taken at `now`.
  void ChildEnded(const Sights& look, Moment now, int status, std::vector<Line>& lines);
  /// The sender and all it started ended at `now`: the watch after the
  /// trace's varnel ends once every change before then is told.
  void SenderEnded(Moment now) { sender_ended_ = now; }
  /// The folder cannot be read at `now` (gone, moved away, unreadable).
  void FolderLost(Moment now, std::vector<Line>& lines);
  /// The trace is ended from outside at `now`: a run in progress is told
  /// as it stands.
  void Stop(Moment now, std::vector<Line>& lines);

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
  bool broken() const { return broken_; }
  /// True when, with no breach, the trace could not tell whether a run
  /// kept the protocol.
  bool unclear() const { return unclear_ && !broken_; }
  /// True when a run was still going when the trace was stopped.
  bool interrupted() const { return interrupted_; }

 private:
  // A marker made, and the run it came in (or, pending, came before).
  struct Instance {
    int index = 0;
    int fact = -1;  // its making, in the evidence
    // kAgain: made in a run that has a marker of its name already.
    enum class Tag { kBegin, kMade, kPending, kAgain } tag = Tag::kMade;
    int run = 0;
  };
  struct Run {
    int number = 0;
    Moment began = 0;  // when the trace saw it begin
    Moment from = 0;   // the earliest moment it can have begun
    Moment ended = 0;  // its clean-up or varnel's end, as the trace saw it
    int cleanup = -1;  // the removal that ended it, in the evidence
    // The varnel before it: when its clean-up began, and what it removed.
    Moment last_end = kBeforeTrace;
    std::vector<int> last_cleanup;
    int first_fact = 0;             // the fact that began it, in the evidence
    std::vector<int> cleanup_seen;  // the removals of its clean-up, in the evidence
    std::array<std::uint64_t, 7> size{};
    std::array<Moment, 7> sized{};  // when the look that saw that size began
    std::array<Access, 7> access{};
    std::array<Moment, 7> released{-1, -1, -1, -1, -1, -1, -1};  // see Sending
    bool stopped = false;
    bool abandoned = false;
    bool lost = false;  // the folder could not be read for a while
    // The start marker that began the next run while this one was watched
    // for late markers: this sending's made late, or the next one's.
    int next_start = -1;
    // Begun by a start marker made while the run before was watched for
    // late markers.
    bool begun_in_watch = false;
    // The next sending was seen to begin: a start and a finish marker of
    // its own.
    bool next_begun = false;
  };
  // The watch after a run, for markers that outlive it.
  struct After {
    Run run;
    Moment until = 0;
  };

  void Take(const Sights& look, Moment now, std::vector<Line>& lines);
  std::vector<int> NewFacts();
  void Apply(int fact, const std::vector<int>& batch, Moment now, std::vector<Line>& lines);
  void Made(int fact, Moment now, std::vector<Line>& lines);
  void Removed(int fact, Moment now, std::vector<Line>& lines);
  void Track(const Sights& look);
  void OpenRun(Moment began, Moment from, int first_fact);
  void EndRun(Moment now, int cleanup, bool stopped, std::vector<Line>& lines);
  bool LastRun() const;
  void EndWatch(Moment now, bool next, std::vector<Line>& lines);
  void Prune();
  template <typename Visit>
  void ForEachFact(Visit visit);
  int EndOf(const Instance& instance) const;
  void WatchPast(Moment made);
  bool InLastCleanup(const Fact& removal) const;
  void CheckAbandoned(Moment now, std::vector<Line>& lines);
  Sending Cut(const Run& run, Moment watched) const;
  void Bound(const Run& run, Moment watched, RunBounds& bounds) const;
  void Stamped(History& history) const;
  void Marks(const Run& run, const std::vector<int>& local, Sending& s) const;
  void Writes(const Instance& instance, int end, const std::vector<int>& local, Moment watched,
              Mark& mark) const;
  bool Held(const Instance& instance, int end) const;
  void TakenOver(const Mark& mark, Sending& s) const;
  unsigned OwnersIn(const Instance& instance, const Run& run, const Sending& s) const;
  void Sized(const Run& run, Sending& s) const;
  bool MadeIn(int index, int run) const;
  bool Remade(int index, int from) const;
  bool StartedAgain(const Run& run) const;
  int CleanupBegan(const Run& run) const;
  bool RemadeAfterCleanup(const Run& run) const;
  bool PendingFinish() const;
  std::string BeginOrder(const Run& run) const;
  void TellEnd(const Run& run, Moment now, const Judgement& judgement, std::vector<Line>& lines);
  void TellVerdict(const Run& run, Moment now, const Judgement& judgement,
                   std::vector<Line>& lines);
  Moment AbandonedAt(const Run& run) const;
  bool Waits() const;
  std::vector<int> Local(const History& history) const;
  bool child_running() const { return child_started_ >= 0 && child_ended_ < 0; }

  Settings settings_;
  Evidence evidence_;
  Teller teller_;
  std::size_t taken_ = 0;  // the evidence's facts taken so far
  std::vector<Instance> instances_;
  std::optional<Run> run_;
  std::optional<After> after_;
  Moment last_end_ = kBeforeTrace;  // the last run's clean-up
  std::vector<int> last_cleanup_;   // the removals seen since the last run ended
  int runs_ended_ = 0;
  Moment child_started_ = -1;
  Moment child_ended_ = -1;
  int child_status_ = -1;
  Moment sender_ended_ = -1;
  std::array<bool, 7> pending_delete_{};  // deleted, still held open (Windows)
  std::vector<int> lost_removals_;        // removals told as the folder went: no clean-up
  std::map<int, unsigned> names_made_;    // by run, the names it made, as bits, once forgotten
  bool folder_lost_ = false;
  bool any_marker_ = false;
  bool broken_ = false;
  bool unclear_ = false;
  bool interrupted_ = false;
  bool done_ = false;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_TRACER_H_
