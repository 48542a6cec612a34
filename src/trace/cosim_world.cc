#include "trace/cosim_world.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

#include "detail/echo.h"
#include "markers/markers.h"
#include "monitor/console.h"
#include "monitor/run.h"
#include "platform/fake_platform.h"

namespace varnel::trace::cosim {

namespace {

constexpr const char* kExecutable = "/sms/varnel";
constexpr int kVarnelHandles = 1000000;  // varnel's handles are numbered from here

// Thrown by a varnel's call past the horizon: it still waits there.
struct Horizon {};

Micros Nth(const std::vector<Micros>& values, std::size_t n) {
  return values.empty() ? 0 : values[std::min(n, values.size() - 1)];
}

// The folder as the simulation plays it: the scripted acts done as the
// moments of varnel's calls pass, varnel's own acts done at those
// moments, and every act kept, in order, for the history.
class Stage {
 public:
  explicit Stage(const World& world)
      : world_(world), folder_(world.flavour, world.wall * kMs + world.clock_offset) {
    for (const Sending& sending : world.sendings) {
      script_.insert(script_.end(), sending.acts.begin(), sending.acts.end());
    }
    script_.insert(script_.end(), world.others.begin(), world.others.end());
    std::stable_sort(script_.begin(), script_.end(),
                     [](const Act& a, const Act& b) { return a.at < b.at; });
  }

  // Does every scripted act up to `at`, those at `at` too.
  void AdvanceTo(Micros at) {
    while (next_ < script_.size() && script_[next_].at <= at) Do(script_[next_++], nullptr);
  }

  bool Do(Act act, Refusal* refusal) {
    act.failed = !folder_.Apply(act, refusal);
    done_.push_back(act);
    return !act.failed;
  }

  const FileSystem& folder() const { return folder_; }
  Micros last() const { return done_.empty() ? kBeforeTrace : done_.back().at; }

  History Finish() {
    AdvanceTo(world_.stop_at);
    History history;
    history.seed = world_.seed;
    history.flavour = world_.flavour;
    history.clock_offset = world_.clock_offset;
    history.acts = done_;
    history.told = folder_.told();
    if (world_.flavour.windows) Queue(history.told);
    std::stable_sort(history.told.begin(), history.told.end(),
                     [](const Told& a, const Told& b) { return a.at < b.at; });
    history.changed = folder_.changed();
    std::sort(history.changed.begin(), history.changed.end());
    history.stop_at = world_.stop_at;
    history.wall = world_.wall;
    return history;
  }

 private:
  // Windows reads its notices from one queue, in the order they were
  // queued, each no sooner than its delay after its queueing.
  static void Queue(std::vector<Told>& told) {
    std::stable_sort(told.begin(), told.end(),
                     [](const Told& a, const Told& b) { return a.queued < b.queued; });
    Micros last = std::numeric_limits<Micros>::min();
    for (Told& one : told) {
      one.at = std::max(one.queued + one.delay, last);
      last = one.at;
    }
  }

  const World& world_;
  std::vector<Act> script_;
  std::size_t next_ = 0;
  FileSystem folder_;
  std::vector<Act> done_;
};

class WorldPlatform;

// varnel's detail file, read as its bytes are at the moment of each read.
class WorldFile : public InputFile {
 public:
  WorldFile(WorldPlatform& platform, int handle, int index)
      : platform_(platform), handle_(handle), index_(index) {}
  ~WorldFile() override;
  WorldFile(const WorldFile&) = delete;
  WorldFile& operator=(const WorldFile&) = delete;
  std::ptrdiff_t Read(char* buffer, std::size_t size) override;

 private:
  WorldPlatform& platform_;
  int handle_;
  int index_;
  std::size_t offset_ = 0;
};

// The monitor's platform in the world: each call at the moment its timing
// gives, answered by the folder as it is then.
class WorldPlatform : public Platform {
 public:
  WorldPlatform(Stage& stage, const World& world, int sending, VarnelRun& run)
      : stage_(stage),
        world_(world),
        timing_(world.sendings[static_cast<std::size_t>(sending)].timing),
        sending_(sending),
        run_(run) {}

  std::string ExecutablePath() override { return kExecutable; }
  PathSyntax Syntax() override { return PathSyntax{}; }

  bool IsNonDirectory(const std::string& path) override {
    Test test;
    test.at = Next(false);
    test.index = MarkerIndexOf(path);
    test.present = stage_.folder().Present(test.index);
    const int there = stage_.folder().At(test.index);
    if (there >= 0) {
      const Inode& found = stage_.folder().inode(there);
      test.directory = found.directory;
      test.who = found.who;
      test.sending = found.sending;
    }
    run_.tests.push_back(test);
    echoing_ = false;
    return test.present;
  }

  void RemoveFile(const std::string& path) override {
    Deletion deletion;
    deletion.at = Next(false);
    deletion.index = MarkerIndexOf(path);
    deletion.done =
        stage_.Do(Own(Act::What::kDelete, deletion.at, deletion.index), &deletion.refusal);
    run_.deletions.push_back(deletion);
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override {
    Act open = Own(Act::What::kOpen, Next(false), MarkerIndexOf(path));
    open.handle = kVarnelHandles + sending_ * 100 + handles_++;
    open.share = Share{true, true, false};  // as platform-win32.cc opens it
    Refusal refusal;
    if (!stage_.Do(open, &refusal)) {
      run_.refused = refusal.by_handle;
      run_.refused_by = refusal;
      return nullptr;
    }
    run_.opened = true;
    echoing_ = true;
    return std::make_unique<WorldFile>(*this, open.handle, open.index);
  }

  void SleepOneSecond() override { slept_ = true; }

  bool WriteStdout(std::string_view bytes) override {
    if (echoing_) run_.echoed.append(bytes);
    return true;
  }

  std::ptrdiff_t ReadAt(int handle, std::size_t from, char* buffer, std::size_t size) {
    Next(true);
    const std::string bytes = stage_.folder().Read(handle, from, size);
    run_.read += bytes.size();
    std::memcpy(buffer, bytes.data(), bytes.size());
    return static_cast<std::ptrdiff_t>(bytes.size());
  }

  void CloseAt(int handle, int index) {
    Act close = Own(Act::What::kClose, Next(true), index);
    close.handle = handle;
    stage_.Do(close, nullptr);
  }

  Micros last() const { return last_; }

 private:
  // An act of this varnel's; a removal is told after a drawn delay on
  // Windows, as any other.
  Act Own(Act::What what, Micros at, int index) {
    Act act;
    act.at = at;
    act.what = what;
    act.index = index;
    act.who = Who::kVarnel;
    act.sending = sending_;
    const std::uint64_t value =
        Drawn(world_.seed, 100 + static_cast<std::uint64_t>(sending_), acts_++);
    act.told_after = NoticeDelay(value, world_.flavour.notice_max);
    return act;
  }

  // The moment of the next call: after a sleep a pause, after a read a
  // read's time, else a step.
  Micros Next(bool read) {
    Micros at = timing_.start + timing_.first;
    if (called_) {
      at = last_ + (slept_ ? Nth(timing_.pauses, run_.pauses++)
                    : read ? Nth(timing_.reads, run_.reads++)
                           : Nth(timing_.steps, run_.steps++));
    }
    called_ = true;
    slept_ = false;
    if (at > world_.horizon) throw Horizon{};
    last_ = at;
    stage_.AdvanceTo(at);
    return at;
  }

  Stage& stage_;
  const World& world_;
  const Timing& timing_;
  int sending_;
  VarnelRun& run_;
  Micros last_ = 0;
  bool called_ = false;
  bool slept_ = false;
  bool echoing_ = false;
  int handles_ = 0;
  std::uint64_t acts_ = 0;
};

WorldFile::~WorldFile() { platform_.CloseAt(handle_, index_); }

std::ptrdiff_t WorldFile::Read(char* buffer, std::size_t size) {
  const std::ptrdiff_t got = platform_.ReadAt(handle_, offset_, buffer, size);
  offset_ += static_cast<std::size_t>(got);
  return got;
}

// The run's course from its tests, as RunMonitor makes them: the start
// wait (the start marker, up to 20 times), the finish wait, the outcome
// markers from the first until one is there, then the clean-up's test of
// each marker.
void Phases(VarnelRun& run) {
  enum class Phase { kStart, kFinish, kOutcome, kCleanup } phase = Phase::kStart;
  int start_tests = 0;
  for (const Test& test : run.tests) {
    switch (phase) {
      case Phase::kStart:
        run.last_start_test = test.at;
        if (test.present) {
          run.taken.push_back(test);
          phase = Phase::kFinish;
        } else if (++start_tests == kStartPolls) {
          phase = Phase::kCleanup;
        }
        break;
      case Phase::kFinish:
        if (!test.present) break;
        run.decided = test.at;
        run.taken.push_back(test);
        phase = Phase::kOutcome;
        break;
      case Phase::kOutcome:
        if (test.present) run.taken.push_back(test);
        if (test.present || test.index == kLastOutcomeMarker) phase = Phase::kCleanup;
        break;
      case Phase::kCleanup:
        run.cleanup_test[static_cast<std::size_t>(test.index)] = test.at;
        break;
    }
  }
  if (run.decided < 0) run.decided = run.last_start_test;
}

bool IsSenderOf(const Act& act, std::size_t k) {
  return act.who == Who::kSender && act.sending == static_cast<int>(k) && !act.failed;
}

bool MakesFile(const Act& act) { return act.what == Act::What::kCreate; }

}  // namespace

Micros NoticeDelay(std::uint64_t value, Micros most) {
  const std::uint64_t percent = (value >> 40) % 100;
  if (percent < 1 && most > 25 * kMs) return Within(value, 25 * kMs, most);
  if (percent < 10) return Within(value, 3 * kMs, std::min<Micros>(most, 25 * kMs));
  return Within(value, 100, 3 * kMs);
}

Simulation Simulate(const World& world) {
  Simulation simulation;
  Stage stage(world);
  simulation.varnels.resize(world.sendings.size());
  for (std::size_t k = 0; k < world.sendings.size(); ++k) {
    const Sending& sending = world.sendings[k];
    if (!sending.has_varnel) continue;
    VarnelRun& run = simulation.varnels[k];
    // One varnel at a time, each started after the acts done so far.
    if (sending.timing.start < stage.last() || sending.timing.start > world.horizon) break;
    run.ran = true;
    run.started = sending.timing.start;
    WorldPlatform platform(stage, world, static_cast<int>(k), run);
    try {
      run.outcome = RunMonitor(platform, kExecutable);
      run.ended = true;
      run.ended_at = platform.last() + sending.timing.exit;
      stage.AdvanceTo(run.ended_at);
    } catch (const Horizon&) {
      Phases(run);
      break;
    }
    Phases(run);
  }
  simulation.history = stage.Finish();
  if (world.child && !simulation.varnels.empty()) {
    const VarnelRun& run = simulation.varnels.front();
    History& history = simulation.history;
    history.child = true;
    history.child_start = world.sendings.front().timing.start;
    history.child_end = run.ended ? run.ended_at : -1;
    history.child_status = run.outcome;
  }
  return simulation;
}

bool Ordinary(const Timing& timing, const VarnelRun& run, bool windows) {
  const auto within = [](const std::vector<Micros>& values, std::size_t used, Micros lo,
                         Micros hi) {
    for (std::size_t i = 0; i < used; ++i) {
      const Micros value = Nth(values, i);
      if (value < lo || value > hi) return false;
    }
    return true;
  };
  const Micros shortest = windows ? 920 * kMs : kSecond;
  return timing.first <= kSecond && within(timing.pauses, run.pauses, shortest, 1200 * kMs) &&
         within(timing.steps, run.steps, 0, 50 * kMs) &&
         within(timing.reads, run.reads, 0, 50 * kMs);
}

// ---------------------------------------------------------------------------
// The truth.

std::set<std::string> Truth::Keys() const {
  std::set<std::string> keys;
  for (const Broken& one : broken) keys.insert(one.key);
  return keys;
}

std::string Truth::Text() const {
  std::string text;
  std::set<std::string> seen;
  for (const Broken& one : broken) {
    const std::string item = one.key + (one.index > 0 ? ":" + MarkerName(one.index) : "");
    if (!seen.insert(item).second) continue;
    text += (text.empty() ? "" : ",") + item;
  }
  return text.empty() ? "kept" : text;
}

std::string EchoOf(const std::string& text) {
  FakePlatform platform;
  platform.AddFile("/t/E3.$$$", text);
  ConsoleStream console(platform);
  EchoDetailFile(platform, console, "/t/E3.$$$");
  return platform.output;
}

namespace {

// A sending's acts as the truth reads them.
class Reading {
 public:
  Reading(const Simulation& simulation, std::size_t k)
      : acts_(simulation.history.acts),
        run_(simulation.varnels[k]),
        k_(k),
        simulation_(simulation) {}

  // The first moment this sending made marker `index` a file.
  Micros FirstMade(int index) const {
    for (const Act& act : acts_) {
      if (IsSenderOf(act, k_) && MakesFile(act) && act.index == index) return act.at;
    }
    return kNever;
  }

  // The first moment this sending did anything.
  Micros Began() const {
    for (const Act& act : acts_) {
      if (IsSenderOf(act, k_)) return act.at;
    }
    return kNever;
  }

  // The last moment this sending made a marker or wrote its text: what it
  // meant was whole then.
  Micros LastMade() const {
    Micros last = kBeforeTrace;
    for (const Act& act : acts_) {
      if (IsSenderOf(act, k_) && act.what != Act::What::kClose) last = std::max(last, act.at);
    }
    return last;
  }

  bool MadeAny() const {
    return std::any_of(acts_.begin(), acts_.end(), [this](const Act& act) {
      return IsSenderOf(act, k_) && (MakesFile(act) || act.what == Act::What::kMkdir);
    });
  }

  // What its markers say: no marker, never started; markers but no
  // finish marker, not finished (any outcome varnel reports is not its);
  // else the lowest outcome marker it made, at any moment.
  int Meant() const {
    if (!MadeAny()) return kOutcomeNeverStarted;
    if (FirstMade(kFinishMarker) == kNever) return kUnfinished;
    return OutcomeOf([&](int index) { return FirstMade(index) != kNever; });
  }

  std::string TextOf(int index) const {
    std::string text;
    for (const Act& act : acts_) {
      const bool writes = act.what == Act::What::kWrite || act.what == Act::What::kLinkWrite;
      if (IsSenderOf(act, k_) && writes && act.index == index) text += act.bytes;
    }
    return text;
  }

  // The first moment from `from` on when a start marker, anyone's, is in
  // the folder: a varnel looks for the finish marker only once it has
  // found one.
  Micros StartThere(Micros from) const {
    bool there = false;
    for (const Act& act : acts_) {
      if (act.index != kStartMarker || act.failed) continue;
      if (act.at > from && there) return from;
      if (MakesFile(act)) there = true;
      if (act.what == Act::What::kDelete) there = false;
      if (act.at >= from && there) return act.at;
    }
    return there ? from : kNever;
  }

  // The outcome marker (the lowest this sending made: the one that gives
  // its outcome) made after a varnel could first see the finish marker,
  // or its text written after then. A higher one, made or written late, is
  // never varnel's to take.
  void Late(Truth& truth) const {
    const Micros made = FirstMade(kFinishMarker);
    if (made == kNever) return;
    const Micros finish = StartThere(made);
    if (finish == kNever) return;
    int lowest = kLastOutcomeMarker + 1;  // the lowest made before the finish marker
    for (int index = kLastOutcomeMarker; index >= kFirstOutcomeMarker; --index) {
      if (FirstMade(index) < finish) lowest = index;
    }
    for (const Act& act : acts_) {
      if (!IsSenderOf(act, k_) || act.at <= finish) continue;
      if (MakesFile(act) && act.index < lowest) {
        truth.broken.push_back(Broken{kLateOutcome, act.index, act.at});
      }
      const bool writes = act.what == Act::What::kWrite || act.what == Act::What::kLinkWrite;
      if (writes && act.index == truth.meant && IsDetailMarker(act.index) && !act.bytes.empty()) {
        truth.broken.push_back(Broken{kLateText, act.index, act.at});
      }
    }
  }

  void Start(Truth& truth) const {
    const Micros start = FirstMade(kStartMarker);
    if (MadeAny() && start == kNever) {
      truth.broken.push_back(Broken{kNoStart, kStartMarker, LastMade()});
    }
    if (run_.ended && run_.outcome == kOutcomeNeverStarted && start != kNever &&
        start > run_.last_start_test) {
      truth.broken.push_back(Broken{kStartLate, kStartMarker, start});
    }
    // A directory in a marker's place: this sending's, or one its varnel
    // met that no later sending made.
    for (const Act& act : acts_) {
      if (IsSenderOf(act, k_) && act.what == Act::What::kMkdir) {
        truth.broken.push_back(Broken{kNotRegular, act.index, act.at});
      }
    }
    for (const Test& test : run_.tests) {
      const bool later = test.who == Who::kSender && test.sending > static_cast<int>(k_);
      const bool own = test.who == Who::kSender && test.sending == static_cast<int>(k_);
      if (test.directory && !later && !own) {
        truth.broken.push_back(Broken{kNotRegular, test.index, test.at});
      }
    }
  }

  // Made after the clean-up tested its name, or kept from its deletion by
  // the sender's own handle: the next run takes it.
  void Left(Truth& truth) const {
    if (!run_.ended) return;
    for (const Act& act : acts_) {
      if (IsSenderOf(act, k_) && MakesFile(act) &&
          act.at > run_.cleanup_test[static_cast<std::size_t>(act.index)]) {
        truth.broken.push_back(Broken{kOutlives, act.index, act.at});
      }
    }
    for (const Deletion& deletion : run_.deletions) {
      const Refusal& by = deletion.refusal;
      if (deletion.done || !by.by_handle) continue;
      const bool own = by.who == Who::kSender && by.sending == static_cast<int>(k_);
      truth.broken.push_back(Broken{own ? kOutlives : kForeign, deletion.index, deletion.at});
    }
  }

  // What varnel reported and echoed against what was meant, and what it
  // went by that this sending did not make.
  void Report(Truth& truth) const {
    if (!run_.ended) return;
    const bool wrong = run_.outcome != truth.meant;
    const bool echo =
        !wrong && IsDetailMarker(truth.meant) && run_.echoed != EchoOf(truth.meant_text);
    const Micros known = std::max(run_.decided, LastMade());
    if (wrong) truth.broken.push_back(Broken{kMisreport, 0, known});
    if (echo) truth.broken.push_back(Broken{kMisecho, truth.meant, known});
    if (run_.refused && run_.refused_by.who == Who::kSender &&
        run_.refused_by.sending == static_cast<int>(k_)) {
      truth.broken.push_back(Broken{kHeldText, run_.outcome, run_.decided});
    } else if (run_.refused) {
      truth.broken.push_back(Broken{kForeign, run_.outcome, run_.decided});
    }
    if (wrong || echo) {
      for (const Test& taken : run_.taken) {
        if (taken.who != Who::kSender || taken.sending != static_cast<int>(k_)) {
          truth.broken.push_back(Broken{kStale, taken.index, known});
        }
      }
    }
    Met(truth);
  }

  // A marker that an earlier run left, found by this sending's varnel: that
  // run's marker outlived it, whether or not it changed what varnel did.
  void Met(Truth& truth) const {
    std::set<int> met;
    for (const Test& test : run_.tests) {
      const bool earlier = test.who == Who::kLeftover ||
                           (test.who == Who::kSender && test.sending < static_cast<int>(k_));
      if (test.present && !test.directory && earlier && met.insert(test.index).second) {
        truth.broken.push_back(Broken{kStale, test.index, test.at});
      }
    }
  }

  // Markers deleted by another program while this sending went on.
  void Foreign(Truth& truth) const {
    const Micros began = run_.ran ? std::min(Began(), run_.started) : Began();
    const Micros until = run_.ended ? run_.ended_at : simulation_.history.stop_at;
    for (const Act& act : acts_) {
      if (act.who == Who::kOther && !act.failed && act.at >= began && act.at <= until) {
        truth.broken.push_back(Broken{kForeign, act.index, act.at});
      }
    }
  }

 private:
  const std::vector<Act>& acts_;
  const VarnelRun& run_;
  std::size_t k_;
  const Simulation& simulation_;
};

// A sending begun before the clean-up of the varnel of the one before it
// was over (its test of the last marker): both break the rule of one
// sending at a time. Begun after it, while that varnel had yet to exit,
// nothing of it can be lost.
void Overlaps(const Simulation& simulation, std::vector<Truth>& truths) {
  for (std::size_t k = 1; k < truths.size(); ++k) {
    const VarnelRun& before = simulation.varnels[k - 1];
    const Micros began = Reading(simulation, k).Began();
    const Micros over = before.cleanup_test[static_cast<std::size_t>(kFinishMarker)];
    if (!before.ran || began == kNever || (before.ended && began > over)) continue;
    truths[k - 1].broken.push_back(Broken{kOverlap, 0, began});
    truths[k].broken.push_back(Broken{kOverlap, 0, began});
  }
}

}  // namespace

std::vector<Truth> Judge(const World& world, const Simulation& simulation) {
  std::vector<Truth> truths;
  for (std::size_t k = 0; k < world.sendings.size(); ++k) {
    const Reading reading(simulation, k);
    Truth truth;
    truth.meant = reading.Meant();
    truth.meant_text = reading.TextOf(truth.meant);
    const VarnelRun& run = simulation.varnels[k];
    truth.ordinary = !run.ran || Ordinary(world.sendings[k].timing, run, world.flavour.windows);
    reading.Late(truth);
    reading.Start(truth);
    reading.Left(truth);
    reading.Report(truth);
    reading.Foreign(truth);
    truths.push_back(truth);
  }
  Overlaps(simulation, truths);
  return truths;
}

// ---------------------------------------------------------------------------
// A world in words.

namespace {

std::string Seconds(Micros at) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(6);
  text << static_cast<double>(at) / 1e6;
  return text.str();
}

std::string WhoOf(Who who, int sending) {
  switch (who) {
    case Who::kSender:
      return "s" + std::to_string(sending);
    case Who::kVarnel:
      return "v" + std::to_string(sending);
    case Who::kLeftover:
      return "left";
    case Who::kReader:
      return "reader";
    case Who::kOther:
      return "other";
  }
  return "?";
}

std::string ActText(const Act& act) {
  static const char* const kWhat[] = {"create", "open",  "write",     "close",
                                      "delete", "mkdir", "link-write"};
  std::string text = Seconds(act.at) + " " + WhoOf(act.who, act.sending) + " " +
                     kWhat[static_cast<int>(act.what)] + " E" + std::to_string(act.index);
  if (act.handle >= 0) text += " h" + std::to_string(act.handle);
  if (!act.bytes.empty()) text += " " + std::to_string(act.bytes.size()) + " bytes";
  if (act.what == Act::What::kCreate || act.what == Act::What::kOpen) {
    text += std::string(" share ") + (act.share.read ? "r" : "-") + (act.share.write ? "w" : "-") +
            (act.share.remove ? "d" : "-");
  }
  if (act.failed) text += " (refused)";
  return text;
}

}  // namespace

std::string Describe(const World& world, const Simulation& simulation) {
  std::ostringstream text;
  text << "seed " << world.seed << ", " << world.flavour.Name() << ", "
       << (world.child ? "trace runs varnel" : "trace on its own")
       << (world.fresh ? ", --fresh" : "") << ", file system clock " << Seconds(world.clock_offset)
       << " s off\n";
  for (std::size_t k = 0; k < world.sendings.size(); ++k) {
    const Sending& sending = world.sendings[k];
    const VarnelRun& run = simulation.varnels[k];
    text << "  sending " << k << ": " << sending.plan;
    if (run.ran) {
      text << "; varnel started " << Seconds(run.started) << ", first test +"
           << Seconds(sending.timing.first) << ", decided " << Seconds(run.decided) << ", outcome "
           << run.outcome << ", ended " << Seconds(run.ended_at)
           << (Ordinary(sending.timing, run, world.flavour.windows)
                   ? ""
                   : " (timing beyond the measured)")
           << ", echoed " << run.echoed.size() << " bytes" << (run.refused ? " (refused)" : "");
    }
    text << "\n";
  }
  for (const Act& act : simulation.history.acts) text << "    " << ActText(act) << "\n";
  return text.str();
}

}  // namespace varnel::trace::cosim
