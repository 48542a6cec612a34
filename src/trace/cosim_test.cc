// The trace against the monitor itself: random sender schedules played in
// one in-memory folder on one virtual clock, the monitor's own RunMonitor
// at a random poll phase beside the trace's whole run (RunTrace on the
// in-memory system). For each schedule, what the trace predicts must hold
// what the monitor reported, a BREACH must be told exactly when the rule
// says (what varnel reports depends on the moment of its polls, or differs
// from what the sending's own markers say, or a marker outlives the
// clean-up), and every consequence a line states must be what the monitor
// did.
//
// The seed is fixed, so a failure names the schedule that shows it:
// VARNEL_COSIM_SEED=N replays that one alone, VARNEL_COSIM_SCHEDULES=N
// plays more or fewer.
//
// The trace looks every 10 ms, exactly on the tens; the sender acts on the
// fives, so each change falls in the middle of a look's interval and the
// trace's view of the order of things is the truth, never a coin toss at
// the edge of a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "markers/markers.h"
#include "monitor/run.h"
#include "platform/platform.h"
#include "trace/fake_system.h"
#include "trace/run_trace.h"
#include "trace/tracer.h"

namespace varnel::trace {
namespace {

constexpr std::int64_t kLookMs = 10;
constexpr std::int64_t kLingerSeconds = 5;

// One move of the sender: marker `index` made (or written anew) with
// `size` bytes, or made as a directory.
struct Move {
  std::int64_t ms;
  int index;
  std::uint64_t size = 0;
  bool directory = false;
};

struct Schedule {
  std::uint32_t seed = 0;
  bool child = true;            // the trace runs varnel (else it watches on its own)
  std::set<int> stale;          // markers left by an earlier run, there at time 0
  std::vector<Move> moves;      // by time
  std::int64_t first_poll = 0;  // the monitor's
  std::int64_t pause = 1000;
  std::int64_t held_up = 0;   // how long a slow reader holds up the monitor's report
  std::int64_t deleting = 0;  // how long each deletion of the clean-up takes

  std::string Describe() const {
    std::ostringstream text;
    text << "seed " << seed << (child ? ", trace runs varnel" : ", trace on its own")
         << ", first poll " << first_poll << ", pause " << pause << ", held up " << held_up
         << ", deleting " << deleting << ", stale {";
    for (const int index : stale) text << ' ' << index;
    text << " }, moves:";
    for (const Move& move : moves) {
      text << ' ' << move.ms << (move.directory ? " d" : " +") << move.index << ':' << move.size;
    }
    return text.str();
  }
};

// What one run of the monitor did.
struct Run {
  int outcome = -1;
  std::int64_t decided = -1;  // the poll that decided it
  std::int64_t cleanup = -1;  // when its clean-up deleted the markers
  std::set<int> deleted;
};

// The monitor's platform in the co-simulation: the sender's folder at the
// virtual time (the monitor deletes only at its very end, after its last
// look), a reader that may hold up its report, nothing echoed.
class MonitorPlatform : public Platform {
 public:
  MonitorPlatform(const Schedule& schedule, std::int64_t first_poll, std::int64_t pause,
                  std::int64_t held_up, Run& run)
      : schedule_(schedule), pause_(pause), held_up_(held_up), run_(run), now_(first_poll) {}

  std::string ExecutablePath() override { return "/sms/varnel"; }
  PathSyntax Syntax() override { return PathSyntax{}; }
  bool IsNonDirectory(const std::string& path) override {
    const int index = Index(path);
    if (index == kStartMarker || index == kFinishMarker) run_.decided = now_;
    // The outcome is known once an outcome marker is asked for, or after
    // the last poll of the start wait.
    if (index != kStartMarker && index != kFinishMarker) decided_ = true;
    const bool present = Present(index);
    if (index == kStartMarker && ++start_polls_ == kStartPolls && !present) decided_ = true;
    return present;
  }

  void RemoveFile(const std::string& path) override {
    run_.cleanup = now_;
    run_.deleted.insert(Index(path));
  }
  std::unique_ptr<InputFile> OpenForReading(const std::string& /*path*/) override {
    return nullptr;
  }
  void SleepOneSecond() override {
    now_ += pause_;
    if (now_ > 600000) throw std::runtime_error("the monitor waits without end");
  }
  bool WriteStdout(std::string_view /*bytes*/) override {
    // A reader that holds up the report once the outcome is known.
    if (decided_ && !reported_) {
      reported_ = true;
      now_ += held_up_;
    }
    return true;
  }

 private:
  static int Index(const std::string& path) { return path[path.size() - 5] - '0'; }

  // What the sender's last move of the marker up to now left.
  bool Present(int index) const {
    for (auto move = schedule_.moves.rbegin(); move != schedule_.moves.rend(); ++move) {
      if (move->index == index && move->ms <= now_) return !move->directory;
    }
    return schedule_.stale.count(index) != 0;
  }

  const Schedule& schedule_;
  std::int64_t pause_;
  std::int64_t held_up_;
  Run& run_;
  std::int64_t now_;
  bool reported_ = false;
  bool decided_ = false;
  int start_polls_ = 0;
};

Run Monitor(const Schedule& schedule, std::int64_t first_poll, std::int64_t pause,
            std::int64_t held_up) {
  Run run;
  MonitorPlatform platform(schedule, first_poll, pause, held_up, run);
  try {
    run.outcome = RunMonitor(platform, "/sms/varnel");
  } catch (const std::runtime_error&) {
    return Run{};  // still waiting for a finish marker that never comes
  }
  if (run.cleanup < 0) run.cleanup = run.decided;
  return run;
}

// A random schedule of the families a sender goes wrong in, each now and
// then: the finish marker first, markers of an earlier run, an outcome or
// text after the finish marker, a late start, a directory, a start marker
// made anew, a slow reader, or nothing at all.
Schedule Make(std::uint32_t seed) {
  std::mt19937 random(seed);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  // A time on the fives, in [lo, hi].
  auto when = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo / 10, hi / 10)(random) * 10 + 5;
  };
  Schedule schedule;
  schedule.seed = seed;
  schedule.child = chance(60);
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (chance(8)) schedule.stale.insert(index);
  }
  // The monitor's first poll within a second of its start, never on a
  // look or a move; pauses of a second or a little more.
  schedule.first_poll = when(0, 990) + 2;
  schedule.pause = chance(50) ? 1000 : 1020;
  if (chance(15)) schedule.held_up = when(0, 6000) - 5;
  // A clean-up that a busy machine spreads over several looks.
  if (chance(20)) schedule.deleting = std::uniform_int_distribution<std::int64_t>(1, 40)(random);

  if (!chance(5)) {
    // Without varnel of its own, the trace cannot know when varnel began:
    // the sender starts well within its start wait there.
    const std::int64_t start = schedule.child && chance(10) ? when(17000, 23000) : when(0, 12000);
    const int outcome = std::uniform_int_distribution<int>(0, 4)(random);
    std::int64_t at = start;
    std::vector<Move> moves;
    const bool finish_first = chance(10);
    moves.push_back(Move{start, kStartMarker});
    if (outcome != 0) {
      at = when(at, at + 2500);
      moves.push_back(Move{at, outcome, IsDetailMarker(outcome) ? 12U : 0U});
    }
    at = when(at, at + 2500);
    moves.push_back(Move{at, kFinishMarker});
    if (finish_first) {
      // The finish marker and the outcome before the start marker, all
      // within a second.
      for (Move& move : moves) {
        if (move.index != kStartMarker) move.ms = when(start - 900, start - 10);
      }
    }
    const std::int64_t finish = moves.back().ms;
    if (chance(15)) {
      moves.push_back(Move{when(finish + 10, finish + 2500),
                           std::uniform_int_distribution<int>(1, 4)(random), 7});
    }
    if (IsDetailMarker(outcome) && chance(15)) {
      moves.push_back(Move{when(finish + 10, finish + 2500), outcome, 40});
    }
    if (chance(5)) moves.push_back(Move{when(finish + 10, finish + 3000), kStartMarker});
    if (chance(4)) {
      Move directory{when(0, 15000), std::uniform_int_distribution<int>(1, 6)(random)};
      directory.directory = true;
      moves.push_back(directory);
    }
    for (Move& move : moves) move.ms = std::max<std::int64_t>(move.ms, 5);
    std::stable_sort(moves.begin(), moves.end(),
                     [](const Move& a, const Move& b) { return a.ms < b.ms; });
    schedule.moves = moves;
  }
  return schedule;
}

// What the rule says of a schedule, from the monitor's own runs at every
// poll phase that fits what can be known, and the sender's moves.
struct Truth {
  Run actual;
  std::set<int> outcomes;      // over every phase still possible
  std::int64_t earliest = -1;  // the first moment varnel may have decided
  int meant = 0;
  bool breach = false;
};

Truth Judge(const Schedule& schedule) {
  Truth truth;
  truth.actual = Monitor(schedule, schedule.first_poll, schedule.pause, schedule.held_up);
  const Run& actual = truth.actual;
  const std::int64_t until = actual.cleanup;
  if (actual.outcome < 0) return truth;

  // The sender's own markers: made by a move up to the clean-up.
  std::map<int, std::int64_t> made;
  for (const Move& move : schedule.moves) {
    if (move.ms <= until && !move.directory && made.count(move.index) == 0) {
      made[move.index] = move.ms;
    }
  }

  // Every phase a replay may take, two points in each look's interval.
  std::int64_t lo = 0;
  std::vector<std::int64_t> pauses = {1000, 1000 + kPauseDriftMs};
  if (!schedule.child) {
    const auto start = made.find(kStartMarker);
    std::int64_t seen = 0;
    if (start != made.end()) {
      seen = (start->second / kLookMs + 1) * kLookMs;
    } else {
      const auto first =
          std::min_element(made.begin(), made.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; });
      seen = schedule.stale.empty() && first != made.end() ? (first->second / kLookMs + 1) * kLookMs
                                                           : 0;
    }
    lo = seen - 999;
    pauses = {1000};
  }
  const std::int64_t span = schedule.child ? kStartLatencyMs : 999;
  for (const std::int64_t pause : pauses) {
    for (std::int64_t first = lo; first <= lo + span; ++first) {
      const std::int64_t offset = ((first % kLookMs) + kLookMs) % kLookMs;
      if (offset != 2 && offset != 7 && first != lo && first != lo + span) continue;
      const Run run = Monitor(schedule, first, pause, 0);
      if (run.outcome < 0 || run.decided > until) continue;
      truth.outcomes.insert(run.outcome);
      if (truth.earliest < 0 || run.decided < truth.earliest) truth.earliest = run.decided;
    }
  }

  // What the sending's own markers say.
  const auto was_made = [&](int index) { return made.count(index) != 0; };
  if (made.empty()) {
    truth.meant = kOutcomeNeverStarted;
  } else if (!was_made(kStartMarker)) {
    truth.meant = -2;
  } else if (!was_made(kFinishMarker)) {
    truth.meant = -1;
  } else {
    truth.meant = OutcomeOf(was_made);
  }

  bool breach = truth.outcomes.size() > 1 ||
                (truth.outcomes.size() == 1 && *truth.outcomes.begin() != truth.meant);
  const std::int64_t finish = was_made(kFinishMarker) ? made[kFinishMarker] : -1;
  const std::int64_t watched = until + kLingerSeconds * 1000;
  std::map<int, int> writes;
  for (const Move& move : schedule.moves) {
    if (move.directory && move.ms <= watched) breach = true;
    const bool again = ++writes[move.index] >= 2;
    if (!again || move.ms > until || finish < 0 || move.ms <= finish) continue;
    // A text written anew after varnel may first have read it, for the
    // outcome echoed.
    if (IsDetailMarker(move.index) && move.ms > truth.earliest &&
        (move.index == actual.outcome || truth.outcomes.count(move.index) != 0)) {
      breach = true;
    }
    if (move.index == kStartMarker) breach = true;  // made anew after the finish
  }
  // Markers that outlive the clean-up into the next run: made after it,
  // while the trace still watches.
  // Without varnel of its own, the trace takes a start marker for the next
  // sending, and a finish marker made just before it for that sending's.
  bool next_start = false;
  for (const Move& move : schedule.moves) {
    if (move.ms > until && move.ms <= watched && move.index == kStartMarker) next_start = true;
  }
  bool started_again = false;
  for (const Move& move : schedule.moves) {
    if (move.ms <= until || move.ms > watched || move.directory) continue;
    if (!schedule.child && move.index == kStartMarker) {
      started_again = true;
    } else if (schedule.child || (!started_again && (move.index != kFinishMarker || !next_start))) {
      breach = true;
    }
  }
  truth.breach = breach;
  return truth;
}

// The trace's run on the same schedule, with the monitor's clean-up in it.
struct Traced {
  int status = 0;
  bool broken = false;
  std::vector<std::string> lines;
};

Traced Trace(const Schedule& schedule, const Run& actual) {
  FakeSystem system;
  system.tells_of_changes = false;
  system.programs["varnel"] = "/sms/varnel";
  for (const int index : schedule.stale) system.PutOld(MarkerPath("/sms/E", index));
  for (const Move& move : schedule.moves) {
    const std::string path = MarkerPath("/sms/E", move.index);
    system.changes.emplace(move.ms, [path, move](FakeSystem& fake) {
      if (move.directory) {
        fake.PutDirectory(path);
      } else {
        fake.Put(path, move.size);
      }
    });
  }
  std::int64_t deleted_at = actual.cleanup;
  for (const int index : actual.deleted) {
    const std::string path = MarkerPath("/sms/E", index);
    system.changes.emplace(deleted_at, [path](FakeSystem& fake) {
      if (fake.Look(path).kind == Entry::Kind::kFile) fake.Remove(path);
    });
    deleted_at += schedule.deleting;
  }
  const std::int64_t end =
      std::max(actual.cleanup, schedule.moves.empty() ? 0 : schedule.moves.back().ms);
  system.stop_at = end + (kLingerSeconds + 10) * 1000;
  const std::vector<std::string> common = {"--interval", std::to_string(kLookMs),
                                           "--linger",   std::to_string(kLingerSeconds),
                                           "--verdict",  "v"};
  std::vector<std::string> args = common;
  if (schedule.child) {
    system.child_ends_at = deleted_at;
    system.child_status = actual.outcome;
    args.insert(args.end(), {"--", "varnel"});
  } else {
    args.insert(args.end(), {"--dir", "/sms", "--runs", "1"});
  }
  Traced traced;
  traced.status = RunTrace(system, args);
  traced.broken = system.files["v"] == "broken\n";
  traced.lines = system.out;
  return traced;
}

// The text after each `phrase` in `line`.
std::vector<std::string> After(const std::string& line, const std::string& phrase) {
  std::vector<std::string> found;
  for (std::size_t at = line.find(phrase); at != std::string::npos;
       at = line.find(phrase, at + 1)) {
    found.push_back(line.substr(at + phrase.size()));
  }
  return found;
}

// The list of outcomes at the start of `text`: "1", "0 or 1", "0, 1 or 4".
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

// The outcomes a line says varnel reported or reports, one each, or those
// it says were possible ("0 or 1").
std::vector<std::set<int>> Claims(const std::string& line) {
  std::vector<std::set<int>> claims;
  for (const char* phrase : {"varnel reported ", "it reported ", "varnel reports "}) {
    for (const std::string& said : After(line, phrase)) {
      claims.push_back(Outcomes(said));
    }
  }
  // "whether varnel reports 4 depended..." claims nothing.
  for (const std::string& said : After(line, "whether varnel reports ")) {
    const auto claimed = std::find(claims.begin(), claims.end(), Outcomes(said));
    if (claimed != claims.end()) claims.erase(claimed);
  }
  return claims;
}

// A schedule's failure, or empty: the properties, checked one by one.
std::string Check(const Schedule& schedule) {
  const Truth truth = Judge(schedule);
  if (truth.actual.outcome < 0) return std::string();  // varnel never ends: nothing to judge
  // A clean-up in the middle of a look's interval: a move within one look
  // of it may fall on either side for the trace, and is not played.
  const std::int64_t watched = truth.actual.cleanup + kLingerSeconds * 1000;
  const std::int64_t cleaned = truth.actual.cleanup + 6 * schedule.deleting;
  for (const Move& move : schedule.moves) {
    if ((move.ms >= truth.actual.cleanup - 2 * kLookMs && move.ms <= cleaned + 2 * kLookMs) ||
        std::abs(move.ms - watched) <= 3 * kLookMs) {
      return std::string();
    }
  }
  const Traced traced = Trace(schedule, truth.actual);
  std::string all;
  for (const std::string& line : traced.lines) all += line;
  std::ostringstream problems;
  const int actual = truth.actual.outcome;

  if (schedule.child && traced.status != actual) {
    problems << "the trace exited with " << traced.status << ", varnel with " << actual << "\n";
  }
  if (all.find("MISMATCH") != std::string::npos) {
    problems << "the trace's prediction did not hold what varnel reported\n";
  }
  if (truth.outcomes.count(actual) == 0) problems << "the truth misses the actual phase\n";
  if (traced.broken != truth.breach) {
    problems << "the trace says " << (traced.broken ? "broken" : "kept") << ", the rule says "
             << (truth.breach ? "broken" : "kept") << " (outcomes";
    for (const int outcome : truth.outcomes) problems << ' ' << outcome;
    problems << ", meant " << truth.meant << ", actual " << actual << ")\n";
  }
  // Every stated consequence is what varnel did: a single outcome claimed
  // is the monitor's, several are the possible ones.
  for (const std::string& line : traced.lines) {
    for (const std::set<int>& claim : Claims(line)) {
      if (claim.size() == 1 && *claim.begin() != actual) problems << "says otherwise: " << line;
      if (claim.size() > 1 && claim != truth.outcomes) {
        problems << "the outcomes it may report are not the possible ones: " << line;
      }
    }
    for (const std::string& said : After(line, "depended on the moment of its poll (")) {
      if (Outcomes(said) != truth.outcomes) {
        problems << "the outcomes it depended on are not the possible ones: " << line;
      }
    }
  }
  const std::string found = problems.str();
  return found.empty() ? found : schedule.Describe() + "\n" + found + all;
}

std::uint32_t FromEnvironment(const char* name, std::uint32_t otherwise) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value == nullptr ? otherwise : static_cast<std::uint32_t>(std::stoul(value));
}

TEST(CosimulationTest, TheTraceIsRightAboutEveryRandomSchedule) {
  const std::uint32_t base = 20261213;
  const std::uint32_t only = FromEnvironment("VARNEL_COSIM_SEED", 0);
  const std::uint32_t count = only != 0 ? 1 : FromEnvironment("VARNEL_COSIM_SCHEDULES", 2000);
  int failures = 0;
  for (std::uint32_t i = 0; i < count && failures < 5; ++i) {
    const std::uint32_t seed = only != 0 ? only : base + i;
    const std::string failure = Check(Make(seed));
    if (!failure.empty()) {
      ++failures;
      ADD_FAILURE() << "replay with VARNEL_COSIM_SEED=" << seed << "\n" << failure;
    }
  }
}

}  // namespace
}  // namespace varnel::trace
