// Worlds the trace cannot tell from one it watched: every question it
// asked of the system answered alike (AnswersAlike), with what it did not
// see changed. The changes tried, one at a time: an act moved within the
// time between the trace's sights of its marker around it (alone, or on
// Windows with its notice kept where it was told); a varnel's first test
// (with its pauses making up for it, or not), pauses, steps or reads
// longer or shorter; a write after a deletion of a file still held added
// or taken away; a marker there before the trace made by this sending
// instead of an earlier run or the other way round (unless the trace was
// told that no earlier run left any), or made at another moment before
// the trace; a marker, or every marker before or after it, made by the
// sending before or after (before the first, by an earlier run's
// program, its varnel then started later where the trace does not start
// it). The trace presumes one sending at a time, as the protocol does: a
// change that begins a sending before the varnel of the one before has
// ended is not tried. The file system's clock is free in every world: the
// trace compares stamps only with stamps. The search is the world's own,
// with no number of the trace's: it proves a neighbour when it finds one,
// and says nothing of those it did not try.
#ifndef VARNEL_TRACE_COSIM_NEIGHBOURS_H_
#define VARNEL_TRACE_COSIM_NEIGHBOURS_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "trace/cosim_world.h"

namespace varnel::trace::cosim {

struct Neighbour {
  World world;
  std::vector<Truth> truths;
  std::string how;  // what was changed, in words
};

/// What the search looks for: a neighbour world with these truths.
using Wanted = std::function<bool(const World&, const std::vector<Truth>&)>;

/// A neighbour of `world` (played as `simulation`, watched by a trace that
/// asked `calls`) that `wanted` accepts, trying at most `budget` changes;
/// none when the search finds none.
std::optional<Neighbour> FindNeighbour(const World& world, const Simulation& simulation,
                                       const std::vector<Call>& calls, const Wanted& wanted,
                                       std::size_t budget);

/// Whether a program of an earlier run made a marker after the trace
/// began: one made after its varnel's clean-up, as its varnel was over.
bool EarlierRunLate(const World& world);

}  // namespace varnel::trace::cosim

#endif  // VARNEL_TRACE_COSIM_NEIGHBOURS_H_
