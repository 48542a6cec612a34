#include "trace/verdict.h"

#include <algorithm>
#include <map>

#include "markers/markers.h"
#include "monitor/run.h"
#include "trace/rules.h"
#include "trace/sending.h"
#include "trace/words.h"

namespace varnel::trace {

namespace {

// Marks whose owner or writer is in doubt are read every way up to this
// many of them; beyond, all one way and all the other.
constexpr std::size_t kMostDoubts = 6;

std::size_t At(int n) { return static_cast<std::size_t>(n); }

bool Present(Entry::Kind kind) { return kind == Entry::Kind::kFile || kind == Entry::Kind::kOther; }

// What one break key came to in one reading.
struct KeyIn {
  Break sample;
  bool possible = false;   // broken for some moments
  bool necessary = false;  // broken for every moment
};

// One reading and what every rule came to in it.
struct Result {
  bool kept = false;
  int outcome = -1;
  int meant = 0;
  std::vector<int> others;
  // How much it assumes of what nothing the trace saw points to: other
  // programs' removals, and, on its own, a varnel started so long before
  // this sending that it gave up on a start marker the sending made.
  std::size_t assumed = 0;
  // One of those removals may have come after varnel's clean-up tested
  // its name: a clean-up slower than the bounds the trace reads varnel by
  // may have made it.
  bool slow_may_explain = false;
  std::vector<unsigned> owner;
  std::vector<bool> doubted;
  bool nobody = false;
  std::map<std::string, KeyIn> keys;
  std::vector<std::string> necessary;  // in the rules' order
  unsigned passed = 0;                 // the outcome markers varnel passed, as index bits
};

// Each way of reading whose the marks are (one Owner bit each), or of the
// doubts of their writers: every choice of the options, up to kMostDoubts
// marks with more than one; beyond, the first option everywhere and the
// last everywhere.
std::vector<std::vector<unsigned>> Choices(const std::vector<unsigned>& options) {
  std::vector<std::size_t> open;
  std::vector<unsigned> first;
  std::vector<unsigned> last;
  for (std::size_t m = 0; m < options.size(); ++m) {
    unsigned low = options[m] & (~options[m] + 1);
    unsigned high = low;
    for (unsigned bit = 1; bit != 0 && bit <= options[m]; bit <<= 1U) {
      if ((options[m] & bit) != 0) high = bit;
    }
    first.push_back(low);
    last.push_back(high);
    if (low != high) open.push_back(m);
  }
  if (open.size() > kMostDoubts) return {first, last};
  std::vector<std::vector<unsigned>> choices = {first};
  for (const std::size_t m : open) {
    const std::size_t count = choices.size();
    for (std::size_t c = 0; c < count; ++c) {
      for (unsigned bit = 1; bit != 0 && bit <= options[m]; bit <<= 1U) {
        if ((options[m] & bit) == 0 || bit == first[m]) continue;
        std::vector<unsigned> other = choices[c];
        other[m] = bit;
        choices.push_back(other);
      }
    }
  }
  return choices;
}

// A sending makes each marker once: a reading that gives it two of one
// name is none, where the sending that may have made the second instead
// was seen to begin. Until then, that it made one twice is a reading too.
bool OnceEach(const Sending& s, const std::vector<unsigned>& owner) {
  std::array<int, 7> count{};
  for (std::size_t m = 0; m < s.marks.size(); ++m) {
    const Mark& mark = s.marks[m];
    const bool unseen_next = (mark.owners & kNext) != 0 && !s.next_begun;
    const bool remade = (s.remade & (1U << static_cast<unsigned>(mark.index))) != 0;
    if (owner[m] == kThis && Present(s.history.facts[At(mark.fact)].kind) && !unseen_next &&
        !remade) {
      ++count[At(mark.index)];
    }
  }
  return std::all_of(count.begin(), count.end(), [](int n) { return n <= 1; });
}

// x_later - x_earlier >= gap, turned round: x_later - x_earlier < gap.
Difference Not(const Difference& d) { return Difference{d.earlier, d.later, 1 - d.gap}; }

class Verdict {
 public:
  explicit Verdict(const Sending& sending) : s_(sending), moments_(sending.history) {}
  Judgement Run();

 private:
  void Visit(Leaf& leaf);
  void Read(Leaf& leaf, const std::vector<unsigned>& owner);
  Result Try(Leaf& leaf, Reading& reading, const std::vector<Difference>& base);
  std::vector<const Result*> Kept() const;
  void Findings(Judgement& judgement, const std::vector<const Result*>& readings) const;
  void EachWay(Judgement& judgement, const std::vector<const Result*>& readings) const;
  Said SaidOf(const std::string& key, const std::vector<const Result*>& readings,
              bool proven) const;
  std::string Words(const Said& said, bool unseen = true) const;
  void Summary(Judgement& judgement, const std::vector<const Result*>& readings) const;
  static std::string Beaten(int outcome, const std::vector<const Result*>& readings);
  std::string Text(int outcome) const;
  std::string Mismatch() const;
  std::string Unseen() const;
  void Others(Judgement& judgement, const std::vector<const Result*>& readings) const;
  static bool Unassumed(const std::vector<const Result*>& readings);

  const Sending& s_;
  Moments moments_;
  std::vector<Result> results_;
  unsigned passed_ = 0;  // of the run of varnel under way
};

// The outcome markers there, made before it decided, that varnel passed
// for the one it took: as index bits.
unsigned Passed(Leaf& leaf, const History& history) {
  const Replay& replay = leaf.replay();
  unsigned there = 0;
  if (replay.outcome < kFirstOutcomeMarker || replay.outcome > kLastOutcomeMarker) return there;
  for (int index = replay.outcome + 1; index <= kLastOutcomeMarker; ++index) {
    const int state = replay.found[At(index)];
    if (state >= 0 && Present(history.facts[At(state)].kind) &&
        leaf.SpanOf(leaf.Fact(state)).most <= replay.decided.least) {
      there |= 1U << static_cast<unsigned>(index);
    }
  }
  return there;
}

void Verdict::Visit(Leaf& leaf) {
  passed_ = Passed(leaf, s_.history);
  std::vector<unsigned> options;
  for (const Mark& mark : s_.marks) options.push_back(mark.owners);
  for (const std::vector<unsigned>& owner : Choices(options)) {
    if (OnceEach(s_, owner)) Read(leaf, owner);
  }
}

// The readings of one owner choice in one run of varnel: each choice of
// the doubts about writers, within the minute of a sending.
void Verdict::Read(Leaf& leaf, const std::vector<unsigned>& owner) {
  Reading reading;
  reading.sending = &s_;
  reading.owner = owner;
  reading.leaf = &leaf;
  Reckon(reading);
  std::vector<Difference> base;
  for (std::size_t m = 0; m < s_.marks.size(); ++m) {
    if (owner[m] != kThis || leaf.First() < 0) continue;
    base.push_back(Difference{leaf.Fact(s_.marks[m].fact), leaf.First(), -kSameSending});
  }
  if (!leaf.Possible(base)) return;
  std::vector<unsigned> doubts;
  for (std::size_t m = 0; m < s_.marks.size(); ++m) {
    const bool doubtful = owner[m] == kThis && s_.marks[m].held;
    doubts.push_back(doubtful ? 3U : 1U);  // 1: not taken; 2: taken
  }
  for (const std::vector<unsigned>& choice : Choices(doubts)) {
    reading.doubted.clear();
    for (const unsigned bit : choice) reading.doubted.push_back(bit == 2U);
    for (const bool nobody : {false, true}) {
      if (nobody && !s_.idle) break;
      reading.nobody = nobody;
      results_.push_back(Try(leaf, reading, base));
    }
  }
}

// Whether some moments keep every break of `breaks` from holding, with
// `base`: a break holds where all its differences do, so one of them
// turned round, for each, is tried.
bool Avoidable(Leaf& leaf, std::vector<Difference>& base, const std::vector<const Break*>& breaks,
               std::size_t from = 0) {
  if (from == breaks.size()) return leaf.Possible(base);
  const Break& b = *breaks[from];
  if (b.always) return false;
  for (const Difference& d : b.when) {
    base.push_back(Not(d));
    const bool kept = leaf.Possible(base) && Avoidable(leaf, base, breaks, from + 1);
    base.pop_back();
    if (kept) return true;
  }
  return false;
}

// Every rule in one reading: where each is broken, and whether some moments
// break none.
Result Verdict::Try(Leaf& leaf, Reading& reading, const std::vector<Difference>& base) {
  const std::vector<Rule>& rules = Rules();
  std::vector<Break> breaks;
  for (std::size_t row = 0; row + 1 < rules.size(); ++row) rules[row].check(reading, breaks);
  Result result;
  result.outcome = leaf.replay().outcome;
  result.meant = reading.meant;
  result.others = leaf.replay().others;
  for (const int other : result.others) {
    const Constraints::Var tested = leaf.Tested(s_.history.facts[At(other)].index);
    std::vector<Difference> after = base;
    if (tested >= 0) after.push_back(Difference{leaf.Fact(other), tested, 1});
    result.slow_may_explain = result.slow_may_explain || leaf.Possible(after);
  }
  result.assumed =
      result.others.size() +
      (!s_.child && result.outcome == kOutcomeNeverStarted && reading.start >= 0 ? 1 : 0);
  result.owner = reading.owner;
  result.doubted = reading.doubted;
  result.nobody = reading.nobody;
  result.passed = passed_;
  std::vector<const Break*> all;
  for (const Break& b : breaks) all.push_back(&b);
  std::vector<Difference> scratch = base;
  result.kept = Avoidable(leaf, scratch, all);
  if (result.kept) {
    // Nothing else broken: what varnel reports is what the sending meant.
    std::vector<Break> meant;
    rules.back().check(reading, meant);
    result.kept = meant.empty();
    breaks.insert(breaks.end(), meant.begin(), meant.end());
  }
  for (const Break& b : breaks) {
    KeyIn& in = result.keys[b.Key()];
    if (!in.possible) in.sample = b;
    std::vector<Difference> with = base;
    with.insert(with.end(), b.when.begin(), b.when.end());
    in.possible = in.possible || b.always || leaf.Possible(with);
  }
  for (auto& [key, in] : result.keys) {
    // Broken for every moment: no moment keeps all its breaks from holding.
    std::vector<const Break*> of_key;
    for (const Break& b : breaks) {
      if (b.Key() == key) of_key.push_back(&b);
    }
    scratch = base;
    in.necessary = !Avoidable(leaf, scratch, of_key);
    if (in.necessary) result.necessary.push_back(key);
  }
  return result;
}

// The readings to judge by: those that fit what varnel reported, and among
// them those that assume the least that nothing the trace saw points to.
std::vector<const Result*> Verdict::Kept() const {
  std::vector<const Result*> fit;
  for (const Result& result : results_) {
    if (!s_.reported || result.outcome == s_.status) fit.push_back(&result);
  }
  if (fit.empty()) {
    for (const Result& result : results_) fit.push_back(&result);
  }
  std::size_t least = ~std::size_t{0};
  for (const Result* result : fit) least = std::min(least, result->assumed);
  std::vector<const Result*> own;
  for (const Result* result : fit) {
    if (result->assumed == least) own.push_back(result);
  }
  return own;
}

Said Verdict::SaidOf(const std::string& key, const std::vector<const Result*>& readings,
                     bool proven) const {
  Said said;
  said.proven = proven;
  said.reported = s_.reported;
  said.status = s_.status;
  const Result* necessary = nullptr;
  const Result* free = nullptr;
  std::set<int> meant_plain;  // in readings that take no write for a marker's making
  for (const Result* result : readings) {
    const auto found = result->keys.find(key);
    if (found == result->keys.end() || !found->second.possible) {
      if (free == nullptr) free = result;
      continue;
    }
    if (said.outcomes.empty()) said.sample = found->second.sample;
    if (result->outcome >= 0) said.outcomes.insert(result->outcome);
    said.meant.insert(result->meant);
    if (std::find(result->owner.begin(), result->owner.end(), kNone) == result->owner.end()) {
      meant_plain.insert(result->meant);
    }
    if (found->second.necessary && necessary == nullptr) necessary = result;
  }
  said.possible = said.outcomes;
  if (s_.reported) said.outcomes = {s_.status};
  if (meant_plain.size() == 1) said.meant = meant_plain;
  if (proven) return said;
  // Why it cannot be told: the readings that break it for every moment
  // and one that does not break it differ in whose a marker is, or in what
  // a writer did; or no reading breaks it for every moment.
  said.doubt = Doubt::kTiming;
  if (necessary != nullptr && free != nullptr) {
    if (necessary->owner != free->owner) {
      said.doubt = Doubt::kWhose;
    } else if (necessary->doubted != free->doubted) {
      said.doubt = Doubt::kHeld;
    } else if (necessary->nobody != free->nobody) {
      said.doubt = Doubt::kWaiting;
    }
  }
  return said;
}

std::string Verdict::Words(const Said& said, bool unseen) const {
  const Rule& rule = Rules()[At(said.sample.rule)];
  std::string text = rule.words(s_, moments_, said);
  if (unseen && rule.MayMend(s_)) {
    text += ", unless a marker came and went between two looks of the trace, unseen";
  }
  return text;
}

void Verdict::Findings(Judgement& judgement, const std::vector<const Result*>& readings) const {
  std::vector<std::pair<int, std::string>> rows;  // every key broken somewhere, by rule
  for (const Result* result : readings) {
    for (const auto& [key, in] : result->keys) {
      const std::pair<int, std::string> row{in.sample.rule, key};
      if (in.possible && std::find(rows.begin(), rows.end(), row) == rows.end()) {
        rows.push_back(row);
      }
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> keys;
  for (const auto& row : rows) keys.push_back(row.second);
  const bool kept = std::any_of(readings.begin(), readings.end(),
                                [](const Result* result) { return result->kept; });
  judgement.broken = !kept;
  judgement.kept = kept && keys.empty();
  bool told = false;
  for (const std::string& key : keys) {
    const bool everywhere = std::all_of(readings.begin(), readings.end(), [&](const Result* r) {
      const auto found = r->keys.find(key);
      return found != r->keys.end() && found->second.necessary;
    });
    const Said said = SaidOf(key, readings, !kept && everywhere);
    const bool proven = said.proven && !s_.lost && !Rules()[At(said.sample.rule)].MayMend(s_) &&
                        Unassumed(readings);
    if (!kept && !said.proven) continue;  // told by the line that names each way
    judgement.findings.push_back(Finding{key, Words(said), proven});
    told = told || said.proven;
  }
  if (!kept && !told) EachWay(judgement, readings);
}

// Every reading breaks a rule, but which differs: one line names each way,
// a rule once, in the words of the reading that breaks the fewest.
void Verdict::EachWay(Judgement& judgement, const std::vector<const Result*>& readings) const {
  std::map<int, const Result*> by_rule;  // the first rule each reading breaks for every moment
  std::map<int, std::string> keys;
  for (const Result* result : readings) {
    if (result->necessary.empty()) continue;
    const std::string& key = result->necessary.front();
    const int rule = result->keys.at(key).sample.rule;
    const auto found = by_rule.find(rule);
    if (found == by_rule.end() || result->necessary.size() < found->second->necessary.size()) {
      by_rule[rule] = result;
      keys[rule] = key;
    }
  }
  if (by_rule.empty()) return;
  std::vector<std::string> ways;
  bool mendable = false;
  for (const auto& [rule, result] : by_rule) {
    ways.push_back(Words(SaidOf(keys[rule], {result}, true), false));
    mendable = mendable || Rules()[At(rule)].MayMend(s_);
  }
  std::string text = ways.size() == 1 ? ways.front() : "either " + ways.front();
  for (std::size_t i = 1; i < ways.size(); ++i) text += ", or " + ways[i];
  if (!s_.told && mendable) {
    text += ", unless a marker came and went between two looks of the trace, unseen";
  }
  judgement.findings.push_back(
      Finding{"either", text, !s_.lost && (s_.told || !mendable) && Unassumed(readings)});
}

// What varnel reported against what the trace predicted; empty where it
// fits.
std::string Verdict::Mismatch() const {
  if (!s_.reported || std::any_of(results_.begin(), results_.end(),
                                  [&](const Result& r) { return r.outcome == s_.status; })) {
    return std::string();
  }
  std::set<int> predicted;
  for (const Result& result : results_) predicted.insert(result.outcome);
  return "varnel reported " + std::to_string(s_.status) +
         (predicted.empty() ? " where no run of varnel fits what the trace saw"
                            : " where the trace predicted " + Either(predicted)) +
         ": varnel was held up longer than a busy machine holds a process (" +
         SecondsOf(s_.envelope.start_max) + " s to its first poll, pauses of up to " +
         SecondsOf(s_.envelope.pause_max) +
         " s), by a machine busier than that, a reader of its output that does not read or a "
         "debugger" +
         Unseen();
}

// ", or a marker came and went ...": what looks alone leave open.
std::string Verdict::Unseen() const {
  return s_.told ? "" : ", or a marker came and went between two looks of the trace, unseen";
}

// Whether the readings judged need no other program's removal that a
// varnel slower than the bounds the trace reads it by, still cleaning up,
// may have made instead: such a reading proves nothing.
bool Verdict::Unassumed(const std::vector<const Result*>& readings) {
  return std::none_of(readings.begin(), readings.end(),
                      [](const Result* result) { return result->slow_may_explain; });
}

// What every reading takes another program to have done.
void Verdict::Others(Judgement& judgement, const std::vector<const Result*>& readings) const {
  if (readings.empty()) return;
  for (const int other : readings.front()->others) {
    const bool everywhere = std::all_of(readings.begin(), readings.end(), [&](const Result* r) {
      return std::find(r->others.begin(), r->others.end(), other) != r->others.end();
    });
    if (!everywhere) continue;
    const Span when = moments_.Of(other);
    judgement.notes.push_back(MarkerName(s_.history.facts[At(other)].index) +
                              " was removed by a program other than varnel, " +
                              SecondsBetween(when.least, when.most) + " s after the trace began");
  }
}

Judgement Verdict::Run() {
  Judgement judgement;
  EachReplay(s_.history, s_.envelope, s_.bounds, [this](Leaf& leaf) { Visit(leaf); });
  const std::vector<const Result*> readings = Kept();
  judgement.mismatch = Mismatch();
  if (readings.empty() && !s_.stopped && !s_.reported) {
    judgement.findings.push_back(Finding{
        "fit",
        "no run of varnel fits what the trace saw: varnel was held up longer than a busy machine "
        "holds a process" +
            Unseen(),
        false});
  }
  if (!readings.empty()) Findings(judgement, readings);
  Others(judgement, readings);
  Summary(judgement, readings);
  return judgement;
}

// What varnel reports, for the run's line.
void Verdict::Summary(Judgement& judgement, const std::vector<const Result*>& readings) const {
  // What the trace predicts: every outcome of the readings that assume
  // nothing nothing points to, whatever varnel reported.
  std::size_t least = ~std::size_t{0};
  for (const Result& result : results_) least = std::min(least, result.assumed);
  for (const Result& result : results_) {
    if (result.outcome >= 0 && result.assumed == least) judgement.outcomes.insert(result.outcome);
  }
  const std::set<int>& shown = judgement.outcomes;
  const std::string verb = s_.stopped ? "would report " : "reports ";
  std::string text;
  int outcome = -1;
  if (s_.reported) {
    outcome = s_.status;
    text = "varnel reported " + OutcomeWords(outcome);
  } else if (s_.child && s_.varnel_ended >= 0) {
    text = "varnel ended with status " + std::to_string(s_.status) + ", not an outcome";
  } else if (shown.size() == 1) {
    outcome = *shown.begin();
    text = "varnel " + verb + OutcomeWords(outcome);
  } else if (shown.size() > 1) {
    bool poll = false;
    for (const Finding& finding : judgement.findings) {
      poll = poll || (finding.proven && finding.key.rfind("outcome-late", 0) == 0);
    }
    text = "varnel " + verb + Either(shown) +
           (poll ? ", depending on when it polls" : ", the trace cannot tell which");
  } else {
    text = s_.stopped ? "varnel has not taken an outcome yet" : "varnel's outcome cannot be told";
  }
  text += Beaten(outcome, readings) + Text(outcome);
  // A varnel started long before the sending, that gave up just as its
  // start marker came, fits too, though nothing points to one.
  const bool gave_up = std::any_of(results_.begin(), results_.end(), [&](const Result& r) {
    return r.outcome == kOutcomeNeverStarted && r.assumed > least;
  });
  if (!s_.reported && gave_up && shown.count(kOutcomeNeverStarted) == 0) {
    text +=
        ", unless it had been started 20 seconds before and gave up waiting for the start "
        "marker just as it came (10)";
  }
  if (s_.reported && shown.size() == 1 && *shown.begin() == s_.status) {
    text += " (as the trace predicted)";
  }
  if (!s_.reported && shown.size() == 1 && !s_.told) text += ", as far as looks at the folder show";
  judgement.summary = text;
}

// " (E2.$$$ wins over E3.$$$ and E4.$$$)": the other outcome markers there
// for certain when varnel took the outcome, in every way it can have run.
std::string Verdict::Beaten(int outcome, const std::vector<const Result*>& readings) {
  unsigned there = ~0U;
  bool any = false;
  for (const Result* result : readings) {
    if (result->outcome != outcome) continue;
    there &= result->passed;
    any = true;
  }
  std::vector<int> beaten;
  for (int index = outcome + 1; any && index <= kLastOutcomeMarker; ++index) {
    if ((there & (1U << static_cast<unsigned>(index))) != 0) beaten.push_back(index);
  }
  if (beaten.empty()) return std::string();
  return " (" + MarkerName(outcome) + " wins over " + Names(beaten) + ")";
}

// "; E3.$$$ holds 8 bytes of text to echo": the text of a detail outcome.
std::string Verdict::Text(int outcome) const {
  if (!IsDetailMarker(outcome)) return std::string();
  const bool released = s_.released[At(outcome)] >= 0;
  const Access access = released ? Access::kReadable : s_.access[At(outcome)];
  const std::uint64_t size = s_.size[At(outcome)];
  return "; " + MarkerName(outcome) +
         (access == Access::kHeld || access == Access::kDenied ? " cannot be opened: no text"
          : size == kSizeUnknown ? " holds text, of a size no look saw,"
          : size == 0            ? " is empty: no text"
                                 : " holds " + Bytes(size) + " of text") +
         " to echo";
}

}  // namespace

Judgement Judge(const Sending& sending) {
  Verdict verdict(sending);
  return verdict.Run();
}

}  // namespace varnel::trace
