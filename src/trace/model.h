// varnel's own run, replayed against what the trace saw of the marker
// folder: the monitor's RunMonitor on an in-memory platform whose clock is
// virtual and whose markers are the trace's looks. There is no second copy
// of the monitor's rules here: whatever RunMonitor does with a folder, the
// replay does with the folder as it was seen.
#ifndef VARNEL_TRACE_MODEL_H_
#define VARNEL_TRACE_MODEL_H_

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "trace/look.h"

namespace varnel::trace {

/// The kinds of the six marker names, by index 1 to 6.
using Kinds = std::array<Entry::Kind, 7>;

Kinds KindsOf(const Look& look);

/// The folder as the trace saw it: at any moment, what the last look taken
/// at or before that moment found; before the first look, what the first
/// one found. Keeps only the looks in which a kind changed.
class History {
 public:
  /// A look at `ms` (never earlier than the last one added).
  void Add(std::int64_t ms, const Look& look);
  Kinds At(std::int64_t ms) const;
  /// The times at which a kind changed, the first look's included.
  std::vector<std::int64_t> ChangeTimes() const;
  bool empty() const { return samples_.empty(); }

 private:
  struct Sample {
    std::int64_t ms;
    Kinds kinds;
  };
  std::vector<Sample> samples_;
};

/// One of varnel's possible runs against a history.
struct Replay {
  bool ended = false;  // it reached its clean-up within what was seen
  int outcome = -1;    // its exit code, once ended
  std::int64_t first_poll = 0;
  std::int64_t start_seen = -1;   // the poll that found the start marker
  std::int64_t decided = -1;      // the poll that decided the outcome (finish or last start poll)
  std::array<bool, 7> deleted{};  // what its clean-up deleted
};

/// Plays RunMonitor against `history`: its first poll at `first_poll`, and
/// each of its one-second pauses `pause` milliseconds long (a real pause is
/// never shorter than a second, often a little longer). A replay that would
/// poll after `until` stops there, not ended.
Replay ReplayRun(const History& history, std::int64_t first_poll, std::int64_t pause,
                 std::int64_t until);

/// Every first poll from `lo` to `hi` (at most a pause apart) after which a
/// replay can differ from one nearby: the bounds, and each moment at which
/// a poll falls on a change of the history or just before it, or just at
/// `until`. Replays at
/// these cover every distinct run that varnel can have had.
std::set<std::int64_t> FirstPolls(const History& history, std::int64_t lo, std::int64_t hi,
                                  std::int64_t pause, std::int64_t until);

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_MODEL_H_
