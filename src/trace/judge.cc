#include "trace/judge.h"

#include <algorithm>
#include <map>

#include "markers/markers.h"
#include "monitor/run.h"
#include "trace/words.h"

namespace varnel::trace {

namespace {

// What a sending's markers say when they give no outcome.
constexpr int kUnfinished = -1;  // no finish marker of its own
constexpr int kNoStart = -2;     // markers of its own, but no start marker

// Markers whose maker the trace cannot know are read both ways, up to this
// many of them; beyond, only all one way and all the other.
constexpr std::size_t kMostUnplaced = 6;

std::size_t At(int index) { return static_cast<std::size_t>(index); }

// How long after the finish marker's making `rewrite` came, in seconds.
std::string SecondsAfter(const Rewrite& rewrite, const Made& finish) {
  return SecondsBetween(std::max<Moment>(rewrite.lo - finish.hi, 0),
                        rewrite.hi - std::max<Moment>(finish.lo, 0));
}

bool Present(Entry::Kind kind) { return kind == Entry::Kind::kFile || kind == Entry::Kind::kOther; }

// One reading of whose the markers are: by run.made, this sending's or not.
using Reading = std::vector<bool>;

std::vector<Reading> Readings(const RunRecord& run) {
  std::vector<std::size_t> unplaced;
  Reading base(run.made.size());
  for (std::size_t i = 0; i < run.made.size(); ++i) {
    base[i] = run.made[i].owner == Owner::kThis;
    if (run.made[i].owner == Owner::kEither) unplaced.push_back(i);
  }
  std::vector<Reading> readings;
  if (unplaced.size() > kMostUnplaced) {
    readings.push_back(base);
    for (const std::size_t i : unplaced) base[i] = true;
    readings.push_back(base);
    return readings;
  }
  for (std::size_t bits = 0; bits < (std::size_t{1} << unplaced.size()); ++bits) {
    Reading reading = base;
    for (std::size_t k = 0; k < unplaced.size(); ++k) reading[unplaced[k]] = ((bits >> k) & 1) != 0;
    readings.push_back(reading);
  }
  return readings;
}

// What this sending's own markers say, in a reading.
int Meant(const RunRecord& run, const Reading& reading) {
  std::array<bool, 7> made{};
  bool any = false;
  for (std::size_t i = 0; i < run.made.size(); ++i) {
    if (!reading[i]) continue;
    made[At(run.made[i].index)] = true;
    any = true;
  }
  if (!any) return kOutcomeNeverStarted;
  if (!made[At(kStartMarker)]) return kNoStart;
  if (!made[At(kFinishMarker)]) return kUnfinished;
  return OutcomeOf([&](int index) { return made[At(index)]; });
}

std::string MeantWords(int meant) {
  switch (meant) {
    case kUnfinished:
      return "the sending had not finished";
    case kNoStart:
      return "the sender made no start marker " + MarkerName(kStartMarker);
    case kOutcomeNeverStarted:
      return "this sending made no marker";
    default:
      return "the sender meant " + std::to_string(meant);
  }
}

std::set<int> OutcomesOf(const std::vector<Replay>& replays) {
  std::set<int> outcomes;
  for (const Replay& replay : replays) {
    if (!replay.cut) outcomes.insert(replay.outcome);  // a cut run has taken none yet
  }
  return outcomes;
}

// The replays of one history that the trace cannot tell from the real one.
struct Sample {
  bool early = true;  // every change at its earliest moment, else its latest
  std::vector<Replay> replays;
  std::set<int> outcomes;
  // What any varnel within the bounds can report, not only one whose
  // clean-up made the removals seen: what the sender's markers leave to
  // the moment of a poll. `sure`: those whose first poll came before the
  // earliest moment of the clean-up.
  std::set<int> any;
  std::set<int> sure;
};

// What one reading of one history says of the outcome.
enum class Says { kKept, kPhase, kMeant };
struct Reckoning {
  Says says = Says::kKept;
  int outcome = -1;
  int meant = 0;
  bool reading_told = false;  // it differs from another reading of the same history
  bool sure = true;           // it holds for a clean-up at any moment the trace allows
};

// The judge's view of a run: the history, its moments, and the record.
class Judge {
 public:
  Judge(const History& history, const RunRecord& run, const Envelope& envelope, bool stopped)
      : history_(history), moments_(history), run_(run), envelope_(envelope), stopped_(stopped) {
    for (std::size_t i = 0; i < history.origin.size(); ++i) {
      local_[history.origin[i]] = static_cast<int>(i);
    }
    reported_ = run.child_ended && IsOutcome(run.status);
  }

  Judgement Run();

 private:
  int Local(int change) const {
    const auto found = local_.find(change);
    return found == local_.end() ? -1 : found->second;
  }
  std::vector<Replay> Play(const History& history) const;
  RunBounds Hypothetical(const History& history, bool sure) const;
  std::set<int> AnyOutcomes() const;
  const Made* MadeOf(int index, int state, Moment by) const;
  const Made* First(int index) const;
  Span After(const Made& from, const Made& to) const;
  std::string Summary(const Judgement& judgement) const;
  std::string Beaten(int outcome, const std::vector<Replay>& replays) const;
  std::vector<std::string> Causes(const std::vector<Replay>& replays, int meant, bool proven) const;
  std::vector<int> Unplaced(const std::vector<Replay>& replays) const;
  std::string Unplaced(const std::vector<Replay>& replays, int outcome, int meant) const;
  std::vector<Reckoning> Reckon(bool& readings_differ) const;
  void OutcomeFinding(Judgement& judgement) const;
  void TextFindings(Judgement& judgement) const;
  static Span ReadAt(const std::vector<Replay>& replays, int index);
  void OtherFindings(Judgement& judgement) const;
  std::string Verb() const {
    return reported_ ? "reported " : stopped_ ? "would report " : "reports ";
  }

  const History& history_;
  Moments moments_;
  const RunRecord& run_;
  const Envelope& envelope_;
  bool stopped_;
  bool reported_ = false;
  std::map<int, int> local_;  // timeline number -> number in history_
  std::vector<Sample> samples_;
  RunBounds bounds_;
  // What varnel reports rests on no marker having come and gone between
  // two looks unseen.
  bool unseen_ = false;
  // What a varnel of this sending's may report, whenever it polled from the
  // start marker on; varnel itself may have been started earlier.
  std::set<int> any_;
};

std::vector<Replay> Judge::Play(const History& history) const {
  return Replays(history, envelope_, bounds_);
}

// The bounds of a varnel that this sending's might have been, whatever the
// clean-up seen: its first poll from the sending's start marker on, up to
// the clean-up. `sure`: only within the moments of both that every reading
// of the history allows.
// What a varnel of this sending's may report, in any reading.
std::set<int> Judge::AnyOutcomes() const {
  std::set<int> outcomes;
  for (const Sample& sample : samples_) outcomes.insert(sample.any.begin(), sample.any.end());
  return outcomes;
}

RunBounds Judge::Hypothetical(const History& history, bool sure) const {
  RunBounds bounds = bounds_;
  bounds.deleted = -1;
  for (const Change& change : history.changes) {
    // The trace that started varnel knows when.
    if (run_.child || change.index != kStartMarker || !Present(change.kind) ||
        change.hi < bounds_.first_lo) {
      continue;
    }
    bounds.first_lo = std::max(bounds.first_lo, sure ? change.hi : change.lo);
    break;
  }
  // It decided before the clean-up of the varnel that ran, which left the
  // markers to the next sending: the removal that ended the run, or the
  // first that the trace's own varnel made.
  bounds.decided_before = bounds_.deleted;
  for (std::size_t i = 0; i < history.changes.size() && bounds.decided_before < 0; ++i) {
    const Change& change = history.changes[i];
    if (run_.child && change.kind == Entry::Kind::kAbsent && change.hi >= bounds_.first_lo) {
      bounds.decided_before = static_cast<int>(i);
    }
  }
  if (sure && bounds_.deleted >= 0) {
    bounds.first_hi = std::min(bounds.first_hi, history.changes[At(bounds_.deleted)].lo);
  }
  return bounds;
}

// The marker of run.made that a state of marker `index` (a change of the
// history, -1 none) stands for when varnel met it at `by`: the one that
// change made, or one written anew over it before then.
const Made* Judge::MadeOf(int index, int state, Moment by) const {
  if (state < 0) return nullptr;
  const int change = history_.origin[static_cast<std::size_t>(state)];
  const Made* found = nullptr;
  for (const Made& made : run_.made) {
    if (made.index != index) continue;
    if (made.change == change) found = &made;
    if (found != nullptr && made.change < 0 && made.hi <= by && made.lo >= found->lo) found = &made;
  }
  return found;
}

// This sending's first marker of `index`, made by a change.
const Made* Judge::First(int index) const {
  for (const Made& made : run_.made) {
    if (made.index == index && made.owner == Owner::kThis) return &made;
  }
  return nullptr;
}

// How long after `from` was made `to` was.
Span Judge::After(const Made& from, const Made& to) const {
  const int a = Local(from.change);
  const int b = Local(to.change);
  if (from.change >= 0 && to.change >= 0 && a >= 0 && b >= 0) return moments_.Between(a, b);
  return Span{to.lo - from.hi, to.hi - from.lo};
}

Judgement Judge::Run() {
  Judgement judgement;
  bounds_ = run_.bounds;
  judgement.replays = Play(history_);
  // Seen by looks alone, a marker may have come and gone between two of
  // them: made just before varnel's poll and deleted by its clean-up.
  unseen_ = !run_.told;
  judgement.outcomes = OutcomesOf(judgement.replays);
  // Markers here when the trace began were made in an order it never saw:
  // taken as the protocol has it (the verdict says so).
  const History seen = InProtocolOrder(history_, true);
  any_ = OutcomesOf(Replays(seen, envelope_, Hypothetical(seen, false), false));
  // The histories at the bounds of what the trace saw, and the kindest:
  // markers seen together made in the protocol's order.
  const History kind = InProtocolOrder(history_);

  const std::pair<const History*, bool> readings[] = {
      {&history_, true}, {&history_, false}, {&kind, true}};
  for (const auto& [pinned, early] : readings) {
    Sample sample;
    sample.early = early;
    const History history = Pinned(*pinned, early);
    sample.replays = Play(history);
    sample.outcomes = OutcomesOf(sample.replays);
    sample.any = sample.sure = sample.outcomes;
    if (!run_.child) {
      sample.any = OutcomesOf(Replays(history, envelope_, Hypothetical(history, false), false));
      // Within narrower bounds a single outcome stays the one there is.
      sample.sure =
          sample.any.size() > 1
              ? OutcomesOf(Replays(history, envelope_, Hypothetical(history, true), false))
              : sample.any;
    }
    // A history in which varnel cannot have reported what it did is not
    // the one that happened.
    if (sample.replays.empty() || (reported_ && sample.outcomes.count(run_.status) == 0)) continue;
    samples_.push_back(sample);
  }
  if (samples_.empty() && !judgement.replays.empty()) {
    samples_.push_back(Sample{true, judgement.replays, judgement.outcomes, judgement.outcomes,
                              judgement.outcomes});
  }
  if (reported_ && judgement.outcomes.count(run_.status) == 0) {
    judgement.mismatch =
        "varnel reported " + std::to_string(run_.status) +
        (judgement.outcomes.empty() ? " where no run of varnel fits what the trace saw"
                                    : " where the trace predicted " + Either(judgement.outcomes)) +
        ": it was held up longer than a busy machine holds a process (" +
        SecondsOf(envelope_.start_max) + " s to its first poll, pauses of up to " +
        SecondsOf(envelope_.pause_max) +
        " s), by a reader of its output that does not read or by a debugger" +
        (run_.told ? "" : ", or a marker came and went between two looks of the trace, unseen");
  }
  if (!reported_ && !stopped_ && judgement.replays.empty()) {
    // Nothing varnel can have done fits: not a verdict the trace can give.
    judgement.findings.push_back(Finding{
        "fit",
        std::string("no run of varnel fits what the trace saw: it was held up longer than a busy "
                    "machine holds a process") +
            (run_.told ? "" : ", or a marker came and went between two looks of the trace, unseen"),
        false});
  }
  OutcomeFinding(judgement);
  TextFindings(judgement);
  OtherFindings(judgement);
  judgement.summary = Summary(judgement);
  return judgement;
}

std::string Judge::Summary(const Judgement& judgement) const {
  std::string text;
  std::string unless;
  int outcome = -1;
  // A varnel that waited out its start wait before the start marker came
  // was started before the sending: shown apart, where other runs fit too.
  std::set<int> shown = judgement.outcomes;
  bool cut = false;
  for (const Replay& replay : judgement.replays) cut = cut || replay.cut;
  if (!run_.child && shown.count(kOutcomeNeverStarted) != 0 &&
      any_.count(kOutcomeNeverStarted) == 0 && (shown.size() > 1 || cut)) {
    shown.erase(kOutcomeNeverStarted);
    unless =
        ", unless it had been started 20 seconds before and gave up waiting for the start "
        "marker just as it came (" +
        std::to_string(kOutcomeNeverStarted) + ")";
  }
  if (reported_) {
    outcome = run_.status;
    text = "varnel reported " + OutcomeWords(outcome);
    unless.clear();
  } else if (run_.child_ended) {
    text = "varnel ended with status " + std::to_string(run_.status) + ", not an outcome";
    unless.clear();
  } else if (shown.size() == 1) {
    outcome = *shown.begin();
    text = "varnel " + Verb() + OutcomeWords(outcome);
  } else if (shown.size() > 1) {
    // Depending on its poll where that is proven; else on what the trace
    // could not see.
    bool phase = false;
    for (const Finding& finding : judgement.findings) phase = phase || finding.key == "outcome";
    text = "varnel " + Verb() + Either(shown) +
           (phase ? ", depending on when it polls" : ", the trace cannot tell which");
  } else {
    text = stopped_ ? "varnel has not taken an outcome yet" : "varnel's outcome cannot be told";
  }
  text += Beaten(outcome, judgement.replays);
  if (IsDetailMarker(outcome)) {
    const Access access = run_.access[At(outcome)];
    const std::uint64_t size = run_.size[At(outcome)];
    text += "; " + MarkerName(outcome) +
            (access == Access::kHeld || access == Access::kDenied ? " cannot be opened: no text"
             : size == kSizeUnknown ? " holds text, of a size no look saw,"
             : size == 0            ? " is empty: no text"
                                    : " holds " + Bytes(size) + " of text") +
            " to echo";
  }
  if (reported_ && shown.size() == 1 && *shown.begin() == run_.status) {
    text += " (as the trace predicted)";
  }
  if (!reported_ && shown.size() == 1 && unseen_) text += ", as far as looks at the folder show";
  return text + unless;
}

// " (E2.$$$ wins over E3.$$$ and E4.$$$)": the other outcome markers there
// for certain when varnel took the outcome: its clean-up found them, made
// before it decided, in every way it can have run.
std::string Judge::Beaten(int outcome, const std::vector<Replay>& replays) const {
  if (outcome < kFirstOutcomeMarker || outcome > kLastOutcomeMarker) return std::string();
  std::vector<int> beaten;
  for (int index = outcome + 1; index <= kLastOutcomeMarker; ++index) {
    bool there = false;
    bool always = true;
    for (const Replay& replay : replays) {
      if (replay.outcome != outcome) continue;
      const int state = replay.found[At(index)];
      there = true;
      always = always && state >= 0 && Present(history_.changes[At(state)].kind) &&
               moments_.Of(state).most <= replay.decided.least;
    }
    if (there && always) beaten.push_back(index);
  }
  if (beaten.empty()) return std::string();
  return " (" + MarkerName(outcome) + " wins over " + Names(beaten) + ")";
}

// "varnel reports 2 going by E2.$$$ and E5.$$$, which were here when the
// trace began: if an earlier run left them, the sender made no start
// marker E5.$$$; if this sending made them, 2 is what it meant".
std::string Judge::Unplaced(const std::vector<Replay>& replays, int outcome, int meant) const {
  const std::vector<int> unplaced = Unplaced(replays);
  bool before_trace = true;
  for (const Made& made : run_.made) {
    if (made.owner == Owner::kEither && made.lo != kBeforeTrace) before_trace = false;
  }
  const bool one = unplaced.size() == 1;
  const std::string which = one ? "which was" : "which were";
  const std::string them = one ? "it" : "them";
  std::string text = "varnel " + Verb() + std::to_string(outcome);
  if (!unplaced.empty()) {
    text += " going by " + Names(unplaced) + ", " + which +
            (before_trace ? " here when the trace began"
                          : " made after the last run's clean-up and before this sending's start "
                            "marker");
  }
  return text + ": if an earlier run left " +
         (unplaced.empty() ? std::string("the markers") : them) + ", " + MeantWords(meant) +
         "; if this sending made " + (unplaced.empty() ? std::string("them") : them) + ", " +
         std::to_string(outcome) + " is what it meant";
}

// The markers varnel went by that this sending may not have made.
std::vector<int> Judge::Unplaced(const std::vector<Replay>& replays) const {
  std::vector<int> found;
  for (const Replay& replay : replays) {
    for (int index = 1; index <= kFinishMarker; ++index) {
      const int state =
          index >= kStartMarker ? replay.waited[At(index)] : replay.selected[At(index)];
      const Made* made = MadeOf(index, state, replay.decided.most);
      if (made == nullptr || made->owner != Owner::kEither) continue;
      if (std::find(found.begin(), found.end(), index) == found.end()) found.push_back(index);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Why varnel reports what it does, where that is not what the sender meant
// or depends on its poll: only what holds in every reading when `proven`.
std::vector<std::string> Judge::Causes(const std::vector<Replay>& replays, int meant,
                                       bool proven) const {
  std::vector<std::string> causes;
  bool timeout = meant == kNoStart;
  for (const Replay& replay : replays) timeout = timeout || replay.outcome == kOutcomeNeverStarted;
  const Made* start = First(kStartMarker);
  if (timeout && start == nullptr && meant != kNoStart) {
    causes.push_back("the sender made no start marker " + MarkerName(kStartMarker));
  } else if (timeout && start != nullptr && run_.child && start->lo > 0) {
    causes.push_back(
        MarkerName(kStartMarker) + " appeared " +
        SecondsBetween(start->lo - run_.child_started, start->hi - run_.child_started) +
        " s after varnel started, at the end of its 20-second start wait");
  }
  // The markers of an earlier run that varnel went by.
  std::vector<int> stale;
  for (const Replay& replay : replays) {
    for (int index = 1; index <= kFinishMarker; ++index) {
      const int state =
          index >= kStartMarker ? replay.waited[At(index)] : replay.selected[At(index)];
      const Made* made = MadeOf(index, state, replay.decided.most);
      if (made == nullptr || made->owner != Owner::kEarlier) continue;
      if (std::find(stale.begin(), stale.end(), index) == stale.end()) stale.push_back(index);
    }
  }
  std::sort(stale.begin(), stale.end());
  if (!stale.empty()) {
    causes.push_back(Names(stale) + (stale.size() == 1 ? " was" : " were") +
                     " left by an earlier run");
  }
  if (!proven) {
    const std::vector<int> unplaced = Unplaced(replays);
    if (!unplaced.empty()) {
      causes.push_back("whose " + Names(unplaced) + (unplaced.size() == 1 ? " is" : " are") +
                       " the trace cannot tell");
    }
  }
  // This sending's outcome markers made after its finish marker.
  const Made* finish = First(kFinishMarker);
  for (const Made& made : run_.made) {
    if (finish == nullptr || made.owner != Owner::kThis || made.index > kLastOutcomeMarker ||
        made.change < 0) {
      continue;
    }
    // Only where it came after for certain.
    const Span gap = After(*finish, made);
    if (gap.least < 0 || gap.most <= 0) continue;
    causes.push_back(MarkerName(made.index) + " appeared " + SecondsBetween(gap.least, gap.most) +
                     " s after the finish marker " + MarkerName(kFinishMarker));
  }
  if (causes.empty() && start != nullptr && finish != nullptr && After(*finish, *start).least > 0) {
    causes.push_back("the finish marker " + MarkerName(kFinishMarker) +
                     " came before the start marker");
  }
  return causes;
}

// What each sample says in each reading of whose the markers are.
// `readings_differ`: some readings of one sample say different things.
std::vector<Reckoning> Judge::Reckon(bool& readings_differ) const {
  std::vector<Reckoning> reckonings;
  readings_differ = false;
  for (const Sample& sample : samples_) {
    std::vector<Says> by_reading;
    for (const Reading& reading : Readings(run_)) {
      Reckoning reckoning;
      reckoning.meant = Meant(run_, reading);
      if (stopped_ && reckoning.meant == kUnfinished) continue;
      if (sample.any.size() > 1) {
        reckoning.says = Says::kPhase;
        reckoning.sure = sample.sure.size() > 1;
      } else if (sample.any.size() == 1 && *sample.any.begin() != reckoning.meant) {
        reckoning.says = Says::kMeant;
        reckoning.outcome = *sample.any.begin();
        reckoning.sure = sample.sure == sample.any;
      }
      by_reading.push_back(reckoning.says);
      reckonings.push_back(reckoning);
    }
    for (const Says says : by_reading) readings_differ = readings_differ || says != by_reading[0];
  }
  return reckonings;
}

void Judge::OutcomeFinding(Judgement& judgement) const {
  bool readings_differ = false;
  const std::vector<Reckoning> reckonings = Reckon(readings_differ);
  std::vector<const Reckoning*> breaching;
  for (const Reckoning& reckoning : reckonings) {
    if (reckoning.says != Says::kKept) breaching.push_back(&reckoning);
  }
  if (breaching.empty()) {
    // Each history at the bounds of what the trace saw fits; some between
    // them make what varnel reports depend on its poll: changes whose order
    // the looks did not show.
    if (any_.size() > 1) {
      judgement.findings.push_back(Finding{
          "outcome?",
          "whether what varnel reports depended on the moment of its poll cannot be told (" +
              Either(any_) +
              "): markers came between the same two looks, in an order the trace cannot see",
          false});
    }
    return;
  }
  bool phase = true;
  bool meant = true;  // each says varnel reports one outcome, not the one meant
  bool same = true;   // and all the same
  for (const Reckoning* reckoning : breaching) {
    phase = phase && reckoning->says == Says::kPhase;
    meant = meant && reckoning->says == Says::kMeant;
    same = same && reckoning->outcome == breaching.front()->outcome &&
           reckoning->meant == breaching.front()->meant;
  }
  // A marker made after the finish marker stays so whatever came and went
  // unseen; what varnel took and what the sender meant may not.
  bool sure = true;
  for (const Reckoning* reckoning : breaching) sure = sure && reckoning->sure;
  const bool proven = breaching.size() == reckonings.size() && sure && (phase || !unseen_);
  const std::set<int> outcomes = AnyOutcomes();
  const std::vector<std::string> causes =
      Causes(judgement.replays, breaching.front()->meant, proven && !readings_differ);
  std::string text;
  if (phase) {
    std::set<int> others = outcomes;
    std::string what = "what varnel reports";
    if (others.size() == 2 && others.count(0) != 0) {
      others.erase(0);
      what = "whether varnel reports " + std::to_string(*others.begin());
    }
    text = what + (proven ? " depended" : " may have depended") + " on the moment of its poll (" +
           Either(outcomes) + (causes.empty() ? "" : "; " + Listed(causes)) + ")" +
           (reported_ ? ": it reported " + std::to_string(run_.status) : "");
  } else if (meant && readings_differ) {
    // What the sender meant if none of the markers it may not have made
    // were its own.
    Reading none(run_.made.size());
    for (std::size_t i = 0; i < run_.made.size(); ++i) none[i] = run_.made[i].owner == Owner::kThis;
    text = Unplaced(judgement.replays, breaching.front()->outcome, Meant(run_, none));
  } else if (unseen_) {
    text = "varnel " + Verb() + std::to_string(breaching.front()->outcome) +
           " unless a marker came and went between two looks of the trace, unseen; if none "
           "did, " +
           MeantWords(breaching.front()->meant);
  } else if (meant && same && proven) {
    text = "varnel " + Verb() + std::to_string(breaching.front()->outcome) + ", " +
           MeantWords(breaching.front()->meant) + (causes.empty() ? "" : ": " + Listed(causes));
  } else {
    text = "what varnel " + Verb() + "(" + Either(outcomes) + ") may not be what the sender meant" +
           (causes.empty() ? "" : ": " + Listed(causes));
  }
  if (unseen_ && !phase) {
  } else if (!proven && phase) {
    text += ": the changes came too close to varnel's polls for the trace to tell";
  } else if (!proven && !meant) {
    text += readings_differ
                ? "; the trace cannot tell whose the markers are"
                : "; the changes came too close to varnel's polls for the trace to tell";
  }
  judgement.findings.push_back(Finding{proven ? "outcome" : "outcome?", text, proven});
}

// The first and last moment at which varnel can have read the text of
// outcome marker `index` in `replays`, in which it took that outcome.
Span Judge::ReadAt(const std::vector<Replay>& replays, int index) {
  Span read{Constraints::kUnbounded, -Constraints::kUnbounded};
  for (const Replay& replay : replays) {
    if (replay.outcome != index) continue;
    read.least = std::min(read.least, replay.selected_at[At(index)].least);
    read.most = std::max(read.most, replay.selected_at[At(index)].most);
  }
  return read;
}

void Judge::TextFindings(Judgement& judgement) const {
  const Made* finish = First(kFinishMarker);
  for (const int index : {2, 3}) {
    if (judgement.outcomes.count(index) == 0 && !(reported_ && run_.status == index)) continue;
    // A write after the finish marker breaks the protocol where varnel can
    // have read the text before it: for certain where, in each reading of
    // the history, the write came after the first moment varnel can have
    // read.
    const Span all = ReadAt(judgement.replays, index);
    Moment latest_first = all.least;
    for (const Sample& sample : samples_) {
      if (sample.outcomes.count(index) == 0) continue;
      latest_first = std::max(latest_first, ReadAt(sample.replays, index).least);
    }
    bool may = false;
    bool proven = false;
    bool read_before = false;
    for (const Rewrite& text : run_.texts) {
      if (text.index != index || !text.timed) continue;
      may = may || text.hi > all.least;
      proven = proven || (text.lo > latest_first && !run_.texts_unsure);
      read_before = read_before || text.lo > all.most;
    }
    if (!may) continue;
    const Rewrite* last = nullptr;
    // Sizes where a look saw them; a notice tells only that it was written.
    const Rewrite* sized_first = nullptr;
    const Rewrite* sized_last = nullptr;
    for (const Rewrite& text : run_.texts) {
      if (text.index != index) continue;
      if (text.timed) last = &text;
      if (text.after == kSizeUnknown) continue;
      if (sized_first == nullptr) sized_first = &text;
      sized_last = &text;
    }
    if (last == nullptr) continue;  // `may` rests on a timed write
    const Moment from_lo = finish != nullptr ? finish->lo : last->lo;
    const Moment from_hi = finish != nullptr ? finish->hi : last->lo;
    const std::string later =
        SecondsBetween(std::max<Moment>(last->lo - from_hi, 0), last->hi - from_lo) + " s later";
    const std::string sizes = sized_first != nullptr
                                  ? " (" + Bytes(sized_first->before) + " at the finish, " +
                                        Bytes(sized_last->after) + " " + later + ")"
                                  : " (written " + later + ")";
    const bool took = reported_ ? run_.status == index : judgement.outcomes.size() == 1;
    std::string text =
        read_before && proven && took
            ? MarkerName(index) + " changed after varnel had read it" + sizes +
                  ": varnel echoed the text as it was before"
            : "what varnel echoes of " + MarkerName(index) +
                  (proven ? " depended" : " may have depended") +
                  " on the moment of its poll: the text changed after the finish marker " +
                  MarkerName(kFinishMarker) + sizes;
    if (!proven) text += "; the change came too close to varnel's read for the trace to tell";
    judgement.findings.push_back(
        Finding{"text" + std::to_string(index) + (proven ? "" : "?"), text, proven});
  }
}

void Judge::OtherFindings(Judgement& judgement) const {
  const std::set<int> any = AnyOutcomes();
  const int outcome = reported_ ? run_.status : any.size() == 1 ? *any.begin() : -1;
  for (const int index : {2, 3}) {
    const Access access = run_.access[At(index)];
    if (index != outcome || (access != Access::kHeld && access != Access::kDenied)) continue;
    judgement.findings.push_back(
        Finding{"access" + std::to_string(index),
                MarkerName(index) +
                    (access == Access::kHeld ? " was held open without read sharing"
                                             : " could not be opened for reading") +
                    " after the finish marker " + MarkerName(kFinishMarker) +
                    ": varnel echoes none of its text" +
                    (access == Access::kHeld ? " and may not delete it" : ""),
                true});
  }
  // The start marker made anew by this sending after its finish marker,
  // over one made before.
  const Made* finish = First(kFinishMarker);
  const Made* first_start = nullptr;
  for (const Made& made : run_.made) {
    // Made by a change; a write is looked at below.
    if (made.index != kStartMarker || made.owner != Owner::kThis || made.change < 0) continue;
    const Made* before = first_start;
    if (first_start == nullptr) first_start = &made;
    if (finish == nullptr || before == nullptr || made.owner != Owner::kThis) continue;
    const Span gap = After(*finish, made);
    if (gap.least <= 0) continue;
    judgement.findings.push_back(
        Finding{"restart",
                MarkerName(kStartMarker) + " was made anew " + SecondsBetween(gap.least, gap.most) +
                    " s after the finish marker " + MarkerName(kFinishMarker) +
                    ", before varnel's clean-up: the clean-up deletes it, and the sending it "
                    "began loses its start marker",
                true});
    return;
  }
  // Or written anew over one there: this sending's, or one it found.
  for (const Rewrite& rewrite : run_.texts) {
    if (rewrite.index != kStartMarker || finish == nullptr) continue;
    const Made* over = nullptr;
    for (const Made& made : run_.made) {
      // Made by a change, or written before this write.
      if (made.index == kStartMarker && made.lo <= rewrite.hi &&
          (made.change >= 0 || made.hi < rewrite.lo)) {
        over = &made;
      }
    }
    if (over == nullptr || over->owner == Owner::kEarlier) continue;
    if (rewrite.finishing) {
      judgement.findings.push_back(Finding{
          "restart?",
          MarkerName(kStartMarker) + " was written " + SecondsAfter(rewrite, *finish) +
              " s after the finish marker " + MarkerName(kFinishMarker) +
              ", right after it was made: whether by the program that made it, finishing it, or "
              "written anew (varnel's clean-up would then delete the start marker of the "
              "sending it began), the trace cannot tell",
          false});
      return;
    }
    const bool own = over->owner == Owner::kThis;
    judgement.findings.push_back(Finding{
        own ? "restart" : "restart?",
        MarkerName(kStartMarker) + " was written anew " + SecondsAfter(rewrite, *finish) +
            " s after the finish marker " + MarkerName(kFinishMarker) +
            ", before varnel's clean-up: " +
            (own ? "the clean-up deletes it, and the sending it began loses its start marker"
                 : "if the one it wrote over was this sending's, the clean-up deletes the "
                   "start marker of the sending it began; whose that one was, the trace cannot "
                   "tell"),
        own});
    return;
  }
}

}  // namespace

bool IsOutcome(int status) {
  return status == kOutcomeNeverStarted || (status >= 0 && status <= kLastOutcomeMarker);
}

Judgement JudgeRun(const History& history, const RunRecord& run, const Envelope& envelope,
                   bool stopped) {
  Judge judge(history, run, envelope, stopped);
  return judge.Run();
}

}  // namespace varnel::trace
