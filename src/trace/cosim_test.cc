// The trace against the monitor itself, in a world that is not the trace's:
// random sendings in one folder on a microsecond clock, each watched by the
// monitor's own RunMonitor with the timing of a real process (its start,
// each pause, each step drawn from ranges wider than the trace allows for),
// and the whole trace (RunTrace on the in-memory system) looking at that
// folder with looks that take time and come late. Coincidences are drawn on
// purpose: a marker made within a millisecond of one of the monitor's
// tests, whole runs made and cleaned up between two looks, clean-ups spread
// over looks, a sender held up before it closes a marker it wrote (where
// the system tells closes), sendings back to back in any order the
// protocol allows, with leftovers before and after.
//
// For each world the truth is worked out by brute force, apart from the
// trace: what the monitor did, and what it can do with any timing within
// the bounds the trace is given. The trace must never say MISMATCH while
// the monitor kept to those bounds, never tell a BREACH where the truth has
// none nor "protocol kept" where it has one, say it cannot tell only where
// what it saw cannot tell, and state only outcomes that are true.
//
// The seeds are fixed, so a failure names the world that shows it:
// VARNEL_COSIM_SEED=N replays that one alone; VARNEL_COSIM_WORLDS=N plays N
// worlds (1000 by default), from the world VARNEL_COSIM_FIRST (0 by
// default), so that each build of the suite can play worlds of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "markers/markers.h"
#include "monitor/run.h"
#include "trace/cosim_world.h"
#include "trace/fake_system.h"
#include "trace/run_trace.h"

namespace varnel::trace {
namespace {

using cosim::Folder;
using cosim::Micros;
using cosim::Move;

constexpr Micros kMs = 1000;
constexpr Micros kS = 1000000;
constexpr Micros kLinger = 5 * kS;
// The bounds the trace is given. The world's timings are drawn from wider
// ranges: now and then a start, a pause or a step beyond them.
constexpr Envelope kEnvelope = {3 * kS, 1000 * kMs, 1500 * kMs, 250 * kMs};
// How long the trace keeps watching after a marker made after a clean-up:
// as long as a varnel started for a next sending takes to give up on its
// start marker.
constexpr Micros kWatchPast = kEnvelope.start_max + (kStartPolls + 1) * kEnvelope.pause_max +
                              kStartPolls * kEnvelope.step_max;
constexpr cosim::Bounds kBounds = {kEnvelope.start_max, kEnvelope.pause_min, kEnvelope.pause_max,
                                   kEnvelope.step_max};

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  Micros Between(Micros lo, Micros hi) {
    return std::uniform_int_distribution<Micros>(lo, std::max(lo, hi))(engine_);
  }
  bool Chance(int percent) { return Between(0, 99) < percent; }
  int Index(int lo, int hi) { return static_cast<int>(Between(lo, hi)); }

 private:
  std::mt19937 engine_;
};

// One sending: its markers' moves, and the varnel that watched it.
struct Sending {
  Micros varnel = 0;  // when its varnel was started
  cosim::Timing timing;
  bool inside = true;  // its varnel kept to the bounds the trace is given
  cosim::MonitorRun run;
  bool instant = false;  // made and cleaned up within milliseconds
};

struct World {
  std::uint32_t seed = 0;
  bool child = true;    // the trace runs varnel (else it watches on its own)
  bool notices = true;  // the system tells which marker changed
  bool closes = false;  // and when a sender closed a marker it wrote (Linux)
  Folder folder;        // every move: the senders', leftovers, the monitors' deletions
  std::vector<Sending> sendings;
  Micros started = 0;  // when the trace starts its varnel
  bool skip = false;   // a varnel that never ends: nothing to judge

  std::string Describe() const {
    std::ostringstream text;
    text << "seed " << seed << (child ? ", trace runs varnel" : ", trace on its own")
         << (notices ? ", notices" : ", looks only") << (closes ? ", closes" : "") << "\n";
    for (std::size_t k = 0; k < sendings.size(); ++k) {
      const Sending& s = sendings[k];
      text << "  sending " << k << ": varnel at " << s.varnel << ", first test " << s.timing.first
           << ", pauses " << s.timing.pauses.front() << ".., steps " << s.timing.steps.front()
           << (s.inside ? "" : " (outside the bounds)") << (s.instant ? " (instant)" : "")
           << ": outcome " << s.run.outcome << ", decided " << s.run.decided << ", clean-up "
           << s.run.cleanup << ", last " << s.run.last << "\n";
    }
    text << "  moves:";
    for (const Move& move : folder.moves()) {
      const char* what = move.what == Move::What::kMake     ? "+"
                         : move.what == Move::What::kWrite  ? "~"
                         : move.what == Move::What::kRemove ? "-"
                                                            : "d";
      text << ' ' << move.at << what << move.index << (move.by >= 0 ? "" : "*") << "/" << move.by;
    }
    return text.str();
  }
};

// The n-th value of a sequence of the world's own, drawn from the seed
// alone (splitmix64), so that it is the same however much is drawn.
std::uint64_t Draw(std::uint32_t seed, std::uint64_t stream, std::uint64_t n) {
  std::uint64_t z =
      (std::uint64_t{seed} << 32) + stream * 0x9E3779B97F4A7C15ULL + n * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

Micros Within(std::uint64_t value, Micros lo, Micros hi) {
  return lo + static_cast<Micros>(value % static_cast<std::uint64_t>(hi - lo + 1));
}

// How long the trace's n-th look takes on a busy machine: mostly
// microseconds, now and then milliseconds, once in a while a good part of
// a second.
Micros LookCost(std::uint32_t seed, std::uint64_t n) {
  const std::uint64_t value = Draw(seed, 1, n);
  const std::uint64_t percent = (value >> 40) % 100;
  if (percent < 1) return Within(value, 50 * kMs, 300 * kMs);
  if (percent < 4) return Within(value, kMs, 30 * kMs);
  return Within(value, 2, 300);
}

// How late the trace's n-th wait ends.
Micros WakeDelay(std::uint32_t seed, std::uint64_t n) {
  const std::uint64_t value = Draw(seed, 2, n);
  const std::uint64_t percent = (value >> 40) % 100;
  if (percent < 1) return Within(value, 100 * kMs, 400 * kMs);
  if (percent < 4) return Within(value, 5 * kMs, 80 * kMs);
  return Within(value, 0, 2 * kMs);
}

// How long after the n-th move a sender on a busy machine closes the file
// it made or wrote: mostly at once, now and then after it was held up for
// up to one and a half seconds.
Micros CloseDelay(std::uint32_t seed, std::uint64_t n) {
  const std::uint64_t value = Draw(seed, 3, n);
  const std::uint64_t percent = (value >> 40) % 100;
  if (percent < 10) return Within(value, 300 * kMs, 1500 * kMs);
  if (percent < 25) return Within(value, 1, 300 * kMs);
  return 0;
}

// How a real process ran: mostly close to a second a pause and quick
// steps, now and then slow, and now and then one of them beyond the
// bounds the trace is given.
cosim::Timing DrawTiming(Random& random, Micros varnel) {
  cosim::Timing timing;
  Micros latency = random.Between(200, 50 * kMs);
  if (random.Chance(15)) latency = random.Between(50 * kMs, kEnvelope.start_max);
  if (random.Chance(3)) latency = random.Between(kEnvelope.start_max + 1, 8 * kS);
  timing.first = varnel + latency;
  timing.pauses.clear();
  timing.steps.clear();
  for (int i = 0; i < 400; ++i) {
    Micros pause = kS + random.Between(0, 3 * kMs);
    if (random.Chance(5)) pause = random.Between(kEnvelope.pause_min, kEnvelope.pause_max);
    timing.pauses.push_back(pause);
    Micros step = random.Between(0, 200);
    if (random.Chance(3)) step = random.Between(1 * kMs, kEnvelope.step_max);
    timing.steps.push_back(step);
  }
  const auto at = [&](std::size_t size) {
    return static_cast<std::size_t>(random.Between(0, static_cast<Micros>(size) - 1));
  };
  if (random.Chance(3)) timing.pauses[at(30)] = random.Between(kEnvelope.pause_max + 1, 3 * kS);
  if (random.Chance(3)) timing.steps[at(40)] = random.Between(kEnvelope.step_max + 1, kS);
  timing.echo = random.Between(0, 20 * kMs);
  return timing;
}

// Whether a run kept to the bounds the trace is given, in what it used.
bool Inside(const Sending& sending) {
  const cosim::Timing& timing = sending.timing;
  bool inside = timing.first - sending.varnel <= kEnvelope.start_max;
  for (std::size_t i = 0; i < sending.run.pauses && i < timing.pauses.size(); ++i) {
    inside = inside && timing.pauses[i] <= kEnvelope.pause_max;
  }
  for (std::size_t i = 0; i < sending.run.steps && i < timing.steps.size(); ++i) {
    inside = inside && timing.steps[i] <= kEnvelope.step_max;
  }
  return inside;
}

Move Make(Micros at, int index, int by, std::uint64_t size = 0) {
  return Move{at, index, Move::What::kMake, size, by};
}

// The moves of one sending that keeps the protocol, in one of the orders
// it allows, from `begin` on.
std::vector<Move> DrawSending(Random& random, int by, Micros begin, bool late_start) {
  const int outcome = random.Index(0, 4);
  const std::uint64_t size =
      IsDetailMarker(outcome) ? static_cast<std::uint64_t>(random.Between(0, 300)) : 0;
  Micros start =
      begin + (late_start ? random.Between(17 * kS, 23 * kS) : random.Between(0, 9 * kS));
  std::vector<Move> moves;
  const int order = random.Index(0, 99);
  if (order < 75) {  // start, outcome, finish
    Micros at = start;
    moves.push_back(Make(at, kStartMarker, by));
    if (outcome != 0)
      moves.push_back(Make(at = at + random.Between(0, 2500 * kMs), outcome, by, size));
    moves.push_back(Make(at + random.Between(1, 2500 * kMs), kFinishMarker, by));
  } else if (order < 88) {  // outcome and finish first, the start marker within a second
    Micros at = start;
    if (outcome != 0) moves.push_back(Make(at, outcome, by, size));
    moves.push_back(Make(at = at + random.Between(1, 300 * kMs), kFinishMarker, by));
    moves.push_back(Make(at + random.Between(1, 600 * kMs), kStartMarker, by));
  } else {  // outcome first, then start, then finish
    Micros at = start;
    if (outcome != 0) moves.push_back(Make(at, outcome, by, size));
    moves.push_back(Make(at = at + random.Between(1, 2000 * kMs), kStartMarker, by));
    moves.push_back(Make(at + random.Between(1, 2000 * kMs), kFinishMarker, by));
  }
  return moves;
}

// Breaks the protocol now and then, in the ways senders do.
void DrawBreaches(Random& random, int by, std::vector<Move>& moves) {
  Micros finish = -1;
  for (const Move& move : moves) {
    if (move.index == kFinishMarker) finish = move.at;
  }
  if (finish < 0) return;
  if (random.Chance(10)) {  // an outcome marker after the finish marker
    const Micros after = random.Chance(40) ? random.Between(1, kMs) : random.Between(1, 2500 * kMs);
    moves.push_back(Make(finish + after, random.Index(1, 4), by, 7));
  }
  for (Move& move : moves) {
    if (IsDetailMarker(move.index) && random.Chance(10)) {  // the text after the finish marker
      moves.push_back(Move{finish + random.Between(1, 2500 * kMs), move.index, Move::What::kWrite,
                           move.size + 40, by});
      break;
    }
  }
  if (random.Chance(3)) {  // the start marker made anew
    moves.push_back(
        Move{finish + random.Between(10 * kMs, 3 * kS), kStartMarker, Move::What::kWrite, 0, by});
  }
  if (random.Chance(5)) {  // no start marker
    moves.erase(std::remove_if(moves.begin(), moves.end(),
                               [](const Move& move) { return move.index == kStartMarker; }),
                moves.end());
  }
  if (random.Chance(3)) {
    Move directory = Make(finish - random.Between(0, 5 * kS), random.Index(1, 6), by);
    directory.what = Move::What::kDirectory;
    moves.push_back(directory);
  }
}

// Moves one of the sending's markers to within a millisecond of one of the
// monitor's calls, on either side.
void DrawCoincidence(Random& random, const cosim::MonitorRun& run, std::vector<Move>& moves) {
  if (run.calls.empty() || moves.empty()) return;
  Move& move = moves[static_cast<std::size_t>(random.Index(0, static_cast<int>(moves.size()) - 1))];
  Micros nearest = run.calls.front();
  for (const Micros call : run.calls) {
    if (std::abs(call - move.at) < std::abs(nearest - move.at)) nearest = call;
  }
  move.at = nearest + random.Between(-kMs, kMs);
}

// A world: leftovers, sendings one after another, each with its varnel.
World Make(std::uint32_t seed) {
  World world;
  world.seed = seed;
  Random random(seed);
  world.child = random.Chance(55);
  world.notices = random.Chance(85);
  world.closes = world.notices && Draw(seed, 4, 0) % 100 < 60;
  // The trace starts its varnel after its first look: six names looked at.
  for (std::uint64_t i = 0; i < 6; ++i) world.started += LookCost(seed, i);
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (random.Chance(5)) world.folder.Add(Make(-3600 * kS, index, cosim::kLeftover));
  }
  const int count = world.child ? 1 : random.Index(1, 4);
  Micros begin = world.child ? world.started : random.Between(200 * kMs, 3 * kS);
  Micros late = -25 * kS;  // the last move of the sendings and their varnels so far
  for (int k = 0; k < count; ++k) {
    Sending sending;
    sending.varnel = begin;
    sending.timing = DrawTiming(random, begin);
    std::vector<Move> moves;
    if (!world.child && world.notices && random.Chance(10)) {
      // Made and cleaned up within milliseconds, between two looks.
      sending.instant = true;
      moves = {Make(begin, kStartMarker, k), Make(begin + random.Between(1, 900), 3, k, 12),
               Make(begin + random.Between(901, 1500), kFinishMarker, k)};
      sending.timing.first = begin + 2 * kMs;
      sending.timing.steps = {50};
    } else {
      // A sender started before its varnel, or a trace started late; one
      // send at a time all the same.
      Micros early = random.Chance(10) ? random.Between(0, 2 * kS) : 0;
      if (k > 0) early = std::min(early, begin - late - 1);
      moves = DrawSending(random, k, begin - early, world.child && random.Chance(8));
      DrawBreaches(random, k, moves);
    }
    if (random.Chance(25)) {
      Folder trial = world.folder;
      for (const Move& move : moves) trial.Add(move);
      DrawCoincidence(random, cosim::Monitor(trial, sending.timing, begin + 120 * kS), moves);
    }
    for (Move& move : moves) {
      // One send at a time: after every move of the sendings before.
      move.at = std::max<Micros>(move.at, world.child ? 1 : std::max(begin - 5 * kS, late + 1));
      world.folder.Add(move);
    }
    sending.run = cosim::Monitor(world.folder, sending.timing, begin + 120 * kS);
    if (!sending.run.ended) {
      world.skip = true;
      return world;
    }
    sending.inside = Inside(sending);
    if (!world.child) {
      // On its own the trace takes a start marker after a clean-up for the
      // next sending's: a sender's start marker made anew after it is not
      // drawn there.
      Folder kept;
      for (const Move& move : world.folder.moves()) {
        if (!(move.by == k && move.index == kStartMarker && move.at > sending.run.cleanup)) {
          kept.Add(move);
        }
      }
      world.folder = kept;
    }
    for (const Move& deletion : sending.run.deletions) world.folder.Add(deletion);
    // One send at a time: the next begins after this one's last move,
    // however late.
    for (const Move& move : moves) late = std::max(late, move.at);
    const Micros gap = random.Between(50 * kMs, 6 * kS);
    if (random.Chance(8)) {  // a marker made after the clean-up
      // On its own the trace takes a start marker for the next sending's:
      // it cannot know that a varnel gave up waiting for it. One send at a
      // time: before the next begins.
      // Late within the linger the trace is given: markers later than that
      // it takes for the next sending's, as its manual says.
      const Micros at =
          sending.run.cleanup + random.Between(1, world.child ? 7 * kS : std::min(gap, kLinger));
      const int index = world.child ? random.Index(1, 6) : random.Index(1, 5);
      world.folder.Add(Make(at, index == 5 ? kFinishMarker : index, k, 3));
      late = std::max(late, at);
    }
    world.sendings.push_back(sending);
    // One send at a time: the next sender starts once this varnel is done.
    late = std::max(late, sending.run.last);
    begin = late + gap;
  }
  return world;
}

// What the rule says of each run, worked out from the world.
struct Truth {
  std::set<int> possible;  // every outcome a varnel within the bounds can report
  int meant = 0;
  bool breach = false;
  bool unclear_allowed = false;  // the trace cannot see all the rule needs
  bool breach_allowed = false;   // a BREACH is no fault where the rule has none
};

constexpr int kUnfinished = -1;
constexpr int kNoStart = -2;

// The sending's own markers made before `by`: what they say.
int Meant(const World& world, int sending, Micros by) {
  std::set<int> made;
  for (const Move& move : world.folder.moves()) {
    if (move.by == sending && move.at < by && move.what != Move::What::kRemove &&
        move.what != Move::What::kDirectory) {
      made.insert(move.index);
    }
  }
  if (made.empty()) return kOutcomeNeverStarted;
  if (made.count(kStartMarker) == 0) return kNoStart;
  if (made.count(kFinishMarker) == 0) return kUnfinished;
  return OutcomeOf([&](int index) { return made.count(index) != 0; });
}

// The folder as a varnel of run `k` meets it: without the deletions of
// its own run and of the runs after it.
Folder Before(const World& world, std::size_t k) {
  Folder folder;
  for (const Move& move : world.folder.moves()) {
    bool own = false;
    for (std::size_t j = k; j < world.sendings.size(); ++j) {
      for (const Move& deletion : world.sendings[j].run.deletions) {
        own = own || (deletion.at == move.at && deletion.index == move.index &&
                      move.by == cosim::kMonitor);
      }
    }
    if (!own) folder.Add(move);
  }
  return folder;
}

// When sending `by` made its start marker; the end of time if it made none.
Micros StartOf(const World& world, int by) {
  for (const Move& move : world.folder.moves()) {
    if (move.by == by && move.index == kStartMarker && move.what != Move::What::kDirectory) {
      return move.at;
    }
  }
  return std::numeric_limits<Micros>::max();
}

Truth Judge(const World& world, std::size_t k) {
  const Sending& sending = world.sendings[k];
  const cosim::MonitorRun& run = sending.run;
  const int by = static_cast<int>(k);
  const Folder folder = Before(world, k);
  const Micros previous = k == 0 ? -25 * kS : world.sendings[k - 1].run.last;
  const Micros previous_cleanup = k == 0 ? -25 * kS : world.sendings[k - 1].run.cleanup;
  Truth truth;
  const int actual = run.outcome;
  cosim::Possible possible;
  if (world.child) {
    possible = cosim::PossibleOutcomes(folder, sending.varnel, sending.varnel + kEnvelope.start_max,
                                       kBounds, run.last);
  } else {
    // The trace takes the varnel it does not know to have found the start
    // marker at its first test, at any moment after the one before ended.
    Micros from = previous + 1;
    if (folder.KindAt(kStartMarker, from) != Entry::Kind::kFile) {
      for (const Move& move : folder.moves()) {
        if (move.index == kStartMarker && move.at > previous && move.at < run.cleanup &&
            folder.KindAt(kStartMarker, move.at) == Entry::Kind::kFile) {
          from = move.at;
          break;
        }
      }
    }
    // Its first test, and its decision, any time up to the first deletion
    // of the varnel that ran.
    const Micros until = run.deletions.empty() ? run.cleanup : run.deletions.front().at;
    possible = cosim::PossibleOutcomes(folder, from, until, kBounds, run.last, until);
  }
  truth.possible = possible.outcomes;
  truth.meant = Meant(world, by, run.cleanup);
  truth.breach = truth.possible.size() > 1 ||
                 (truth.possible.size() == 1 && *truth.possible.begin() != truth.meant);
  const Micros watched = (world.child ? run.last : run.cleanup) + kLinger;
  Micros finish = -1;
  Micros next_start = -1;  // the next sending's start marker within the watch
  for (const Move& move : world.folder.moves()) {
    if (move.by == by && move.index == kFinishMarker && finish < 0) finish = move.at;
    if (move.by == by + 1 && move.index == kStartMarker && next_start < 0) next_start = move.at;
  }
  for (const Move& move : world.folder.moves()) {
    if (move.by != by) continue;
    // A directory where a marker belongs.
    if (move.what == Move::What::kDirectory && move.at <= watched) truth.breach = true;
    const bool after_finish = finish >= 0 && move.at > finish;
    // A marker made where it already is is written anew.
    const bool write = move.what == Move::What::kWrite ||
                       (move.what == Move::What::kMake &&
                        folder.KindAt(move.index, move.at - 1) == Entry::Kind::kFile);
    // Made before the clean-up, or as varnel cleaned up and deleted by it.
    const bool outlives =
        world.folder.KindAt(move.index, std::max(move.at, run.last)) != Entry::Kind::kAbsent;
    if ((move.at < run.cleanup || (move.at <= run.last && !outlives)) && after_finish && write) {
      // The start marker made anew, or a text written anew after varnel
      // may have read it.
      const bool read = possible.earliest >= 0 && move.at > possible.earliest &&
                        (possible.outcomes.count(move.index) != 0 || actual == move.index);
      const bool restart = move.index == kStartMarker && StartOf(world, by) < move.at;
      truth.breach = truth.breach || restart || (IsDetailMarker(move.index) && read);
      truth.unclear_allowed = true;  // how soon varnel read the text
    } else if (move.at >= run.cleanup && move.at <= watched && outlives) {
      truth.breach = true;  // made after the clean-up: it outlives the run
      if (!world.child && next_start >= 0 && next_start <= move.at + kWatchPast) {
        truth.unclear_allowed = true;  // it may be the next sending's first
      }
    } else if (move.at > watched && move.at <= watched + kS && outlives) {
      // The trace counts its linger from when it saw the run end.
      truth.breach_allowed = true;
    }
  }
  // Whose a marker is the trace cannot know of one there when it began or
  // made between a clean-up and the next start marker; nor the order of
  // changes in one look without notices, nor the moment of one that falls
  // on varnel's start.
  for (const Move& move : world.folder.moves()) {
    const bool before_trace = move.at <= world.started + 50 * kMs;
    if (move.by == cosim::kLeftover || (move.by >= 0 && before_trace)) truth.unclear_allowed = true;
    // Made after the last clean-up and before this sending's start marker:
    // the last sending's (or, before the first, one the trace never saw),
    // late, or this one's, early.
    if (!world.child && move.by != cosim::kMonitor && move.at > previous_cleanup &&
        move.at < StartOf(world, by)) {
      truth.unclear_allowed = true;
    }
    if (!world.child && k + 1 < world.sendings.size() && move.by != cosim::kMonitor &&
        move.at > run.last && move.at < StartOf(world, by + 1)) {
      truth.unclear_allowed = true;
    }
    if (world.child && std::abs(move.at - world.started) < 500 * kMs) truth.unclear_allowed = true;
  }
  if (k > 0 && Judge(world, k - 1).unclear_allowed) truth.unclear_allowed = true;
  if (!world.notices) truth.unclear_allowed = true;
  return truth;
}

// The trace's run over the world.
struct Traced {
  int status = 0;
  std::string verdict;
  std::vector<std::string> lines;
  bool started_on_time = true;
  std::vector<Micros> seen_at;  // when the trace looked at the folder or took notices
};

// Whether what the rule says of run `k` rests on moments finer than the
// trace saw: a sender's move put anywhere between the sights of the
// folder around it (the last before it, the first after) changes it.
bool Shaky(const World& world, std::size_t k, const std::vector<Micros>& seen) {
  const Truth truth = Judge(world, k);
  const std::vector<Move>& moves = world.folder.moves();
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (moves[i].by == cosim::kMonitor || moves[i].at <= 0) continue;
    const auto next = std::lower_bound(seen.begin(), seen.end(), moves[i].at);
    Micros lo = next == seen.begin() ? 1 : *(next - 1) + 1;
    Micros hi = next == seen.end() ? moves[i].at : *next;
    // Not past the marker's own moves before and after.
    for (std::size_t j = 0; j < moves.size(); ++j) {
      if (j == i || moves[j].index != moves[i].index) continue;
      if (j < i) lo = std::max(lo, moves[j].at + 1);
      if (j > i) hi = std::min(hi, moves[j].at - 1);
    }
    for (const Micros at : {lo, hi}) {
      World shifted = world;
      shifted.folder = Folder();
      for (std::size_t j = 0; j < moves.size(); ++j) {
        Move move = moves[j];
        if (j == i) move.at = at;
        shifted.folder.Add(move);
      }
      const Truth other = Judge(shifted, k);
      if (other.breach != truth.breach || other.possible != truth.possible) return true;
    }
  }
  return false;
}

// The world's moves, as changes of the in-memory folder; the moment of the
// last one.
Micros Schedule(const World& world, FakeSystem& system) {
  const std::vector<Move>& moves = world.folder.moves();
  Micros last = 0;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const Move& move = moves[i];
    const std::string path = MarkerPath("/sms/E", move.index);
    if (move.at <= 0) {  // the folder as the trace finds it
      if (move.what == Move::What::kDirectory) {
        system.PutDirectory(path);
      } else if (move.what == Move::What::kRemove) {
        system.Remove(path);
      } else {
        system.PutAged(path, -move.at, move.size);
      }
      continue;
    }
    last = std::max(last, move.at);
    // A file is closed before its name changes again.
    Micros open_for = world.closes ? CloseDelay(world.seed, i) : 0;
    for (std::size_t j = i + 1; j < moves.size(); ++j) {
      if (moves[j].index != move.index) continue;
      open_for = std::max<Micros>(0, std::min(open_for, moves[j].at - move.at - 1));
      break;
    }
    system.changes.emplace(move.at, [path, move, open_for](FakeSystem& fake) {
      switch (move.what) {
        case Move::What::kMake:
        case Move::What::kWrite:
          fake.Open(path, move.size);
          if (open_for == 0) fake.Close(path);
          break;
        case Move::What::kRemove:
          fake.Remove(path);
          break;
        case Move::What::kDirectory:
          fake.PutDirectory(path);
          break;
      }
    });
    const bool written = move.what == Move::What::kMake || move.what == Move::What::kWrite;
    if (written && open_for > 0) {
      system.changes.emplace(move.at + open_for, [path](FakeSystem& fake) { fake.Close(path); });
    }
  }
  return last;
}

Traced Trace(const World& world) {
  FakeSystem system;
  system.tells_of_changes = true;
  system.tells_names = world.notices;
  system.tells_closes = world.closes;
  system.envelope = kEnvelope;
  std::uint64_t look = 0;
  std::uint64_t wake = 0;
  system.look_costs = [&] { return LookCost(world.seed, look++); };
  system.wake_delays = [&] { return WakeDelay(world.seed, wake++); };
  const Micros last = Schedule(world, system);
  Traced traced;
  std::vector<std::string> args = {"--interval", "20", "--linger", "5", "--verdict", "v"};
  if (world.child) {
    const Sending& sending = world.sendings.front();
    system.programs["varnel"] = "/sms/varnel";
    system.on_start = [&](FakeSystem& fake) {
      traced.started_on_time = fake.now == world.started;
      fake.child_ends_at = sending.run.last + 300;
      fake.child_status = sending.run.outcome;
    };
    args.insert(args.end(), {"--", "varnel"});
  } else {
    args.insert(args.end(), {"--dir", "/sms"});
  }
  system.stop_at = last + kLinger + 10 * kS;
  traced.status = RunTrace(system, args);
  traced.verdict = system.files["v"];
  for (const std::string& line : system.out) traced.lines.push_back(line);
  traced.seen_at = system.seen_at;
  return traced;
}

// The outcomes at the start of `text`: "1", "0 or 1", "0, 1 or 4".
std::set<int> Outcomes(const std::string& text) {
  std::set<int> outcomes;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    if (end == at) break;
    outcomes.insert(std::stoi(text.substr(at, end - at)));
    if (text.compare(end, 2, ", ") == 0 && end + 2 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[end + 2])) != 0) {
      at = end + 2;
    } else if (text.compare(end, 4, " or ") == 0) {
      at = end + 4;
    } else {
      break;
    }
  }
  return outcomes;
}

// What the trace said of run `number`: its summary's outcomes, and whether
// it told a BREACH, said it cannot tell, or kept.
struct Said {
  bool ended = false;
  std::set<int> outcomes;
  bool breach = false;
  bool unclear = false;
  bool kept = false;
  bool mismatch = false;
};

Said SaidOf(const Traced& traced, int number) {
  Said said;
  const std::string name = "run " + std::to_string(number);
  for (const std::string& line : traced.lines) {
    const std::size_t at = line.find(name + " ended after ");
    if (at != std::string::npos) {
      said.ended = true;
      for (const char* verb : {"varnel reported ", "varnel reports "}) {
        const std::size_t v = line.find(verb, at);
        // "as far as looks at the folder show" claims nothing.
        if (v != std::string::npos && line.find("as far as looks") == std::string::npos) {
          said.outcomes = Outcomes(line.substr(v + std::string(verb).size()));
          // ", unless it had been started 20 seconds before and gave up ... (10)"
          if (line.find(", unless it had been started") != std::string::npos) {
            said.outcomes.insert(kOutcomeNeverStarted);
          }
        }
      }
    }
    said.breach = said.breach || line.find(name + ": BREACH") != std::string::npos;
    said.unclear = said.unclear || line.find(name + ": UNCLEAR") != std::string::npos ||
                   line.find(name + ": no breach the trace can prove") != std::string::npos;
    said.kept = said.kept || line.find(name + ": protocol kept") != std::string::npos;
    said.mismatch = said.mismatch || line.find(name + ": MISMATCH") != std::string::npos;
  }
  return said;
}

// A world's failures, or empty.
std::string Check(const World& world) {
  const Traced traced = Trace(world);
  std::ostringstream problems;
  if (!traced.started_on_time) problems << "the trace did not start varnel when the world did\n";
  if (world.child && traced.status != world.sendings.front().run.outcome) {
    problems << "the trace exited with " << traced.status << ", varnel with "
             << world.sendings.front().run.outcome << "\n";
  }
  for (std::size_t k = 0; k < world.sendings.size(); ++k) {
    const Sending& sending = world.sendings[k];
    const Truth truth = Judge(world, k);
    const Said said = SaidOf(traced, static_cast<int>(k) + 1);
    const int actual = sending.run.outcome;
    const std::string run = "run " + std::to_string(k + 1) + ": ";
    // Looks alone miss a run made and cleaned up between two of them, and
    // the runs after it are told by other numbers: judged only for no
    // false BREACH below.
    if (!world.notices && !said.ended) break;
    if (!said.ended) {
      problems << run << "never told (" << (sending.instant ? "instant" : "") << ")\n";
      continue;
    }
    // Looks alone may miss a marker that came and went between two of them.
    if (said.mismatch && sending.inside && world.notices) {
      problems << run << "MISMATCH with varnel within bounds\n";
    }
    if (sending.inside && !said.outcomes.empty() && said.outcomes.count(actual) == 0) {
      problems << run << "says varnel reports " << *said.outcomes.begin() << ", it reported "
               << actual << "\n";
    }
    if (sending.inside && said.outcomes.size() > 1 &&
        !std::includes(said.outcomes.begin(), said.outcomes.end(), truth.possible.begin(),
                       truth.possible.end())) {
      problems << run << "misses outcomes varnel can report\n";
    }
    // A MISMATCH, judged above, leaves the trace nothing to stand on.
    const bool unclear_only = said.unclear && !said.breach && !said.mismatch;
    if (said.breach && !truth.breach && !truth.breach_allowed) {
      problems << run << "BREACH where the rule has none\n";
    }
    if (said.kept && truth.breach) problems << run << "protocol kept where the rule has a breach\n";
    if (unclear_only && !truth.unclear_allowed && !Shaky(world, k, traced.seen_at)) {
      problems << run << "cannot tell, where what it saw tells\n";
    }
    if (!said.breach && !said.kept && !said.unclear) problems << run << "no verdict\n";
  }
  if (!problems.str().empty()) {
    std::ostringstream all;
    all << world.Describe() << "\n" << problems.str();
    for (const std::string& line : traced.lines) all << line;
    return all.str();
  }
  return std::string();
}

std::uint32_t FromEnvironment(const char* name, std::uint32_t otherwise) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value == nullptr ? otherwise : static_cast<std::uint32_t>(std::stoul(value));
}

TEST(CosimulationTest, TheTraceIsRightInAWorldOfItsOwn) {
  const std::uint32_t base = 20261214;
  const std::uint32_t only = FromEnvironment("VARNEL_COSIM_SEED", 0);
  const std::uint32_t count = only != 0 ? 1 : FromEnvironment("VARNEL_COSIM_WORLDS", 1000);
  const std::uint32_t first = FromEnvironment("VARNEL_COSIM_FIRST", 0);
  int failures = 0;
  std::uint32_t skipped = 0;
  for (std::uint32_t i = 0; i < count && failures < 5; ++i) {
    const std::uint32_t seed = only != 0 ? only : base + first + i;
    const World world = Make(seed);
    if (world.skip) {
      ++skipped;
      continue;
    }
    const std::string failure = Check(world);
    if (!failure.empty()) {
      ++failures;
      ADD_FAILURE() << "replay with VARNEL_COSIM_SEED=" << seed << "\n" << failure;
    }
  }
  // A world whose varnel waits for ever has nothing to judge; they are few.
  EXPECT_LT(skipped, count / 4 + 1);
}

}  // namespace
}  // namespace varnel::trace
