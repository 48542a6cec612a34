#include "trace/cosim_draw.h"

#include <algorithm>
#include <random>
#include <utility>

#include "markers/markers.h"
#include "monitor/run.h"

namespace varnel::trace::cosim {

namespace {

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  Micros Between(Micros lo, Micros hi) {
    return std::uniform_int_distribution<Micros>(lo, std::max(lo, hi))(engine_);
  }
  bool Chance(int percent) { return Between(0, 99) < percent; }
  int Index(int lo, int hi) { return static_cast<int>(Between(lo, hi)); }
  std::uint64_t Value() { return std::uniform_int_distribution<std::uint64_t>()(engine_); }

 private:
  std::mt19937 engine_;
};

// ---------------------------------------------------------------------------
// varnel's timing: the world's own numbers, drawn around what HACKING.md's
// benchmark tables measured (starts of 1 to 622 ms, gaps between dots of
// 944 to 1,134 ms, steps under a millisecond) and beyond them.

Timing DrawTiming(Random& random, bool windows, Micros start) {
  const int load = random.Index(0, 99);  // idle, busy, or held up now and then
  const bool busy = load >= 75;
  const bool wild = load >= 95;
  Timing timing;
  timing.start = start;
  timing.first = busy ? random.Between(20 * kMs, 700 * kMs) : random.Between(kMs, 60 * kMs);
  if (random.Chance(3)) timing.first = random.Between(700 * kMs, kSecond);
  if (wild && random.Chance(50)) timing.first = random.Between(kSecond, 5 * kSecond);
  timing.pauses.clear();
  timing.steps.clear();
  timing.reads.clear();
  const Micros shortest = windows ? 990 * kMs : kSecond;
  for (int i = 0; i < 200; ++i) {
    Micros pause = random.Between(shortest, 1020 * kMs);
    if (busy && random.Chance(10)) pause = random.Between(900 * kMs, 1200 * kMs);
    timing.pauses.push_back(pause);
    Micros step = random.Between(0, 300);
    if (random.Chance(busy ? 18 : 3)) step = random.Between(kMs, busy ? 300 * kMs : 50 * kMs);
    timing.steps.push_back(step);
  }
  for (int i = 0; i < 20; ++i) {
    timing.reads.push_back(busy && random.Chance(20) ? random.Between(2 * kMs, 200 * kMs)
                                                     : random.Between(10, 2 * kMs));
  }
  if (wild) {
    const auto at = static_cast<std::size_t>(random.Between(0, 29));
    timing.pauses[at] = random.Chance(40) ? 800 * kMs : random.Between(1500 * kMs, 3 * kSecond);
    if (random.Chance(50)) {
      timing.steps[static_cast<std::size_t>(random.Between(0, 40))] =
          random.Between(300 * kMs, 1500 * kMs);
    }
  }
  timing.exit = random.Between(50, 5 * kMs);
  return timing;
}

// ---------------------------------------------------------------------------
// A sending's script: the makings of its markers, then its acts.

// The making of one marker: made at `at` and written in `pieces` writes
// `gap` apart, closed `hold` after the last (or at `close_at`); the rest of
// its text (`late_text`) written at `late_at`, through the handle still
// open or through a hard link.
struct Making {
  int index = 0;
  Micros at = 0;
  std::string text;
  int pieces = 1;
  Micros gap = 0;
  Micros hold = 0;
  Micros close_at = kNever;
  std::string late_text;
  Micros late_at = kNever;
  bool link = false;
  bool directory = false;
  Share share;
};

struct Script {
  std::vector<Making> makings;
  int outcome = 0;
  std::string plan;
  bool margins = false;
};

// Moves a making, the rest of its text and its close with it.
void Shift(Making& making, Micros by) {
  making.at += by;
  if (making.late_at != kNever) making.late_at += by;
  if (making.close_at != kNever) making.close_at += by;
}

Making* Find(Script& script, int index) {
  for (Making& making : script.makings) {
    if (making.index == index && !making.directory) return &making;
  }
  return nullptr;
}

// A detail text as senders write them: lines of a server's reply, with
// LF or CR LF, now and then a NUL, a SUB, a line longer than a piece.
std::string DrawText(Random& random) {
  static const char* const kLines[] = {"554 Message rejected", "Recipient mailbox full",
                                       "421 Service not available", "550 relay denied",
                                       "connect: timed out"};
  std::string text;
  const int lines = random.Index(0, 4);
  for (int i = 0; i < lines; ++i) {
    text += kLines[random.Index(0, 4)];
    if (random.Chance(5))
      text += std::string(static_cast<std::size_t>(random.Between(250, 400)), 'x');
    if (random.Chance(4)) text += std::string(1, '\0') + "tail";
    text += random.Chance(50) ? "\r\n" : "\n";
  }
  if (random.Chance(3))
    text +=
        "\x1a"
        "after the end";
  return text;
}

// Sharing of a sender's handle on Windows: the C runtime's fopen shares
// reading and writing, .NET's FileStream reading alone, some share
// deletion too.
Share DrawShare(Random& random) {
  const int kind = random.Index(0, 99);
  if (kind < 60) return Share{true, true, false};
  if (kind < 85) return Share{true, true, true};
  return Share{true, false, false};
}

// A sending that keeps the protocol: its markers in one of the orders
// allowed, from `begin`, each making `room` or more after the one before
// (with margins), or anything from a microsecond to 300 ms.
Script DrawKept(Random& random, Micros begin, bool margins) {
  Script script;
  script.margins = margins;
  script.plan = margins ? "kept, with margins" : "kept";
  const int outcome = random.Chance(40) ? 0 : random.Index(1, 4);
  script.outcome = outcome;
  std::vector<int> order = {kStartMarker, outcome, kFinishMarker};
  const int kind = random.Index(0, 99);
  if (kind >= 65 && kind < 80) order = {outcome, kStartMarker, kFinishMarker};
  if (kind >= 80) order = {outcome, kFinishMarker, kStartMarker};
  Micros at = begin;
  for (const int index : order) {
    if (index == 0) continue;
    Making making;
    making.index = index;
    making.at = at;
    making.share = DrawShare(random);
    if (IsDetailMarker(index)) {
      making.text = DrawText(random);
      making.pieces = random.Index(1, 3);
      making.gap = margins ? random.Between(0, 2 * kMs) : random.Between(0, 20 * kMs);
    }
    making.hold = random.Between(0, margins ? kMs : 5 * kMs);
    const Micros made = making.at + making.gap * making.pieces + making.hold;
    // Close together, the next making now and then follows a text at once,
    // as a sender that writes its text and its finish marker in one go.
    const bool text = IsDetailMarker(index);
    at = made + (margins                         ? random.Between(60 * kMs, 1500 * kMs)
                 : random.Chance(text ? 40 : 20) ? random.Between(1, text ? 3 * kMs : 500)
                                                 : random.Between(1, 300 * kMs));
    script.makings.push_back(making);
  }
  return script;
}

Micros FinishOf(Script& script) {
  const Making* finish = Find(script, kFinishMarker);
  return finish == nullptr ? kNever : finish->at;
}

// The text of the outcome marker, or of one made for the breach.
Making& TextMaking(Random& random, Script& script) {
  for (const int index : {2, 3}) {
    if (Making* making = Find(script, index)) return *making;
  }
  // Made between the sending's first making and its finish marker.
  const Micros finish = FinishOf(script);
  Micros first = finish;
  for (const Making& other : script.makings) first = std::min(first, other.at);
  Making making;
  making.index = random.Index(2, 3);
  making.at =
      finish - random.Between(1, std::min<Micros>(900 * kMs, std::max<Micros>(finish - first, 1)));
  making.text = DrawText(random) + "550 relay denied\n";
  making.share = DrawShare(random);
  script.makings.push_back(making);
  script.outcome = script.outcome == 0 ? making.index : std::min(script.outcome, making.index);
  return script.makings.back();
}

// The ways senders break the protocol, each a change of a kept script
// whose finish marker is made at `finish` and whose varnel starts at
// `start`.
struct Breach {
  const char* plan;
  int weight;
  bool windows;  // only where sharing modes hold
  void (*change)(Random& random, Script& script, Micros finish, Micros start);
};

void LateOutcome(Random& random, Script& script, Micros finish, Micros /*start*/) {
  Making late;
  late.index = random.Index(1, 4);
  late.at =
      finish + (random.Chance(40) ? random.Between(1, 50 * kMs) : random.Between(1, 2500 * kMs));
  if (IsDetailMarker(late.index)) late.text = "451 late\n";
  script.makings.push_back(late);
}

// A buffered sender: the text flushed and closed just after E6.
void Buffered(Random& random, Script& script, Micros finish, Micros /*start*/) {
  Making& text = TextMaking(random, script);
  text.late_text = text.text.empty() ? "554 rejected\n" : text.text;
  text.text.clear();
  text.late_at = finish + random.Between(50, 50 * kMs);
  text.hold = random.Between(0, kMs);
}

// The rest of the text later, maybe after varnel deleted the file.
void HeldLate(Random& random, Script& script, Micros finish, Micros /*start*/) {
  Making& text = TextMaking(random, script);
  text.late_text = "more: " + DrawText(random) + "\n";
  text.late_at = finish + random.Between(200 * kMs, 3 * kSecond);
  text.hold = random.Between(0, 500 * kMs);
}

void HeldUnread(Random& random, Script& script, Micros finish, Micros /*start*/) {
  Making& text = TextMaking(random, script);
  text.share = Share{false, false, false};
  text.close_at = finish + random.Between(300 * kMs, 3 * kSecond);
}

void HeldUndeleted(Random& random, Script& script, Micros finish, Micros /*start*/) {
  Making& text = TextMaking(random, script);
  text.share = Share{true, true, false};
  text.close_at = finish + random.Between(500 * kMs, 3 * kSecond);
}

void NoStart(Random& /*random*/, Script& script, Micros /*finish*/, Micros /*start*/) {
  script.makings.erase(std::remove_if(script.makings.begin(), script.makings.end(),
                                      [](const Making& m) { return m.index == kStartMarker; }),
                       script.makings.end());
}

void FinishAlone(Random& /*random*/, Script& script, Micros /*finish*/, Micros /*start*/) {
  const Making alone = *Find(script, kFinishMarker);
  script.makings = {alone};
}

// Every marker shifted so that the start marker comes after varnel's
// start wait.
void StartLate(Random& random, Script& script, Micros /*finish*/, Micros start) {
  const Micros late = start + random.Between(19500 * kMs, 25 * kSecond);
  Micros first = late;
  for (const Making& making : script.makings) first = std::min(first, making.at);
  const Making* start_making = Find(script, kStartMarker);
  const Micros shift = late - (start_making != nullptr ? start_making->at : first);
  for (Making& making : script.makings) Shift(making, std::max<Micros>(shift, 0));
}

// A directory in a marker's place; the finish marker as a directory
// leaves varnel waiting for ever, so that one is rare.
void Directory(Random& random, Script& script, Micros /*finish*/, Micros /*start*/) {
  const bool finish = random.Chance(10);
  std::vector<Making*> makings;
  for (Making& making : script.makings) {
    if ((making.index == kFinishMarker) == finish) makings.push_back(&making);
  }
  if (makings.empty()) return;
  makings[static_cast<std::size_t>(random.Index(0, static_cast<int>(makings.size()) - 1))]
      ->directory = true;
}

void Linked(Random& random, Script& script, Micros finish, Micros /*start*/) {
  Making& text = TextMaking(random, script);
  text.link = true;
  text.late_text = "linked: 550 relay denied\n";
  text.late_at = finish + random.Between(50 * kMs, 2 * kSecond);
}

const Breach kBreaches[] = {
    {"outcome marker after the finish marker", 20, false, LateOutcome},
    {"buffered text flushed after the finish marker", 10, false, Buffered},
    {"text held open and written after the finish marker", 12, false, HeldLate},
    {"text held without read sharing past the finish marker", 8, true, HeldUnread},
    {"text held without delete sharing past the finish marker", 6, true, HeldUndeleted},
    {"no start marker", 7, false, NoStart},
    {"finish marker alone", 4, false, FinishAlone},
    {"start marker after varnel's start wait", 9, false, StartLate},
    {"a directory in a marker's place", 10, false, Directory},
    {"text written through a hard link after the finish marker", 14, false, Linked},
};

void DrawBreach(Random& random, Script& script, bool windows, Micros start) {
  const Micros finish = FinishOf(script);
  if (finish == kNever) return;
  int total = 0;
  for (const Breach& breach : kBreaches) total += breach.windows && !windows ? 0 : breach.weight;
  int pick = random.Index(0, total - 1);
  for (const Breach& breach : kBreaches) {
    if (breach.windows && !windows) continue;
    pick -= breach.weight;
    if (pick >= 0) continue;
    breach.change(random, script, finish, start);
    script.plan = breach.plan;
    script.margins = false;
    return;
  }
}

// The acts of one making. Windows tells a name made after a drawn delay,
// and a write once it reaches the disk: mostly soon, now and then when
// the lazy writer gets to it, a second or two later.
class Acts {
 public:
  Acts(Random& random, const Flavour& flavour, int sending, std::vector<Act>& acts)
      : random_(random), flavour_(flavour), sending_(sending), acts_(acts) {}

  void Make(const Making& making) {
    if (making.directory) {
      Add(Act::What::kMkdir, making.at, making.index, -1);
      return;
    }
    const int handle = sending_ * 1000 + handles_++;
    Act& create = Add(Act::What::kCreate, making.at, making.index, handle);
    create.share = making.share;
    Micros at = making.at;
    const std::size_t pieces = static_cast<std::size_t>(std::max(1, making.pieces));
    for (std::size_t i = 0; i < pieces && !making.text.empty(); ++i) {
      const std::size_t from = making.text.size() * i / pieces;
      const std::size_t to = making.text.size() * (i + 1) / pieces;
      at += making.gap;
      Add(Act::What::kWrite, at, making.index, handle).bytes = making.text.substr(from, to - from);
    }
    Micros close = making.close_at != kNever ? making.close_at : at + making.hold;
    // The rest of the text after the first of it, however the breaches
    // that drew them fell.
    const Micros late = std::max(making.late_at, at + 1);
    if (making.late_at != kNever && making.link) {
      Add(Act::What::kLinkWrite, late, making.index, -1).bytes = making.late_text;
    } else if (making.late_at != kNever) {
      Add(Act::What::kWrite, late, making.index, handle).bytes = making.late_text;
      close = std::max(close, late + making.hold);
    }
    Add(Act::What::kClose, std::max(close, at), making.index, handle);
  }

 private:
  Act& Add(Act::What what, Micros at, int index, int handle) {
    Act act;
    act.at = at;
    act.what = what;
    act.index = index;
    act.sending = sending_;
    act.handle = handle;
    act.told_after = NoticeDelay(random_.Value(), flavour_.notice_max);
    const int disk = random_.Index(0, 99);
    act.disk_after = disk < 60   ? random_.Between(0, 5 * kMs)
                     : disk < 90 ? random_.Between(5 * kMs, 200 * kMs)
                                 : random_.Between(200 * kMs, 2 * kSecond);
    acts_.push_back(act);
    return acts_.back();
  }

  Random& random_;
  const Flavour& flavour_;
  int sending_;
  std::vector<Act>& acts_;
  int handles_ = 0;
};

std::vector<Act> ActsOf(Random& random, const Flavour& flavour, int sending, const Script& script) {
  std::vector<Act> acts;
  Acts maker(random, flavour, sending, acts);
  for (const Making& making : script.makings) maker.Make(making);
  std::stable_sort(acts.begin(), acts.end(),
                   [](const Act& a, const Act& b) { return a.at < b.at; });
  return acts;
}

// ---------------------------------------------------------------------------
// The world around the sendings.

Flavour DrawFlavour(Random& random) {
  Flavour flavour;
  const int kind = random.Index(0, 99);
  flavour.windows = kind >= 40 && kind < 80;
  flavour.notices = kind < 80;
  flavour.wakes = flavour.notices;
  if (kind >= 90) {  // Windows without names told: a change handle, or nothing
    flavour.windows = true;
    flavour.wakes = random.Chance(50);
  }
  // A busy machine tells now and then later than measured.
  flavour.notice_max = random.Chance(15) ? 300 * kMs : 25 * kMs;
  return flavour;
}

// Markers an earlier run left, interrupted: an hour old, or just over the
// minute within which a marker belongs to a sending under way (varnel-send
// starts no sending beside a younger one).
void DrawLeftovers(Random& random, World& world) {
  const Micros age =
      random.Chance(50) ? 3600 * kSecond : random.Between(60 * kSecond, 120 * kSecond);
  const int count = random.Index(1, 3);
  for (int i = 0; i < count; ++i) {
    Act act;
    act.at = -age + i;
    act.what = Act::What::kCreate;
    act.index = random.Index(1, kFinishMarker);
    act.who = Who::kLeftover;
    act.handle = 900000 + i;
    world.others.push_back(act);
    if (IsDetailMarker(act.index)) {
      Act write = act;
      write.what = Act::What::kWrite;
      write.bytes = "leftover text\n";
      world.others.push_back(write);
    }
    Act close = act;
    close.what = Act::What::kClose;
    world.others.push_back(close);
  }
}

// Moves one making of sending `k` so that its first act falls within a
// millisecond of one of its varnel's tests, on either side.
void DrawCoincidence(Random& random, const VarnelRun& run, Script& script) {
  if (run.tests.empty() || script.makings.empty()) return;
  Making& making = script.makings[static_cast<std::size_t>(
      random.Index(0, static_cast<int>(script.makings.size()) - 1))];
  Micros nearest = run.tests.front().at;
  for (const Test& test : run.tests) {
    if (std::abs(test.at - making.at) < std::abs(nearest - making.at)) nearest = test.at;
  }
  Shift(making, nearest + random.Between(-kMs, kMs) - making.at);
  script.margins = false;
  script.plan += ", a making moved onto a varnel's test";
}

// A reader holding a marker over one of varnel's deletions: an antivirus,
// or a second trace's look. With delete sharing the deletion waits for
// its close; without, it fails.
void DrawReader(Random& random, const VarnelRun& run, World& world) {
  if (run.deletions.empty()) return;
  const Deletion& deletion = run.deletions[static_cast<std::size_t>(
      random.Index(0, static_cast<int>(run.deletions.size()) - 1))];
  Act open;
  open.at = deletion.at - random.Between(10, 5 * kMs);
  open.what = Act::What::kOpen;
  open.index = deletion.index;
  open.who = Who::kReader;
  open.handle = 800000 + static_cast<int>(world.others.size());
  open.share = Share{true, true, random.Chance(80)};
  Act close = open;
  close.at = deletion.at + random.Between(10, 30 * kMs);
  close.what = Act::What::kClose;
  close.told_after = NoticeDelay(random.Value(), world.flavour.notice_max);
  world.others.push_back(open);
  world.others.push_back(close);
}

// Another program deletes one of the sending's markers while it goes on.
void DrawOther(Random& random, const Script& script, World& world) {
  const Making& making = script.makings[static_cast<std::size_t>(
      random.Index(0, static_cast<int>(script.makings.size()) - 1))];
  Act act;
  act.at = making.at + random.Between(10 * kMs, 1500 * kMs);
  act.what = Act::What::kDelete;
  act.index = making.index;
  act.who = Who::kOther;
  act.told_after = NoticeDelay(random.Value(), world.flavour.notice_max);
  world.others.push_back(act);
}

// A marker of sending `k` made once its varnel's clean-up has begun: as
// it cleans up, or seconds after.
void DrawAfterCleanup(Random& random, const VarnelRun& run, Script& script) {
  if (!run.ended) return;
  Micros from = run.ended_at;
  for (const Micros test : run.cleanup_test) {
    if (test >= 0) from = std::min(from, test);
  }
  Making late;
  late.index = random.Index(1, kFinishMarker);
  late.at = run.ended_at + random.Between(kMs, 7 * kSecond);
  // Made as varnel cleans up: any but a start marker, which made then
  // would be the sending's own made anew, a restart.
  if (late.index != kStartMarker && random.Chance(30)) {
    late.at = random.Between(from - 2 * kMs, run.ended_at + 2 * kMs);
  }
  script.makings.push_back(late);
  script.margins = false;
  script.plan += ", a marker made after the clean-up began";
}

// The world so far played out, to place what follows a varnel's run.
Simulation Trial(const World& world) {
  World trial = world;
  trial.stop_at = trial.horizon;
  return Simulate(trial);
}

struct Draft {
  World world;
  std::vector<Script> scripts;
};

void Materialize(Random& random, Draft& drawn, std::size_t k) {
  Sending& sending = drawn.world.sendings[k];
  sending.acts = ActsOf(random, drawn.world.flavour, static_cast<int>(k), drawn.scripts[k]);
  sending.plan = drawn.scripts[k].plan;
  sending.margins = drawn.scripts[k].margins;
}

// Sending `k`, whose varnel starts at `start` and whose program begins at
// `begin`, after the last varnel ended at `after`; and what goes on
// around it.
void DrawSending(Random& random, Draft& drawn, std::size_t k, Micros start, Micros begin,
                 Micros after) {
  World& world = drawn.world;
  const int kind = random.Index(0, 99);
  const bool margins = kind < 55 && begin >= after + 50 * kMs;
  Script script = DrawKept(random, begin, margins);
  if (kind >= 70) DrawBreach(random, script, world.flavour.windows, start);
  if (kind >= 93) DrawBreach(random, script, world.flavour.windows, start);
  Sending sending;
  sending.timing = DrawTiming(random, world.flavour.windows, start);
  world.sendings.push_back(sending);
  drawn.scripts.push_back(script);
  world.horizon = start + 90 * kSecond;
  Materialize(random, drawn, k);
  const Simulation trial = Trial(world);
  const VarnelRun& run = trial.varnels[k];
  bool again = false;
  if (random.Chance(5)) {
    DrawAfterCleanup(random, run, drawn.scripts[k]);
    again = true;
  }
  if (random.Chance(15)) {
    DrawCoincidence(random, run, drawn.scripts[k]);
    again = true;
  }
  if (world.flavour.windows && random.Chance(20)) DrawReader(random, run, world);
  if (random.Chance(2)) DrawOther(random, drawn.scripts[k], world);
  if (again) Materialize(random, drawn, k);
}

// The sendings one after another from `start`, each varnel once the one
// before has ended, in the form where the trace watches on its own; the
// one sending of the trace's varnel in the other.
void DrawSendings(Random& random, Draft& drawn, Micros start) {
  World& world = drawn.world;
  const int count = world.child ? 1 : random.Index(1, 3);
  Micros after = 0;
  Micros early = kNever;  // the next program begins then, before its varnel
  for (int k = 0; k < count; ++k) {
    // Its program begins with its varnel or a few seconds later, now and
    // then a moment before.
    Micros begin = start + random.Between(0, 4 * kSecond);
    if (random.Chance(10)) begin = start - random.Between(0, 2 * kSecond);
    if (k > 0 && random.Chance(8)) begin = start + random.Between(0, 100 * kMs);
    if (early != kNever) begin = early;
    DrawSending(random, drawn, static_cast<std::size_t>(k), start, begin, after);
    const Simulation trial = Trial(world);
    const VarnelRun& run = trial.varnels.back();
    if (!run.ended) break;
    // The next sending's varnel once this one has ended, now and then at
    // once; its program now and then before this varnel has cleaned up.
    after = run.ended_at;
    start = after + (random.Chance(10) ? random.Between(0, 100 * kMs)
                                       : random.Between(50 * kMs, 8 * kSecond));
    early = random.Chance(5) ? run.decided + random.Between(10 * kMs, kSecond) : kNever;
  }
}

// The sender of the trace's varnel begins its next sending as that varnel
// cleans up, with no varnel of its own yet.
void DrawNext(Random& random, Draft& drawn) {
  World& world = drawn.world;
  const Simulation trial = Trial(world);
  const VarnelRun& run = trial.varnels.front();
  Script next = DrawKept(random, run.ended_at + random.Between(-300 * kMs, 50 * kMs), false);
  next.plan = "a next sending begun as varnel cleans up, with no varnel of its own";
  Sending sending;
  sending.has_varnel = false;
  world.sendings.push_back(sending);
  drawn.scripts.push_back(next);
  Materialize(random, drawn, world.sendings.size() - 1);
}

}  // namespace

World Draw(std::uint32_t seed) {
  Random random(seed);
  Draft drawn;
  World& world = drawn.world;
  world.seed = seed;
  world.flavour = DrawFlavour(random);
  world.beyond = world.flavour.notice_max > 25 * kMs;
  world.child = random.Chance(55);
  if (random.Chance(10)) {
    world.clock_offset =
        (random.Chance(50) ? -1 : 1) * random.Between(kSecond, Micros{3} * 3600 * kSecond);
  }
  if (random.Chance(8)) DrawLeftovers(random, world);
  // The trace starts its varnel once its first look is over.
  Micros start = 0;
  for (std::uint64_t i = 0; i < 6; ++i) start += LookCost(seed, i);
  if (!world.child) start = random.Between(0, 3 * kSecond);
  DrawSendings(random, drawn, start);
  if (world.child && random.Chance(4)) DrawNext(random, drawn);
  world.fresh = world.others.empty() && random.Chance(25);
  const Simulation trial = Trial(world);
  Micros last = 0;
  for (const Act& act : trial.history.acts) last = std::max(last, act.at);
  world.stop_at = std::min(last, world.horizon) + 45 * kSecond;
  return world;
}

}  // namespace varnel::trace::cosim
