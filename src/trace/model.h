// varnel's own run, replayed against what the trace saw of the marker
// folder: the monitor's RunMonitor on an in-memory platform whose answers
// are the states the trace saw and whose clock is a set of constraints.
// There is no second copy of the monitor's rules here: whatever RunMonitor
// does with a folder, the replay does with the folder as it was seen.
//
// Neither the moments of varnel's tests nor those of the changes are known
// exactly: its first poll comes within the time a process takes to start,
// each pause lasts a second or somewhat more, and each change happened
// somewhere in the window in which the trace found it. The replay tries
// every answer each test can have had and keeps those for which some
// moments fit all it assumed: every run a real varnel can have had is
// among those it finds.
#ifndef VARNEL_TRACE_MODEL_H_
#define VARNEL_TRACE_MODEL_H_

#include <array>
#include <functional>
#include <vector>

#include "trace/constraints.h"
#include "trace/envelope.h"
#include "trace/evidence.h"

namespace varnel::trace {

/// The facts a replay plays against, with the known orders.
struct History {
  std::vector<Fact> facts;
  std::vector<Order> orders;
  std::vector<int> origin;  // the number each fact has in the evidence
};

/// The part of the evidence that a run from `from` on can meet: every fact
/// that may have come after it, and the last making or removal of each
/// marker before.
History HistorySince(const Evidence& evidence, Moment from);

/// What is known of one run of varnel besides the folder.
struct RunBounds {
  Moment first_lo = 0;  // its first test came within [first_lo, first_hi]
  Moment first_hi = 0;
  Moment until = 0;  // it had made every test and deletion by then
  /// A fact that its clean-up made: the removal in which the trace saw the
  /// run end. -1: none asked for.
  int deleted = -1;
  /// Its calls may go on past `until`, where what is known ends: such
  /// replays stop there, cut.
  bool open = false;
  /// `until` is when varnel ended, as the trace that ran it saw: a removal
  /// before then that its deletions did not make is another program's.
  bool ended = false;
  /// Facts that came before its first test: the clean-up of the varnel
  /// before it, which had ended before this one started.
  std::vector<int> after;
  /// Removals seen as its clean-up: a run whose deletions did not make one
  /// has another program make it.
  std::vector<int> claimed;
};

/// Bounds of a moment over the ways a replay's answers can be timed.
struct Span {
  Moment least = 0;
  Moment most = 0;
};

/// One way varnel can have run. A marker's state is named by the fact that
/// made it so (-1: none yet, absent).
struct Replay {
  int outcome = -1;
  Span decided;  // the test that decided: the finish marker found, or the last for the start marker
  std::array<int, 7>
      selected{};                // the state of outcome markers 1 to 4 at their test (-2: untested)
  std::array<int, 7> found{};    // the state of each marker at the clean-up's test (-2: untested)
  std::array<int, 7> deleted{};  // the removal that each deletion of the clean-up made, -1 none
  std::array<int, 7> waited{};   // the states of the start and finish markers that ended the waits
  bool cut = false;              // it goes on past what is known (RunBounds::open)
  /// Removals that neither this varnel nor the one before it made, where
  /// a test found them made or the trace saw them as the clean-up: other
  /// programs'.
  std::vector<int> others;
};

/// x_later - x_earlier >= gap: `later` came at least `gap` after `earlier`.
struct Difference {
  Constraints::Var later = 0;
  Constraints::Var earlier = 0;
  Moment gap = 0;
};

/// One way varnel can have run, with the moments of its calls and of the
/// facts still to be chosen: what a rule asks of the moments can be tried.
class Leaf {
 public:
  virtual ~Leaf() = default;
  virtual const Replay& replay() const = 0;
  /// The moment of fact `fact` of the history.
  virtual Constraints::Var Fact(int fact) const = 0;
  virtual Constraints::Var First() const = 0;    // its first test
  virtual Constraints::Var Decided() const = 0;  // the test that decided
  /// Its clean-up's test of marker `index`; -1 where it made none.
  virtual Constraints::Var Tested(int index) const = 0;
  /// Whether every difference can hold at once with all the run assumed.
  virtual bool Possible(const std::vector<Difference>& differences) = 0;
  /// Bounds of a moment in this run.
  virtual Span SpanOf(Constraints::Var var) const = 0;
};

/// Calls `visit` with every distinct run of varnel that fits `history`,
/// `envelope` and `run`: one for each set of answers its tests can have had.
void EachReplay(const History& history, const Envelope& envelope, const RunBounds& run,
                const std::function<void(Leaf&)>& visit);
/// The same runs, without their moments.
std::vector<Replay> Replays(const History& history, const Envelope& envelope, const RunBounds& run);

/// The moments the facts of a history can have had, each on its own and
/// one against another.
class Moments {
 public:
  explicit Moments(const History& history);
  Span Of(int fact) const;
  /// The bounds of how long after fact `from` fact `to` happened
  /// (negative: before).
  Span Between(int from, int to) const;

 private:
  Constraints constraints_;
  std::vector<Span> own_;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_MODEL_H_
