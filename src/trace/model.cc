#include "trace/model.h"

#include <algorithm>
#include <string>
#include <utility>

#include "markers/markers.h"
#include "monitor/run.h"
#include "platform/platform.h"

namespace varnel::trace {

namespace {

// The replay's monitor stands in a folder of its own name; only the marker
// digit of a path matters.
constexpr const char* kReplayExecutable = "/varnel/varnel";

// Thrown by a call for which no answer fits what went before.
struct Dead {};
// Thrown by a call that comes after what is known.
struct Cut {};

bool Present(Entry::Kind kind) { return kind == Entry::Kind::kFile || kind == Entry::Kind::kOther; }

std::size_t At(int index) { return static_cast<std::size_t>(index); }

// "/varnel/E4.$$$" is marker 4.
int IndexOf(const std::string& path) { return path[path.size() - 5] - '0'; }

// A fact that changes what a test finds: a making or a removal. Writes and
// closes have moments too, for the rules, but no test tells them apart.
bool IsState(const Fact& fact) {
  return fact.what == Fact::What::kMade || fact.what == Fact::What::kRemoved;
}

// Where in its run varnel is, as its calls show it.
enum class Phase { kWaiting, kSelecting, kCleaning };

// The option of a call that it comes after what is known.
constexpr int kLater = -100;

// A call of varnel's to the platform in the replay: a test, or a deletion.
struct Call {
  std::size_t mark = 0;      // the constraints before it
  Constraints::Var at = 0;   // its moment
  std::vector<int> options;  // a test: the states it can find; a deletion: 1 made the removal, 0
                             // not; kLater: it comes after what is known
  std::size_t chosen = 0;
  bool redo = false;  // the option was changed: its constraints are to be added anew
};

// The search over varnel's answers: RunMonitor is run once for each way its
// calls can be answered; the calls of the run before are kept as far as
// they agree, so that only what differs is worked out again.
class Search : public Leaf {
 public:
  Search(const History& history, const Envelope& envelope, const RunBounds& run);
  void All(const std::function<void(Leaf&)>& visit);

  // The platform's calls.
  bool Test(int index);
  void Delete(int index);
  void Slept() { slept_ = true; }
  void Echoed() { echoed_ = true; }

  // The leaf, as the rules see it.
  const Replay& replay() const override { return replay_; }
  Constraints::Var Fact(int fact) const override { return moments_[At(fact)]; }
  Constraints::Var First() const override { return calls_.empty() ? -1 : calls_.front().at; }
  Constraints::Var Decided() const override { return decided_; }
  Constraints::Var Tested(int index) const override { return tested_at_[At(index)]; }
  bool Possible(const std::vector<Difference>& differences) override;
  Span SpanOf(Constraints::Var var) const override {
    return var < 0 ? Span{} : Span{constraints_.Least(var), constraints_.Most(var)};
  }

 private:
  Constraints::Var MomentOf(int fact) const { return moments_[At(fact)]; }
  // The kind of the state that option `state` of a test names: the fact
  // that made it, or -1 before the first.
  Entry::Kind KindOf(int state) const {
    return state < 0 ? Entry::Kind::kAbsent : history_.facts[At(state)].kind;
  }
  int Next(int index, int state) const;
  bool Timed(Constraints::Var at, std::size_t depth, bool slept, bool echoed);
  bool MadeBy(int index, int removal, Constraints::Var at);
  bool Apply(int index, bool deletion, int option, Constraints::Var at);
  std::vector<int> Candidates(int index, bool deletion) const;
  const Call& Enter(int index, bool deletion);
  void Recorded(int index, int state, Constraints::Var at);
  bool ByOthers(int state) const;
  void Unclaimed();
  void Begin();
  bool Claimed() const;
  bool Backtrack();

  const History& history_;
  const Envelope& envelope_;
  const RunBounds& run_;
  Constraints constraints_;
  std::vector<Constraints::Var> moments_;  // of each fact
  std::array<std::vector<int>, 7> of_;     // the states of each marker, oldest first
  bool possible_ = true;
  std::vector<Call> calls_;  // the calls of the run under way, with their choices

  // The run under way.
  std::size_t depth_ = 0;
  bool slept_ = false;
  bool echoed_ = false;
  Phase phase_ = Phase::kWaiting;
  int last_selected_ = 0;
  std::array<int, 7> state_{};  // what each marker's last test found
  Constraints::Var decided_ = -1;
  std::array<Constraints::Var, 7> tested_at_{};
  Replay replay_;
};

// The platform of a replayed run: each test and deletion is a call of the
// search; nothing is written, no detail text read (the outcome never
// depends on it).
class ReplayPlatform : public Platform {
 public:
  explicit ReplayPlatform(Search& search) : search_(search) {}

  std::string ExecutablePath() override { return kReplayExecutable; }
  PathSyntax Syntax() override { return PathSyntax{}; }
  bool IsNonDirectory(const std::string& path) override { return search_.Test(IndexOf(path)); }
  void RemoveFile(const std::string& path) override { search_.Delete(IndexOf(path)); }
  std::unique_ptr<InputFile> OpenForReading(const std::string& /*path*/) override {
    search_.Echoed();
    return nullptr;
  }
  void SleepOneSecond() override { search_.Slept(); }
  bool WriteStdout(std::string_view /*bytes*/) override { return true; }

 private:
  Search& search_;
};

Search::Search(const History& history, const Envelope& envelope, const RunBounds& run)
    : history_(history), envelope_(envelope), run_(run) {
  for (std::size_t i = 0; i < history.facts.size(); ++i) {
    const trace::Fact& fact = history.facts[i];
    if (IsState(fact)) of_[At(fact.index)].push_back(static_cast<int>(i));
    moments_.push_back(constraints_.Add());
    possible_ = possible_ && constraints_.Within(moments_.back(), fact.lo, fact.hi);
  }
  for (const Order& order : history.orders) {
    possible_ = possible_ && constraints_.AtMost(MomentOf(order.before), MomentOf(order.after), -1);
  }
}

bool Search::Possible(const std::vector<Difference>& differences) {
  const std::size_t mark = constraints_.Mark();
  bool possible = true;
  for (const Difference& difference : differences) {
    possible = possible && difference.later >= 0 && difference.earlier >= 0 &&
               constraints_.AtMost(difference.earlier, difference.later, -difference.gap);
    if (!possible) break;
  }
  constraints_.Rollback(mark);
  return possible;
}

// The next state of marker `index` after `state`.
int Search::Next(int index, int state) const {
  for (const int fact : of_[At(index)]) {
    if (fact > state) return fact;
  }
  return -1;
}

bool Search::Claimed() const {
  return std::find(replay_.deleted.begin(), replay_.deleted.end(), run_.deleted) !=
         replay_.deleted.end();
}

// The moment of a call: the first within the bounds of varnel's first
// poll, each later one a pause after the one before when varnel slept in
// between, any time after it when it echoed a detail file (a text of any
// length to a reader of any speed), and otherwise a step; none after
// `until`.
bool Search::Timed(Constraints::Var at, std::size_t depth, bool slept, bool echoed) {
  if (depth == 0) {
    for (const int fact : run_.after) {
      if (!constraints_.AtMost(MomentOf(fact), at, -1)) return false;
    }
    return constraints_.Within(at, run_.first_lo, run_.first_hi);
  }
  const Constraints::Var before = calls_[depth - 1].at;
  if (slept) return constraints_.Gap(before, at, envelope_.pause_min, envelope_.pause_max);
  if (echoed) return constraints_.AtMost(before, at, 0);
  return constraints_.Gap(before, at, 0, envelope_.step_max);
}

// A deletion at `at` made removal `removal`: at that moment, or, where the
// system removes a file at its last close, at or before it.
bool Search::MadeBy(int /*index*/, int removal, Constraints::Var at) {
  if (history_.facts[At(removal)].late) return constraints_.AtMost(at, MomentOf(removal), 0);
  return constraints_.Gap(at, MomentOf(removal), 0, 0);
}

// Adds what option `option` of a call at `at` asks: a test finds a state
// between the fact that made it and the marker's next state; a deletion
// that made the next state made it at its own moment.
bool Search::Apply(int index, bool deletion, int option, Constraints::Var at) {
  if (option == kLater) return constraints_.AtMost(Constraints::kZero, at, -(run_.until + 1));
  if (!constraints_.AtMost(at, Constraints::kZero, run_.until)) return false;
  if (deletion) {
    return option == 0 || MadeBy(index, Next(index, state_[At(index)]), at);
  }
  if (option >= 0 && !constraints_.AtMost(MomentOf(option), at, 0)) return false;
  const int next = Next(index, option);
  return next < 0 || constraints_.AtMost(at, MomentOf(next), -1);
}

std::vector<int> Search::Candidates(int index, bool deletion) const {
  std::vector<int> candidates;
  // Past what is known only once the removal that ended the run is made.
  if (run_.open && (run_.deleted < 0 || Claimed())) candidates.push_back(kLater);
  if (deletion) {
    // The deletion made the marker's next state, a removal, where its
    // moment fits; else it failed (or the removal came later, by another).
    const int next = Next(index, state_[At(index)]);
    if (next >= 0 && !Present(KindOf(next))) candidates.push_back(1);
    candidates.push_back(0);
    return candidates;
  }
  candidates.push_back(-1);
  for (const int fact : of_[At(index)]) candidates.push_back(fact);
  return candidates;
}

// The call at the current depth: as in the run before, or with its next
// option, or new, with every option that fits.
const Call& Search::Enter(int index, bool deletion) {
  const std::size_t depth = depth_++;
  const bool slept = std::exchange(slept_, false);
  const bool echoed = std::exchange(echoed_, false);
  if (depth < calls_.size()) {
    Call& call = calls_[depth];
    if (call.redo) {
      call.redo = false;
      constraints_.Rollback(call.mark);
      call.at = constraints_.Add();
      if (!Timed(call.at, depth, slept, echoed) ||
          !Apply(index, deletion, call.options[call.chosen], call.at)) {
        throw Dead{};
      }
    }
    return call;
  }
  Call call;
  call.mark = constraints_.Mark();
  call.at = constraints_.Add();
  if (Timed(call.at, depth, slept, echoed)) {
    for (const int candidate : Candidates(index, deletion)) {
      const std::size_t mark = constraints_.Mark();
      if (Apply(index, deletion, candidate, call.at)) call.options.push_back(candidate);
      constraints_.Rollback(mark);
      // A deletion that can have made the removal seen next did.
      if (deletion && candidate == 1 && !call.options.empty()) break;
    }
  }
  if (call.options.empty()) {
    constraints_.Rollback(call.mark);
    throw Dead{};
  }
  Apply(index, deletion, call.options.front(), call.at);
  calls_.push_back(call);
  return calls_.back();
}

bool Search::Test(int index) {
  const Call& call = Enter(index, false);
  const int state = call.options[call.chosen];
  if (state == kLater) throw Cut{};
  Recorded(index, state, call.at);
  return Present(KindOf(state));
}

void Search::Delete(int index) {
  const Call& call = Enter(index, true);
  if (call.options[call.chosen] == kLater) throw Cut{};
  if (call.options[call.chosen] == 1) replay_.deleted[At(index)] = Next(index, state_[At(index)]);
}

// A marker found gone that no clean-up removed: neither this varnel (its
// tests of a marker come before its deletion of it) nor the one before it.
bool Search::ByOthers(int state) const {
  if (state < 0 || Present(KindOf(state)) || KindOf(state) == Entry::Kind::kDirectory) {
    return false;
  }
  if (std::find(run_.after.begin(), run_.after.end(), state) != run_.after.end()) return false;
  return history_.facts[At(state)].hi >= run_.first_lo;
}

// What a test tells of the run: varnel waits while it tests the start and
// finish markers; once it finds the finish marker it tests outcome markers
// until it finds one; its clean-up tests each marker again, from the first.
void Search::Recorded(int index, int state, Constraints::Var at) {
  state_[At(index)] = state;
  if (ByOthers(state) &&
      std::find(replay_.others.begin(), replay_.others.end(), state) == replay_.others.end()) {
    replay_.others.push_back(state);
  }
  const bool outcome_marker = index >= kFirstOutcomeMarker && index <= kLastOutcomeMarker;
  if (phase_ == Phase::kWaiting && !outcome_marker) {
    decided_ = at;
    if (Present(KindOf(state))) replay_.waited[At(index)] = state;
    if (index == kFinishMarker && Present(KindOf(state))) phase_ = Phase::kSelecting;
    return;
  }
  if (phase_ == Phase::kSelecting && outcome_marker && index > last_selected_) {
    last_selected_ = index;
    replay_.selected[At(index)] = state;
    return;
  }
  phase_ = Phase::kCleaning;
  replay_.found[At(index)] = state;
  tested_at_[At(index)] = at;
}

// The removals that came before varnel's last call, within its run, or
// that the trace saw as its clean-up, that neither its deletions nor the
// clean-up before it made: other programs'.
void Search::Unclaimed() {
  if (depth_ == 0) return;
  const Constraints::Var last = calls_[depth_ - 1].at;
  for (std::size_t i = 0; i < history_.facts.size(); ++i) {
    const int fact = static_cast<int>(i);
    const trace::Fact& f = history_.facts[i];
    if (f.what != Fact::What::kRemoved || f.hi < run_.first_lo ||
        f.kind == Entry::Kind::kDirectory) {
      continue;
    }
    if (std::find(run_.after.begin(), run_.after.end(), fact) != run_.after.end() ||
        std::find(replay_.deleted.begin(), replay_.deleted.end(), fact) != replay_.deleted.end()) {
      continue;
    }
    const bool claimed =
        std::find(run_.claimed.begin(), run_.claimed.end(), fact) != run_.claimed.end();
    const bool found =
        std::find(replay_.others.begin(), replay_.others.end(), fact) != replay_.others.end();
    const bool before_end = run_.ended && f.lo <= run_.until;
    if (!found && (claimed || before_end || !Possible({Difference{MomentOf(fact), last, 1}}))) {
      replay_.others.push_back(fact);
    }
  }
}

void Search::Begin() {
  depth_ = 0;
  slept_ = false;
  echoed_ = false;
  phase_ = Phase::kWaiting;
  last_selected_ = 0;
  state_.fill(-1);
  decided_ = -1;
  tested_at_.fill(-1);
  replay_ = Replay{};
  replay_.selected.fill(-2);
  replay_.found.fill(-2);
  replay_.deleted.fill(-1);
  replay_.waited.fill(-2);
}

// On to the next set of answers: the deepest call that has an option left
// takes it.
bool Search::Backtrack() {
  while (!calls_.empty() && calls_.back().chosen + 1 >= calls_.back().options.size()) {
    constraints_.Rollback(calls_.back().mark);
    calls_.pop_back();
  }
  if (calls_.empty()) return false;
  ++calls_.back().chosen;
  calls_.back().redo = true;
  return true;
}

void Search::All(const std::function<void(Leaf&)>& visit) {
  if (!possible_) return;
  ReplayPlatform platform(*this);
  do {
    Begin();
    try {
      replay_.outcome = RunMonitor(platform, kReplayExecutable);
    } catch (const Dead&) {
      continue;
    } catch (const Cut&) {
      replay_.cut = true;
    }
    // A run whose clean-up did not make the removal that ended it is not
    // the run the trace saw.
    if (run_.deleted >= 0 && !Claimed()) continue;
    Unclaimed();
    replay_.decided = SpanOf(decided_);
    visit(*this);
  } while (Backtrack());
}

}  // namespace

History HistorySince(const Evidence& evidence, Moment from) {
  const std::vector<Fact>& facts = evidence.facts();
  std::array<int, 7> last_before{-1, -1, -1, -1, -1, -1, -1};
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (facts[i].hi < from && IsState(facts[i]))
      last_before[At(facts[i].index)] = static_cast<int>(i);
  }
  std::vector<int> renumbered(facts.size(), -1);
  History history;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (facts[i].hi < from && last_before[At(facts[i].index)] != static_cast<int>(i)) continue;
    renumbered[i] = static_cast<int>(history.facts.size());
    history.facts.push_back(facts[i]);
    history.origin.push_back(static_cast<int>(i));
  }
  for (const Order& order : evidence.Orders()) {
    const int before = renumbered[At(order.before)];
    const int after = renumbered[At(order.after)];
    if (before >= 0 && after >= 0) history.orders.push_back(Order{before, after});
  }
  return history;
}

void EachReplay(const History& history, const Envelope& envelope, const RunBounds& run,
                const std::function<void(Leaf&)>& visit) {
  Search search(history, envelope, run);
  search.All(visit);
}

std::vector<Replay> Replays(const History& history, const Envelope& envelope,
                            const RunBounds& run) {
  std::vector<Replay> replays;
  EachReplay(history, envelope, run, [&](Leaf& leaf) { replays.push_back(leaf.replay()); });
  return replays;
}

// The fact moments are the constraint set's variables 1 to n, in order.
Moments::Moments(const History& history) {
  for (const Fact& fact : history.facts) {
    constraints_.Within(constraints_.Add(), fact.lo, fact.hi);
  }
  for (const Order& order : history.orders) {
    constraints_.AtMost(order.before + 1, order.after + 1, -1);
  }
  const std::vector<Moment> least = constraints_.Leasts();
  const std::vector<Moment> most = constraints_.Mosts();
  for (std::size_t i = 1; i < least.size(); ++i) own_.push_back(Span{least[i], most[i]});
}

Span Moments::Of(int fact) const { return own_[At(fact)]; }

Span Moments::Between(int from, int to) const {
  const Moment most = constraints_.MostAfter(from + 1)[At(to) + 1];
  const Moment back = constraints_.MostAfter(to + 1)[At(from) + 1];
  return Span{-back, most};
}

}  // namespace varnel::trace
