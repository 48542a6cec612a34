// The whole trace (RunTrace, unchanged) against worlds of their own
// (cosim_world.h): a folder whose files, handles, deletions and notices
// behave as Linux's, Windows' or a system's without notices do, senders
// that keep the protocol or break it, and varnels that are the monitor's
// own RunMonitor with timings drawn from the measured ranges and beyond.
// The world works out its truth alone: which rules each sending broke,
// from its exact acts and what its varnel did. Each run the trace told
// stands for the sendings whose varnel's clean-up ended it; then:
//
//   false-breach     a BREACH where the world broke no rule;
//   wrong-breach     a BREACH whose words point to no rule the world broke
//                    (matched loosely: a few phrases and the marker names);
//   breach-unproven  a BREACH, though a world the trace cannot tell from
//                    this one (cosim_neighbours.h) kept every rule there;
//   false-kept       "protocol kept" where the world had broken a rule by
//                    the time it said so (what comes after a verdict no
//                    trace can see);
//   wrong-report     an outcome varnel did not report, a MISMATCH (with
//                    names told), or a size of the text to echo other than
//                    the bytes varnel read of a text whole before the
//                    finish marker (with names told), where varnel kept to
//                    the measured timing (Ordinary in cosim_world.h);
//   idle-unclear     UNCLEAR, or "no breach the trace can prove", with no
//                    BREACH, where no world the trace cannot tell from
//                    this one breaks otherwise a rule that its UNCLEAR
//                    lines speak of (any rule, where they say no more):
//                    what it saw tells. Not asked where the system tells
//                    no names (looks alone always allow a marker that came
//                    and went between two of them, unseen), where varnel's
//                    timing or a notice went beyond the measured ranges
//                    (the trace may then rightly say no run of varnel
//                    fits), or of a run the world cannot place. The search
//                    is the world's own and finite: a neighbour it finds
//                    is proof, one it misses makes a false failure;
//   no-verdict       a run that ended with neither a BREACH nor UNCLEAR,
//                    "no breach the trace can prove" nor "protocol kept";
//   untold, status   the trace's varnel's run not told, or the trace's
//                    exit status other than varnel's.
//
// Its usefulness is enforced by false-breach and idle-unclear and counted
// too: of the worlds whose sendings kept every rule with margins (each
// making 50 ms or more from the next, closes before the finish marker,
// names told, ordinary timing, nothing else in the folder), how many runs
// the trace called "protocol kept". Where the trace watches on its own, a
// sending that makes its outcome marker before its start marker leaves
// it open whose that marker is (this sending's, early, or the last one's,
// late), and such a run may rightly be UNCLEAR.
//
// The seeds are fixed: VARNEL_COSIM_SEED=N plays world N alone and prints
// it, VARNEL_COSIM_WORLDS=N plays N worlds from VARNEL_COSIM_FIRST (each
// build of the suite plays worlds of its own), VARNEL_COSIM_LOG=FILE
// writes a line per world and run (seed, flavour, form, the truth, what
// the trace said, the failures) to compare two builds of the trace world
// by world. The failures are counted and printed; with
// VARNEL_COSIM_STRICT=1 each failing world fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "markers/markers.h"
#include "monitor/run.h"
#include "trace/cosim_draw.h"
#include "trace/cosim_neighbours.h"
#include "trace/cosim_system.h"
#include "trace/cosim_world.h"
#include "trace/run_trace.h"

namespace varnel::trace {
namespace {

using cosim::Micros;
using cosim::Simulation;
using cosim::Truth;
using cosim::World;

// ---------------------------------------------------------------------------
// The trace's run over a world.

struct Traced {
  int status = 0;
  std::vector<std::string> lines;
  std::vector<cosim::Call> calls;
  bool on_time = true;
};

Traced Trace(const World& world, const cosim::History& history) {
  cosim::WorldSystem system(history);
  std::vector<std::string> args = {"--verdict", "verdict"};
  if (world.fresh) args.emplace_back("--fresh");
  if (world.child) {
    args.insert(args.end(), {"--", "varnel"});
  } else {
    args.insert(args.end(), {"--dir", "/sms"});
  }
  Traced traced;
  traced.status = RunTrace(system, args);
  traced.lines = system.out;
  traced.calls = system.calls;
  traced.on_time = !world.child || system.started_on_time;
  return traced;
}

// ---------------------------------------------------------------------------
// What the trace said, from its lines. The wording is the trace's to
// change: a run's lines are matched loosely, by a few phrases and the
// marker names, here and nowhere else.

struct RunSaid {
  Micros ended = -1;  // when its end was told
  Micros began = -1;  // when, by its end's line, it began
  bool stopped = false;
  bool known = false;      // "varnel reported": from its exit status
  std::set<int> outcomes;  // what varnel reported or reports, as the trace says
  // A BREACH or UNCLEAR line.
  struct Finding {
    std::string text;
    std::set<std::string> keys;  // the rules its words point to; empty: any
    std::set<int> markers;       // the markers it names
  };
  std::vector<Finding> breaches;
  std::vector<Finding> unclears;
  bool unclear = false;  // UNCLEAR, or no breach the trace can prove
  // The size of the text it says varnel echoes: -1 when it says none.
  std::int64_t text = -1;
  bool kept = false;
  Micros kept_at = 0;  // when it said so
  // Its end's line says that a varnel started 20 s before, which gave up
  // just as the start marker came, fits too.
  bool gave_up = false;
  bool mismatch = false;
};

// Phrases of the trace's lines and the rules they point to.
const std::vector<std::pair<std::string, std::vector<std::string>>>& Phrases() {
  using namespace cosim;  // NOLINT(google-build-using-namespace): the rule keys
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kPhrases = {
      {"echoes of", {kLateText, kMisecho, kHeldText}},
      {"had read it", {kLateText, kMisecho}},
      {"moment of its poll", {kLateOutcome, kLateText, kMisreport, kMisecho, kStale, kOverlap}},
      {"after the finish marker", {kLateOutcome, kLateText, kOverlap}},
      {"left by an earlier run", {kStale, kMisreport, kMisecho, kOutlives}},
      {"meant", {kMisreport, kStale, kNoStart, kLateOutcome, kStartLate}},
      {"not finished", {kMisreport, kStale}},
      {"made no start marker", {kNoStart, kMisreport}},
      {"given up", {kStartLate, kOutlives, kMisreport}},
      {"start wait", {kStartLate, kMisreport}},
      {"after varnel ended", {kOutlives, kOverlap, kStartLate}},
      {"clean-up", {kOutlives, kOverlap, kStartLate}},
      {"still here", {kOutlives, kOverlap}},
      {"directory", {kNotRegular}},
      {"not a regular file", {kNotRegular}},
      {"read sharing", {kHeldText, kMisecho}},
      {"opened", {kHeldText, kMisecho}},
      {"anew", {kOverlap}},
      {"still held open", {kLateText, kOutlives, kHeldText}},
  };
  return kPhrases;
}

// "3, sending the message failed", "0 or 1", "0, 1 or 4": the outcomes at
// the start of `text`.
std::set<int> OutcomesIn(const std::string& text) {
  std::set<int> outcomes;
  std::size_t at = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    outcomes.insert(std::stoi(text.substr(at, end - at)));
    const bool more = text.compare(end, 2, ", ") == 0 && end + 2 < text.size() &&
                      std::isdigit(static_cast<unsigned char>(text[end + 2])) != 0;
    at = more ? end + 2 : text.compare(end, 4, " or ") == 0 ? end + 4 : text.size();
  }
  return outcomes;
}

std::set<int> MarkersIn(const std::string& text) {
  std::set<int> markers;
  for (std::size_t at = text.find(".$$$"); at != std::string::npos;
       at = text.find(".$$$", at + 1)) {
    if (at >= 2 && text[at - 2] == 'E') markers.insert(text[at - 1] - '0');
  }
  return markers;
}

// A run's end: "run 1 ended after 3.002 s: varnel reported 3, ...; E3.$$$
// holds 62 bytes of text to echo", or "run 2 still going when ...".
void HearEnd(const std::string& head, Micros at, RunSaid& run) {
  run.ended = at;
  run.stopped = head.rfind(" still going", 0) == 0;
  if (head.rfind(" ended after ", 0) == 0) {
    run.began = at - static_cast<Micros>(std::strtod(head.c_str() + 13, nullptr) * 1e6);
  }
  for (const std::string verb : {"varnel reported ", "varnel reports "}) {
    const std::size_t found = head.find(verb);
    // "as far as looks at the folder show" claims nothing.
    if (found == std::string::npos || head.find("as far as looks") != std::string::npos) continue;
    run.known = verb == "varnel reported ";
    run.outcomes = OutcomesIn(head.substr(found + verb.size()));
    if (head.find(", unless it had been started") != std::string::npos) {
      run.outcomes.insert(10);
      run.gave_up = true;
    }
  }
  const std::size_t holds = head.find(".$$$ holds ");
  if (holds != std::string::npos && std::isdigit(static_cast<unsigned char>(head[holds + 11]))) {
    run.text = std::strtoll(head.c_str() + holds + 11, nullptr, 10);
  }
  if (head.find(".$$$ is empty") != std::string::npos ||
      head.find(".$$$ cannot be opened") != std::string::npos) {
    run.text = 0;
  }
}

// A BREACH or UNCLEAR line's words, and the rules they point to.
RunSaid::Finding HearFinding(const std::string& words) {
  RunSaid::Finding finding{words, {}, MarkersIn(words)};
  for (const auto& [phrase, keys] : Phrases()) {
    if (words.find(phrase) != std::string::npos) finding.keys.insert(keys.begin(), keys.end());
  }
  return finding;
}

std::map<int, RunSaid> Hear(const std::vector<std::string>& lines) {
  std::map<int, RunSaid> runs;
  for (const std::string& line : lines) {
    // "   3.002  run 1: BREACH ...": seconds since the trace began, then the
    // text; a BREACH of no run (run 0) stands alone.
    const std::size_t gap = line.find("  ", line.find_first_not_of(' '));
    if (gap == std::string::npos) continue;
    const auto at = static_cast<Micros>(std::strtod(line.c_str(), nullptr) * 1e6);
    const std::string text = line.substr(gap + 2);
    const int number = text.rfind("run ", 0) == 0
                           ? static_cast<int>(std::strtol(text.c_str() + 4, nullptr, 10))
                           : 0;
    if (number == 0 && text.rfind("BREACH ", 0) != 0) continue;
    RunSaid& run = runs[number];
    const std::string head =
        number == 0 ? ": " + text : text.substr(text.find_first_not_of("0123456789", 4));
    if (head.rfind(" ended after ", 0) == 0 || head.rfind(" still going", 0) == 0) {
      HearEnd(head, at, run);
    } else if (head.rfind(": BREACH ", 0) == 0) {
      run.breaches.push_back(HearFinding(head.substr(9)));
    } else if (head.rfind(": UNCLEAR ", 0) == 0) {
      run.unclears.push_back(HearFinding(head.substr(10)));
      run.unclear = true;
    } else if (head.rfind(": no breach the trace can prove", 0) == 0) {
      run.unclear = true;
    } else if (head.rfind(": protocol kept", 0) == 0 &&
               head.rfind(": protocol kept so far", 0) != 0) {
      // "protocol kept so far", of a run still going, claims nothing yet.
      run.kept = true;
      run.kept_at = at;
    } else if (head.rfind(": MISMATCH ", 0) == 0) {
      run.mismatch = true;
    }
  }
  return runs;
}

// ---------------------------------------------------------------------------
// Which sendings each run of the trace stands for.

struct Placed {
  int number = 0;
  RunSaid said;
  std::vector<std::size_t> sendings;
  bool placed = false;  // the world knows which sendings the run stands for
  int varnel = -1;      // the sending whose varnel's clean-up ended it
};

// When varnel `k`'s clean-up first deleted a marker, -1 for never.
Micros Removal(const Simulation& simulation, std::size_t k) {
  for (const cosim::Deletion& deletion : simulation.varnels[k].deletions) {
    if (deletion.done) return deletion.at;
  }
  return -1;
}

// The last act of sending `k`'s program.
Micros LastAct(const World& world, std::size_t k) {
  Micros last = kBeforeTrace;
  for (const cosim::Act& act : world.sendings[k].acts) last = std::max(last, act.at);
  return last;
}

// A run the trace told ends at a clean-up: that of the last varnel whose
// first deletion came before the run's end was told. A sending whose
// varnel deleted nothing goes with the run of the next one that did (its
// markers are what that one deleted), or with the last run.
std::vector<Placed> Place(const World& world, const Simulation& simulation,
                          const std::map<int, RunSaid>& said) {
  std::vector<Placed> runs;
  for (const auto& [number, run] : said) {
    if (number > 0) runs.push_back(Placed{number, run, {}, false, -1});
  }
  if (world.child) {
    for (Placed& run : runs) {
      for (std::size_t k = 0; k < world.sendings.size(); ++k) run.sendings.push_back(k);
      run.placed = run.number == 1;
      run.varnel = 0;
    }
    return runs;
  }
  std::size_t next = 0;  // the first sending not yet placed
  for (Placed& run : runs) {
    if (run.said.stopped || run.said.ended < 0) continue;
    // A sending all done before the run began is an earlier run's, one the
    // trace saw end otherwise (another program's deletion).
    while (next < world.sendings.size() && LastAct(world, next) < run.said.began - cosim::kSecond) {
      ++next;
    }
    std::size_t found = world.sendings.size();
    for (std::size_t k = next; k < world.sendings.size(); ++k) {
      const Micros removal = Removal(simulation, k);
      if (removal >= 0 && removal <= run.said.ended + cosim::kMs) found = k;
    }
    if (found == world.sendings.size()) continue;
    for (std::size_t k = next; k <= found; ++k) run.sendings.push_back(k);
    run.placed = true;
    run.varnel = static_cast<int>(found);
    next = found + 1;
  }
  // The sendings after the last clean-up a run ended with: with the run
  // still going when the trace stopped, if any.
  for (std::size_t k = next; k < world.sendings.size() && !runs.empty(); ++k) {
    Placed* last = &runs.back();
    if (!last->said.stopped) break;
    last->sendings.push_back(k);
    last->placed = true;
    last->varnel = static_cast<int>(k);
  }
  return runs;
}

// ---------------------------------------------------------------------------
// The checks.

struct Failure {
  std::string kind;
  int run = 0;
  std::string detail;
};

struct Judged {
  std::vector<Failure> failures;
  std::vector<std::string> log;  // a line per run
  int margin_runs = 0;           // runs of worlds that kept every rule with margins
  int margin_kept = 0;           // and of those, the ones the trace called kept
};

Truth Union(const std::vector<Truth>& truths, const std::vector<std::size_t>& sendings) {
  Truth all;
  for (const std::size_t k : sendings) {
    all.broken.insert(all.broken.end(), truths[k].broken.begin(), truths[k].broken.end());
    all.ordinary = all.ordinary && truths[k].ordinary;
  }
  return all;
}

// The world broke a rule by `at`: no trace can tell what comes after it
// has given its verdict.
bool BrokenBy(const Truth& truth, Micros at) {
  return std::any_of(truth.broken.begin(), truth.broken.end(),
                     [at](const cosim::Broken& broken) { return broken.at <= at; });
}

bool Matches(const RunSaid::Finding& breach, const Truth& truth) {
  for (const cosim::Broken& broken : truth.broken) {
    if (broken.key == cosim::kForeign) return true;
    const bool key = breach.keys.empty() || breach.keys.count(broken.key) != 0;
    const bool marker =
        broken.index == 0 || breach.markers.empty() || breach.markers.count(broken.index) != 0;
    if (key && marker) return true;
  }
  return false;
}

// How many changes the search tries for one run: enough for the acts of a
// few sendings and their varnels.
constexpr std::size_t kSearchBudget = 400;

class Checker {
 public:
  Checker(const World& world, const Simulation& simulation, const Traced& traced)
      : world_(world),
        simulation_(simulation),
        traced_(traced),
        truths_(cosim::Judge(world, simulation)) {}

  Judged Check() {
    if (!traced_.on_time) Fail("start", 0, "the trace did not start varnel when the world did");
    const cosim::VarnelRun& first = simulation_.varnels.front();
    if (world_.child && first.ended && traced_.status != first.outcome) {
      Fail("status", 1,
           "the trace exited with " + std::to_string(traced_.status) + ", varnel with " +
               std::to_string(first.outcome));
    }
    const std::map<int, RunSaid> said = Hear(traced_.lines);
    if (world_.child && said.count(1) == 0)
      Fail("untold", 1, "the trace told no run of its varnel");
    if (said.count(0) != 0) CheckBreaches(0, said.at(0), Union(truths_, All()));
    const std::vector<Placed> runs = Place(world_, simulation_, said);
    for (const Placed& run : runs) CheckRun(run);
    if (runs.empty()) {
      judged_.log.push_back("seed=" + std::to_string(world_.seed) + " flavour=" +
                            world_.flavour.Name() + " form=" + (world_.child ? "child" : "watch") +
                            " run=- truth=" + Union(truths_, All()).Text() + " said: no run");
    }
    return std::move(judged_);
  }

 private:
  std::vector<std::size_t> All() const {
    std::vector<std::size_t> all;
    for (std::size_t k = 0; k < world_.sendings.size(); ++k) all.push_back(k);
    return all;
  }

  void Fail(const std::string& kind, int run, const std::string& detail) {
    judged_.failures.push_back(Failure{kind, run, detail});
  }

  void CheckBreaches(int number, const RunSaid& said, const Truth& truth) {
    for (const RunSaid::Finding& breach : said.breaches) {
      if (truth.broken.empty()) {
        Fail("false-breach", number, breach.text);
      } else if (!Matches(breach, truth)) {
        Fail("wrong-breach", number, breach.text + " [world: " + truth.Text() + "]");
      }
    }
  }

  void CheckRun(const Placed& run) {
    const RunSaid& said = run.said;
    const Truth truth = Union(truths_, run.placed ? run.sendings : All());
    Log(run, truth);
    if (!run.placed) {
      // Only what holds whichever sendings it stands for.
      if (truth.broken.empty()) CheckBreaches(run.number, said, truth);
      return;
    }
    CheckBreaches(run.number, said, truth);
    // The trace judges by the run of varnel that nothing unseen explains;
    // one started long before the sending that gave up just as the late
    // start marker came, it names at the run's end. One that gave up with
    // no marker there, a trace on its own never sees: the varnel that
    // cleans up a sending's markers it takes for that sending's.
    const bool presumed = (said.gave_up && truth.Keys().count(cosim::kStartLate) != 0) ||
                          SilentBefore(run) || LateBefore(run);
    if (said.kept && BrokenBy(truth, said.kept_at) && !presumed) {
      Fail("false-kept", run.number, truth.Text());
    }
    const bool ordinary = truth.ordinary && !world_.beyond;
    if (ordinary) CheckReport(run);
    if (said.unclear && said.breaches.empty() && !said.mismatch && !said.stopped && ordinary &&
        world_.flavour.notices) {
      const std::string because = Ambiguous(run, truth);
      if (because.empty()) Fail("idle-unclear", run.number, "cannot tell, where what it saw tells");
      judged_.log.push_back("seed=" + std::to_string(world_.seed) +
                            " run=" + std::to_string(run.number) + " unclear" +
                            (because.empty() ? "" : ", as a world differs where " + because));
    }
    if (!said.breaches.empty() && !truth.broken.empty()) Unproven(run);
    if (!said.stopped && said.ended >= 0 && said.breaches.empty() && !said.unclear && !said.kept) {
      Fail("no-verdict", run.number, "no verdict on the run");
    }
    Usefulness(run, said, truth);
  }

  // Whether a varnel, up to the last of the run's sendings, ran and ended
  // with no marker there: unseen by a trace on its own.
  bool SilentBefore(const Placed& run) const {
    if (world_.child || run.sendings.empty()) return false;
    for (std::size_t k = 0; k <= run.sendings.back(); ++k) {
      const cosim::VarnelRun& varnel = simulation_.varnels[k];
      const bool found = std::any_of(varnel.tests.begin(), varnel.tests.end(),
                                     [](const cosim::Test& test) { return test.present; });
      if (varnel.ran && varnel.ended && !found) return true;
    }
    return false;
  }

  // Whether a sending before the run's came after its varnel gave up: from
  // then on the varnel that cleans up a sending's markers may be the next
  // one's, and the trace, which takes it for theirs, tells the first.
  bool LateBefore(const Placed& run) const {
    if (world_.child || run.sendings.empty()) return false;
    for (std::size_t k = 0; k < run.sendings.front(); ++k) {
      if (truths_[k].Keys().count(cosim::kStartLate) != 0) return true;
    }
    return false;
  }

  // Whether marker `index` was written (by anyone) after the finish
  // marker that `varnel` found was made, before varnel ended.
  bool WrittenLate(const cosim::VarnelRun& varnel, int index) const {
    Micros finish = kBeforeTrace;
    for (const cosim::Act& act : simulation_.history.acts) {
      if (act.what == cosim::Act::What::kCreate && act.index == kFinishMarker && !act.failed &&
          act.at <= varnel.decided) {
        finish = act.at;
      }
    }
    for (const cosim::Act& act : simulation_.history.acts) {
      const bool writes = act.what == cosim::Act::What::kWrite ||
                          act.what == cosim::Act::What::kLinkWrite ||
                          act.what == cosim::Act::What::kCreate;
      if (writes && !act.failed && act.index == index && act.at > finish &&
          act.at <= varnel.ended_at) {
        return true;
      }
    }
    return false;
  }

  // What the trace says varnel reported or reports, of a varnel that kept
  // to the measured timing.
  void CheckReport(const Placed& run) {
    const RunSaid& said = run.said;
    const cosim::VarnelRun& varnel = simulation_.varnels[static_cast<std::size_t>(run.varnel)];
    if (!varnel.ended || said.stopped) return;
    if (!said.outcomes.empty() && said.outcomes.count(varnel.outcome) == 0) {
      Fail("wrong-report", run.number, "varnel reported " + std::to_string(varnel.outcome));
    }
    // Looks alone may miss a marker that came and went between two of them,
    // and the MISMATCH says so; and a text's last write.
    if (!world_.flavour.notices) return;
    if (said.mismatch) Fail("wrong-report", run.number, "MISMATCH");
    // A text whole before the finish marker, and not written until varnel
    // ended, is the one it echoes.
    const bool changed = WrittenLate(varnel, varnel.outcome);
    if (IsDetailMarker(varnel.outcome) && said.text >= 0 && !changed &&
        static_cast<std::size_t>(said.text) != varnel.read) {
      Fail("wrong-report", run.number,
           "a text of " + std::to_string(said.text) + " bytes, varnel read " +
               std::to_string(varnel.read));
    }
  }

  // What changes in a world the trace cannot tell from this one that has
  // another truth for these sendings; empty when the search finds none.
  // Of the rules, only those the trace's UNCLEAR lines speak of count
  // (every rule where it said no more than that it could prove no breach).
  std::string Ambiguous(const Placed& run, const Truth& truth) const {
    std::set<std::string> keys;
    bool any = run.said.unclears.empty();
    for (const RunSaid::Finding& unclear : run.said.unclears) {
      keys.insert(unclear.keys.begin(), unclear.keys.end());
      any = any || unclear.keys.empty();
    }
    const auto spoken = [&](const Truth& of) {
      Truth some;
      for (const cosim::Broken& broken : of.broken) {
        if (any || keys.count(broken.key) != 0) some.broken.push_back(broken);
      }
      return some.Text();
    };
    const std::string text = spoken(truth);
    const auto other = [&](const World& /*world*/, const std::vector<Truth>& truths) {
      return spoken(Union(truths, run.sendings)) != text;
    };
    const auto found =
        cosim::FindNeighbour(world_, simulation_, traced_.calls, other, kSearchBudget);
    return found ? found->how + " (" + Union(found->truths, run.sendings).Text() + ")"
                 : std::string();
  }

  // A world the trace cannot tell from this one in which these sendings
  // kept every rule, and the others broke none that they did not break
  // here (nor an earlier run's program, late): the BREACH is not what the
  // trace saw proves.
  void Unproven(const Placed& run) {
    const auto kept = [&](const World& world, const std::vector<Truth>& truths) {
      if (cosim::EarlierRunLate(world)) return false;
      for (std::size_t k = 0; k < truths.size(); ++k) {
        const bool own = std::count(run.sendings.begin(), run.sendings.end(), k) != 0;
        const bool added = k >= truths_.size();  // a sending the world did not have
        if (own || added ? !truths[k].broken.empty() : !Within(truths[k], truths_[k])) {
          return false;
        }
      }
      return true;
    };
    const auto found =
        cosim::FindNeighbour(world_, simulation_, traced_.calls, kept, kSearchBudget);
    if (found) Fail("breach-unproven", run.number, "a world that kept every rule: " + found->how);
  }

  // Every rule `some` breaks, `all` breaks too.
  static bool Within(const Truth& some, const Truth& all) {
    for (const cosim::Broken& broken : some.broken) {
      const bool found =
          std::any_of(all.broken.begin(), all.broken.end(), [&](const cosim::Broken& other) {
            return other.key == broken.key && other.index == broken.index;
          });
      if (!found) return false;
    }
    return true;
  }

  bool Margins(const Placed& run, const Truth& truth) const {
    bool margins = run.placed && world_.flavour.notices && world_.others.empty() &&
                   !world_.beyond && truth.broken.empty() && truth.ordinary;
    for (std::size_t k = 0; k < world_.sendings.size(); ++k) {
      margins = margins && world_.sendings[k].margins && truths_[k].broken.empty();
    }
    return margins;
  }

  void Usefulness(const Placed& run, const RunSaid& said, const Truth& truth) {
    if (!Margins(run, truth)) return;
    ++judged_.margin_runs;
    if (said.kept) ++judged_.margin_kept;
  }

  void Log(const Placed& run, const Truth& truth) {
    const RunSaid& said = run.said;
    std::string words;
    for (const RunSaid::Finding& breach : said.breaches) {
      std::string keys;
      for (const std::string& key : breach.keys) keys += (keys.empty() ? "" : "|") + key;
      words += " BREACH[" + (keys.empty() ? std::string("?") : keys) + "]";
    }
    if (said.unclear) words += " UNCLEAR";
    if (said.kept) words += " kept";
    if (said.stopped) words += " (stopped)";
    if (words.empty()) words = " none";
    std::string sendings;
    for (const std::size_t k : run.sendings)
      sendings += (sendings.empty() ? "" : ",") + std::to_string(k);
    std::ostringstream line;
    line << "seed=" << world_.seed << " flavour=" << world_.flavour.Name()
         << " form=" << (world_.child ? "child" : "watch") << " run=" << run.number
         << " sendings=" << (run.placed ? sendings : "?") << " truth=" << truth.Text()
         << (truth.ordinary ? "" : " (timing beyond)") << (Margins(run, truth) ? " (margins)" : "")
         << " said:" << words;
    judged_.log.push_back(line.str());
  }

  const World& world_;
  const Simulation& simulation_;
  const Traced& traced_;
  std::vector<Truth> truths_;
  Judged judged_;
};

// ---------------------------------------------------------------------------
// The test.

std::uint32_t FromEnvironment(const char* name, std::uint32_t otherwise) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value == nullptr ? otherwise : static_cast<std::uint32_t>(std::stoul(value));
}

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value == nullptr ? std::string() : std::string(value);
}

// The failures of all worlds, by kind, with the first seeds of each.
struct Tally {
  std::map<std::string, int> counts;
  std::map<std::string, std::vector<std::uint32_t>> seeds;
  int worlds = 0;
  int failing = 0;
  int margin_runs = 0;
  int margin_kept = 0;
  int reported = 0;  // failing worlds told to the test
  int unknown = 0;   // failing worlds with a failure not known for them

  void Add(std::uint32_t seed, const Judged& judged) {
    ++worlds;
    margin_runs += judged.margin_runs;
    margin_kept += judged.margin_kept;
    std::set<std::string> kinds;
    for (const Failure& failure : judged.failures) kinds.insert(failure.kind);
    if (!kinds.empty()) ++failing;
    for (const std::string& kind : kinds) {
      ++counts[kind];
      if (seeds[kind].size() < 8) seeds[kind].push_back(seed);
    }
  }

  std::string Text() const {
    std::ostringstream text;
    text << worlds << " worlds, " << failing << " with failures; of " << margin_runs
         << " runs that kept every rule with margins, " << margin_kept << " told kept\n";
    for (const auto& [kind, count] : counts) {
      text << "  " << kind << ": " << count << " worlds, e.g. seeds";
      for (const std::uint32_t seed : seeds.at(kind)) text << ' ' << seed;
      text << "\n";
    }
    return text.str();
  }
};

std::string Details(const World& world, const Simulation& simulation, const Traced& traced,
                    const Judged& judged) {
  std::ostringstream text;
  text << cosim::Describe(world, simulation) << "\n";
  for (const Failure& failure : judged.failures) {
    text << "run " << failure.run << ": " << failure.kind << ": " << failure.detail << "\n";
  }
  for (const std::string& line : traced.lines) text << line;
  return text.str();
}

// Worlds whose failures are known, by kind: what the trace cannot see, or
// what the world's search does not find (HACKING.md, "What the
// co-simulation still finds"). A failure of a kind not listed for its world
// fails the test; VARNEL_COSIM_STRICT=1 fails these too.
const std::map<std::string, std::set<std::uint32_t>>& Known() {
  static const std::map<std::string, std::set<std::uint32_t>> known = {
      // the world's search finds a sending that kept every rule only by moving acts where the
      // trace's premises (one sending at a time, a minute from a sending's markers to its varnel)
      // do not reach.
      {"breach-unproven",
       {20261383, 20261741, 20261769, 20261882, 20262718, 20262897, 20263504, 20263663}},
      // a marker made anew in place whose new time stamp no look saw, so that its second making
      // goes untold; an outcome marker the next sending made before this one's clean-up, taken for
      // this one's, late.
      {"false-breach", {20261809, 20262714, 20263416}},
      // a next sending begun in place between two looks, its makings told by no notice (Windows
      // tells a write once it reaches the disk, never if the file goes first); a sender that makes
      // a marker twice, unseen.
      {"false-kept",
       {20262058, 20262063, 20262140, 20262656, 20262797, 20262943, 20263102, 20263272, 20263467,
        20263504, 20263667}},
      // UNCLEAR where the world's search finds no world the trace cannot tell from this one with
      // another truth: its moves are few (one act, one timing, one owner at a time), and most of
      // these doubts rest on two at once (a text's write Windows told only once it reached the
      // disk, first seen in the look that saw the finish marker, and varnel's poll between them).
      {"idle-unclear",
       {20261378, 20261387, 20262107, 20262114, 20262162, 20262527, 20262530, 20262595, 20263034,
        20263071, 20263140, 20263141, 20263269, 20263398, 20263520}},
      // the same: a marker of the next sending made before this one's clean-up, or made anew in
      // place unseen, taken for another sending's.
      {"wrong-breach", {20261340, 20262906, 20263385, 20263504}},
      // a text held without read sharing and readable again between two looks.
      {"wrong-report", {20263523}},
  };
  return known;
}

// Whether a failure fails the test: every one not known for its world;
// with VARNEL_COSIM_STRICT=1, every one.
bool Fails(std::uint32_t seed, const std::string& kind, bool strict) {
  const auto found = Known().find(kind);
  return strict || found == Known().end() || found->second.count(seed) == 0;
}

struct Settings {
  std::uint32_t only = 0;  // the one seed to play, 0 for a range
  std::uint32_t count = 0;
  std::uint32_t first = 0;
  bool strict = false;
  std::string log;
};

Settings FromEnvironment() {
  Settings settings;
  settings.only = FromEnvironment("VARNEL_COSIM_SEED", 0);
  settings.count = settings.only != 0 ? 1 : FromEnvironment("VARNEL_COSIM_WORLDS", 1000);
  settings.first = FromEnvironment("VARNEL_COSIM_FIRST", 0);
  settings.strict = FromEnvironment("VARNEL_COSIM_STRICT") == "1";
  settings.log = FromEnvironment("VARNEL_COSIM_LOG");
  return settings;
}

// Plays world `seed`: its lines go to `log`; its failures, with the world
// described, to the test where they are to fail it (the first five).
void Play(std::uint32_t seed, const Settings& settings, Tally& tally, std::ostream* log) {
  const World world = cosim::Draw(seed);
  const Simulation simulation = cosim::Simulate(world);
  const Traced traced = Trace(world, simulation.history);
  const Judged judged = Checker(world, simulation, traced).Check();
  tally.Add(seed, judged);
  if (log != nullptr) {
    for (const std::string& line : judged.log) *log << line << "\n";
    for (const Failure& failure : judged.failures) {
      *log << "seed=" << seed << " run=" << failure.run << " FAILED " << failure.kind << ": "
           << failure.detail << "\n";
    }
  }
  if (settings.only != 0) std::printf("%s", Details(world, simulation, traced, judged).c_str());
  bool fails = false;
  for (const Failure& failure : judged.failures) {
    fails = fails || Fails(seed, failure.kind, settings.strict);
  }
  if (fails) ++tally.unknown;
  if (fails && tally.reported++ < 5) {
    ADD_FAILURE() << "replay with VARNEL_COSIM_SEED=" << seed << "\n"
                  << Details(world, simulation, traced, judged);
  }
}

TEST(CosimulationTest, TheTraceIsRightInTheSystemsOwnWorld) {
  const std::uint32_t base = 20261214;
  const Settings settings = FromEnvironment();
  std::ofstream log;
  if (!settings.log.empty()) log.open(settings.log);
  Tally tally;
  for (std::uint32_t i = 0; i < settings.count; ++i) {
    const std::uint32_t seed = settings.only != 0 ? settings.only : base + settings.first + i;
    Play(seed, settings, tally, log.is_open() ? &log : nullptr);
  }
  std::printf("co-simulation%s: %s", settings.strict ? " (strict)" : "", tally.Text().c_str());
  EXPECT_EQ(tally.unknown, 0) << tally.Text();
}

}  // namespace
}  // namespace varnel::trace
