#include "trace/rules.h"

#include <algorithm>
#include <utility>

#include "markers/markers.h"
#include "monitor/run.h"
#include "trace/words.h"

namespace varnel::trace {

namespace {

// The rows of the table, by the order of Rules().
enum Row {
  kRowKind,
  kRowNoStart,
  kRowStartLate,
  kRowOutcomeLate,
  kRowTextLate,
  kRowTextUnseen,
  kRowTextHeld,
  kRowRestart,
  kRowEarly,
  kRowAbandoned,
  kRowOutlives,
  kRowLeftover,
  kRowMeant,
};

// How a marker outlives the run (Break::fact of kOutlives breaks).
constexpr int kMadeAfter = 0;
constexpr int kNotDeleted = 1;
constexpr int kStillHeld = 2;

std::size_t At(int n) { return static_cast<std::size_t>(n); }

const Mark& MarkOf(const Sending& s, int mark) { return s.marks[At(mark)]; }
const Fact& FactOf(const Sending& s, int fact) { return s.history.facts[At(fact)]; }
Entry::Kind KindOf(const Sending& s, int mark) { return FactOf(s, MarkOf(s, mark).fact).kind; }
bool Present(Entry::Kind kind) { return kind == Entry::Kind::kFile || kind == Entry::Kind::kOther; }
int IndexOf(const Sending& s, int mark) { return MarkOf(s, mark).index; }

// This sending's marks that varnel takes for markers.
std::vector<int> MyMarks(const Reading& r) {
  std::vector<int> mine;
  for (std::size_t m = 0; m < r.sending->marks.size(); ++m) {
    if (r.Mine(static_cast<int>(m)) && Present(KindOf(*r.sending, static_cast<int>(m)))) {
      mine.push_back(static_cast<int>(m));
    }
  }
  return mine;
}

Break Always(int rule, std::vector<int> marks, int how = 0) {
  Break b;
  b.rule = rule;
  b.marks = std::move(marks);
  b.how = how;
  return b;
}

// Broken where every difference of `when` holds, turning on `fact`.
Break When(int rule, std::vector<int> marks, int fact, std::vector<Difference> when) {
  Break b = Always(rule, std::move(marks));
  b.fact = fact;
  b.always = false;
  b.when = std::move(when);
  return b;
}

std::vector<Difference> After(Leaf& leaf, int later_fact, Constraints::Var earlier) {
  return {Difference{leaf.Fact(later_fact), earlier, 1}};
}

// After the moment varnel can first see this sending's finish marker: once
// both it and the start marker are there (varnel looks for the finish
// marker only once it has found the start marker).
std::vector<Difference> AfterBoth(const Reading& r, int later_fact) {
  const Sending& s = *r.sending;
  std::vector<Difference> when = After(*r.leaf, later_fact, r.leaf->Fact(MarkOf(s, r.finish).fact));
  if (r.start >= 0)
    when.push_back(Difference{r.leaf->Fact(later_fact), r.leaf->Fact(MarkOf(s, r.start).fact), 1});
  return when;
}

// A mark made after varnel's clean-up tested its name: told as one that
// outlives the run.
bool MadeAfterCleanup(const Reading& r, int m) {
  const Mark& mark = MarkOf(*r.sending, m);
  const int found = r.leaf->replay().found[At(mark.index)];
  return found != -2 && found < mark.state;
}

// ---- The checks ----

// Each marker is a regular file of its name: varnel never takes a directory
// for a marker, nor deletes it.
void CheckKind(const Reading& r, std::vector<Break>& breaks) {
  const Sending& s = *r.sending;
  for (std::size_t m = 0; m < s.marks.size(); ++m) {
    const Entry::Kind kind = KindOf(s, static_cast<int>(m));
    if (kind == Entry::Kind::kFile || (r.owner[m] & (kThis | kEarlier)) == 0) continue;
    breaks.push_back(Always(kRowKind, {static_cast<int>(m)}));
  }
}

// A sending that makes markers makes its start marker.
void CheckNoStart(const Reading& r, std::vector<Break>& breaks) {
  if (!r.sending->stopped && r.meant == kNoStart) breaks.push_back(Always(kRowNoStart, {}));
}

// The start marker comes within varnel's start wait.
void CheckStartLate(const Reading& r, std::vector<Break>& breaks) {
  if (r.start < 0 || r.leaf->replay().outcome != kOutcomeNeverStarted) return;
  const int fact = MarkOf(*r.sending, r.start).fact;
  breaks.push_back(When(kRowStartLate, {r.start}, fact, After(*r.leaf, fact, r.leaf->Decided())));
}

// An outcome marker is made before the finish marker: before varnel can
// see the finish marker, once it and the start marker are there. One that
// a lower outcome marker of the sending, made in time, beats never counts:
// it breaks the rule only where every lower one is late too.
void CheckOutcomeLate(const Reading& r, std::vector<Break>& breaks) {
  if (r.finish < 0) return;
  const Sending& s = *r.sending;
  for (const int m : MyMarks(r)) {
    const int index = IndexOf(s, m);
    if (index < kFirstOutcomeMarker || index > kLastOutcomeMarker || MadeAfterCleanup(r, m)) {
      continue;
    }
    const int fact = MarkOf(s, m).fact;
    Break b = When(kRowOutcomeLate, {m, r.finish}, fact, AfterBoth(r, fact));
    // What varnel reports where it polls before the marker is made.
    b.how = OutcomeOf([&](int other) {
      if (other == index) return false;
      const std::vector<int> mine = MyMarks(r);
      return std::any_of(mine.begin(), mine.end(), [&](int o) { return IndexOf(s, o) == other; });
    });
    for (const int lower : MyMarks(r)) {
      const int other = IndexOf(s, lower);
      if (other < kFirstOutcomeMarker || other >= index) continue;
      const std::vector<Difference> late = AfterBoth(r, MarkOf(s, lower).fact);
      b.when.insert(b.when.end(), late.begin(), late.end());
    }
    breaks.push_back(b);
  }
}

// The whole text of the detail marker varnel echoes is written before the
// finish marker: before varnel can read it, once both the start and finish
// markers are there. The text of an outcome marker that another beats is
// never read.
void CheckTextLate(const Reading& r, std::vector<Break>& breaks) {
  if (r.finish < 0) return;
  const Sending& s = *r.sending;
  for (const int m : MyMarks(r)) {
    const int index = IndexOf(s, m);
    if (!IsDetailMarker(index) || r.leaf->replay().outcome != index || MadeAfterCleanup(r, m)) {
      continue;
    }
    for (const int write : MarkOf(s, m).writes) {
      breaks.push_back(When(kRowTextLate, {m, r.finish}, write, AfterBoth(r, write)));
    }
  }
}

// The text varnel echoes, whose writer still held it when varnel deleted
// it: what it wrote after then, no one saw.
void CheckTextUnseen(const Reading& r, std::vector<Break>& breaks) {
  const Sending& s = *r.sending;
  for (const int m : MyMarks(r)) {
    const int index = IndexOf(s, m);
    if (IsDetailMarker(index) && r.leaf->replay().outcome == index && MarkOf(s, m).held &&
        r.doubted[At(m)]) {
      breaks.push_back(Always(kRowTextUnseen, {m}));
    }
  }
}

// The text varnel echoes can be opened for reading when varnel reads it:
// before a look found it readable again, if one did.
void CheckTextHeld(const Reading& r, std::vector<Break>& breaks) {
  const Sending& s = *r.sending;
  for (const int m : MyMarks(r)) {
    const int index = IndexOf(s, m);
    const Access access = s.access[At(index)];
    if (!IsDetailMarker(index) || r.leaf->replay().outcome != index ||
        (access != Access::kHeld && access != Access::kDenied)) {
      continue;
    }
    const Moment released = s.released[At(index)];
    if (released < 0) {
      breaks.push_back(Always(kRowTextHeld, {m}));
    } else {
      breaks.push_back(When(kRowTextHeld, {m}, -1,
                            {Difference{Constraints::kZero, r.leaf->Decided(), 1 - released}}));
    }
  }
}

// The program that made a marker writing it right after: no other change
// told between, and no close.
bool Finishing(const Sending& s, int made, int write) {
  if (FactOf(s, write).replaced || FactOf(s, write).told < 0) return false;
  for (int fact = made + 1; fact < write; ++fact) {
    const Fact& f = FactOf(s, fact);
    if (f.told >= 0 && (f.index != FactOf(s, made).index || f.what == Fact::What::kClosed)) {
      return false;
    }
  }
  return true;
}

// Once its start and finish markers are there the sending is complete: the
// start marker is not written anew (a write of it then is the next
// sending's, whose start marker the clean-up deletes), unless by the
// program that made it, finishing it.
void CheckRestart(const Reading& r, std::vector<Break>& breaks) {
  if (r.finish < 0) return;
  const Sending& s = *r.sending;
  const int finish = MarkOf(s, r.finish).fact;
  for (const int m : MyMarks(r)) {
    const Mark& mark = MarkOf(s, m);
    if (mark.index != kStartMarker) continue;
    for (const int write : mark.writes) {
      if (Finishing(s, mark.fact, write)) continue;
      breaks.push_back(
          When(kRowRestart, {m, r.finish}, write, After(*r.leaf, write, r.leaf->Fact(finish))));
    }
  }
}

// One sending at a time: the next begins after this one's clean-up, which
// would delete its markers.
void CheckEarly(const Reading& r, std::vector<Break>& breaks) {
  const Sending& s = *r.sending;
  const Replay& replay = r.leaf->replay();
  if (replay.cut || s.stopped) return;
  for (std::size_t m = 0; m < s.marks.size(); ++m) {
    const Mark& mark = s.marks[m];
    const int found = replay.found[At(mark.index)];
    if (r.owner[m] == kNext && found != -2 && found >= mark.state &&
        Present(KindOf(s, static_cast<int>(m)))) {
      breaks.push_back(Always(kRowEarly, {static_cast<int>(m)}));
    }
  }
}

// A sending's markers are cleaned up by its varnel: left alone, the next run
// takes them as its own.
void CheckAbandoned(const Reading& r, std::vector<Break>& breaks) {
  const bool left = r.sending->abandoned || (r.sending->idle && r.nobody);
  if (left && !MyMarks(r).empty()) breaks.push_back(Always(kRowAbandoned, MyMarks(r)));
}

// No marker of a sending outlives varnel's clean-up: the next run would take
// it as its own.
void CheckOutlives(const Reading& r, std::vector<Break>& breaks) {
  const Sending& s = *r.sending;
  const Replay& replay = r.leaf->replay();
  if (s.stopped || replay.cut) return;
  for (const int m : MyMarks(r)) {
    const Mark& mark = MarkOf(s, m);
    const int found = replay.found[At(mark.index)];
    const bool held =
        std::find(s.still_held.begin(), s.still_held.end(), mark.index) != s.still_held.end();
    if (found != -2 && found < mark.state) {
      breaks.push_back(Always(kRowOutlives, {m}, kMadeAfter));
    } else if (found == mark.state && replay.deleted[At(mark.index)] < 0) {
      breaks.push_back(Always(kRowOutlives, {m}, kNotDeleted));
    } else if (found == mark.state && held) {
      breaks.push_back(Always(kRowOutlives, {m}, kStillHeld));
    }
  }
}

// The write with which this sending made marker `m` of an earlier run its
// own, -1 for none.
int TakenOverAt(const Reading& r, int m) {
  const Sending& s = *r.sending;
  for (std::size_t o = 0; o < s.marks.size(); ++o) {
    const std::vector<int>& writes = MarkOf(s, m).writes;
    if (r.Mine(static_cast<int>(o)) && s.marks[o].index == IndexOf(s, m) &&
        std::find(writes.begin(), writes.end(), s.marks[o].fact) != writes.end()) {
      return s.marks[o].fact;
    }
  }
  return -1;
}

// No marker of an earlier sending is met by varnel: it takes it as this
// sending's. One this sending made anew is met where varnel tested it
// first: the start marker from its first poll, the others once it decided.
void CheckLeftover(const Reading& r, std::vector<Break>& breaks) {
  const Sending& s = *r.sending;
  std::vector<int> left;
  for (std::size_t m = 0; m < s.marks.size(); ++m) {
    const int mark = static_cast<int>(m);
    if (r.owner[m] != kEarlier || !Present(KindOf(s, mark))) continue;
    const int over = TakenOverAt(r, mark);
    if (over < 0) {
      left.push_back(mark);
      continue;
    }
    const Constraints::Var met =
        IndexOf(s, mark) == kStartMarker ? r.leaf->First() : r.leaf->Decided();
    breaks.push_back(When(kRowLeftover, {mark}, over, After(*r.leaf, over, met)));
  }
  if (!left.empty()) breaks.push_back(Always(kRowLeftover, left));
}

// What varnel reports is what the sending meant: where no other rule is
// broken and it is not, something the trace does not know of happened.
void CheckMeant(const Reading& r, std::vector<Break>& breaks) {
  const Replay& replay = r.leaf->replay();
  if (!r.sending->stopped && !replay.cut && replay.outcome != r.meant) {
    breaks.push_back(Always(kRowMeant, {}));
  }
}

// ---- Their words ----

std::string Verb(const Said& said) { return said.reported ? "reported " : "reports "; }

std::string Stays(int index) {
  return index == kFinishMarker ? "left there, the next run of varnel takes the outcome at once"
                                : "left there, the next run of varnel takes it as its own";
}

const char* Role(int index) {
  if (index == kStartMarker) return "the start marker";
  if (index == kFinishMarker) return "the finish marker";
  return "an outcome marker";
}

// How long after fact `from` fact `to` came, in seconds, never below 0.
// A fact there before the trace began has no upper bound worth telling.
std::string SecondsAfter(const Moments& moments, int from, int to) {
  const Span gap = moments.Between(from, to);
  const Moment least = std::max<Moment>(gap.least, 0);
  if (gap.most - least > -kBeforeTrace / 2) return "at least " + SecondsBetween(least, least);
  return SecondsBetween(least, std::max<Moment>(gap.most, 0));
}

// Why the trace cannot tell whose marks are: where they came from.
std::string Whence(const Sending& s, const std::vector<int>& marks) {
  const bool one = marks.size() == 1;
  bool begun = true;
  for (const int m : marks) begun = begun && MarkOf(s, m).begun;
  return std::string(one ? "which was " : "which were ") +
         (begun ? "here when the trace began"
                : "made after the last run's clean-up and before this sending's start marker");
}

// " (looks alone ...)": what would have told an order the trace missed.
std::string Timing(const Sending& s) {
  return s.told ? ": the changes came too close together for the trace to tell their order"
                : ": the changes came between the same two looks, in an order looks alone "
                  "cannot see";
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

std::string KindWords(const Sending& s, const Moments& /*moments*/, const Said& said) {
  const int index = IndexOf(s, said.sample.marks.front());
  std::string text =
      KindOf(s, said.sample.marks.front()) == Entry::Kind::kDirectory
          ? MarkerName(index) + " is a directory: varnel never takes it for " + Role(index) +
                ", and never deletes it"
          : MarkerName(index) +
                " is not a regular file: varnel takes it for a marker and deletes it, and "
                "opens it to echo its text if it is the outcome";
  if (said.doubt == Doubt::kWhose) {
    text +=
        "; made after varnel's clean-up began, with no run under way: "
        "whether this sending or the next made it, the trace cannot tell";
  }
  return text;
}

std::string NoStartWords(const Sending& /*s*/, const Moments& /*moments*/, const Said& said) {
  const std::string text = "the sender made no start marker " + MarkerName(kStartMarker);
  if (said.outcomes.size() == 1) {
    return "varnel " + Verb(said) + std::to_string(*said.outcomes.begin()) + ", " + text;
  }
  return text;
}

std::string StartLateWords(const Sending& s, const Moments& moments, const Said& said) {
  const int fact = MarkOf(s, said.sample.marks.front()).fact;
  const Span made = moments.Of(fact);
  std::string when;
  if (s.child && s.varnel_started >= 0) {
    when = " " + SecondsBetween(made.least - s.varnel_started, made.most - s.varnel_started) +
           " s after varnel started, after";
  } else {
    when = " after";
  }
  return MarkerName(kStartMarker) + " appeared" + when +
         " varnel had given up waiting for it at the end of its 20-second start wait: varnel " +
         Verb(said) + "10, sending never started";
}

// "whether varnel reports 1 depended on the moment of its poll (0 or 1;
// E1.$$$ appeared 0.050 s after the finish marker E6.$$$): it reported 0".
std::string OutcomeLateWords(const Sending& s, const Moments& moments, const Said& said) {
  const int mark = said.sample.marks[0];
  const int finish = MarkOf(s, said.sample.marks[1]).fact;
  const int index = IndexOf(s, mark);
  const int made = MarkOf(s, mark).fact;
  std::string late = MarkerName(index) + " appeared " + SecondsAfter(moments, finish, made) +
                     " s after the finish marker " + MarkerName(kFinishMarker);
  const bool unseen = FactOf(s, made).lo == kBeforeTrace && FactOf(s, finish).lo == kBeforeTrace;
  if (unseen) {
    late = MarkerName(index) + " and the finish marker " + MarkerName(kFinishMarker) +
           " were here when the trace began, made in an order it did not see";
  }
  const int without = said.sample.how;
  const int with = without == 0 ? index : std::min(without, index);
  std::set<int> either = said.possible;
  either.insert(without);
  either.insert(with);
  if (either.size() == 1) {
    return late + ": what varnel reports does not turn on it, " + MarkerName(without) + " wins" +
           (said.doubt == Doubt::kTiming ? Timing(s) : std::string());
  }
  std::string text = either.size() == 2 && either.count(0) != 0
                         ? "whether varnel reports " + std::to_string(*either.rbegin())
                         : std::string("what varnel reports");
  text += std::string(said.proven ? " depended" : " may have depended") +
          " on the moment of its poll (" + Either(either) + "; " + late + ")";
  if (said.reported) text += ", and it reported " + std::to_string(said.status);
  if (unseen) return text + "; a trace started before the sender sees their order";
  if (said.doubt == Doubt::kTiming) text += Timing(s);
  return text;
}

// The sizes of a text around its writes after the finish marker.
std::string Sizes(const Sending& s, const Moments& moments, int mark, int finish, int write) {
  const Mark& m = MarkOf(s, mark);
  std::uint64_t before = FactOf(s, m.fact).size;
  for (const int w : m.writes) {
    if (w >= write) break;
    before = FactOf(s, w).size;
  }
  const std::uint64_t after = FactOf(s, m.writes.back()).size;
  const std::string later = SecondsAfter(moments, finish, write) + " s later";
  // A size a look saw only after the write tells nothing of the one before.
  if (before == kSizeUnknown || after == kSizeUnknown || before == after) {
    return " (written " + later + ")";
  }
  return " (" + Bytes(before) + " at the finish, " + Bytes(after) + " " + later + ")";
}

std::string TextLateWords(const Sending& s, const Moments& moments, const Said& said) {
  const int mark = said.sample.marks[0];
  const int finish = MarkOf(s, said.sample.marks[1]).fact;
  const std::string name = MarkerName(IndexOf(s, mark));
  const std::string sizes = Sizes(s, moments, mark, finish, said.sample.fact);
  std::string text = "what varnel echoes of " + name +
                     (said.proven ? " depended" : " may have depended") +
                     " on the moment of its poll: the text changed after the finish marker " +
                     MarkerName(kFinishMarker) + sizes;
  if (said.doubt == Doubt::kTiming) {
    text += "; the change came too close to the finish marker for the trace to tell";
  }
  return text;
}

std::string TextUnseenWords(const Sending& s, const Moments& /*moments*/, const Said& said) {
  const std::string name = MarkerName(IndexOf(s, said.sample.marks.front()));
  return name +
         " was still held open, by its writer or another program, when varnel deleted it: "
         "whatever its writer wrote after varnel read it, no one saw (a sender that closes " +
         name + " before it makes the finish marker " + MarkerName(kFinishMarker) +
         " leaves no doubt)";
}

std::string TextHeldWords(const Sending& s, const Moments& /*moments*/, const Said& said) {
  const int index = IndexOf(s, said.sample.marks.front());
  const Access access = s.access[At(index)];
  return MarkerName(index) +
         (access == Access::kHeld ? " was held open without read sharing"
                                  : " could not be opened for reading") +
         " after the finish marker " + MarkerName(kFinishMarker) +
         ": varnel echoes none of its text" +
         (access == Access::kHeld ? " and may not delete it" : "") +
         (said.doubt == Doubt::kTiming
              ? ", unless varnel read it only once it could be opened again: the trace cannot "
                "tell which came first"
              : "");
}

std::string RestartWords(const Sending& s, const Moments& moments, const Said& said) {
  const int finish = MarkOf(s, said.sample.marks[1]).fact;
  const std::string after = SecondsAfter(moments, finish, said.sample.fact) +
                            " s after the finish marker " + MarkerName(kFinishMarker);
  return MarkerName(kStartMarker) + " was written anew " + after +
         ", before varnel's clean-up: the clean-up deletes it, and the sending it began loses "
         "its start marker" +
         (said.doubt == Doubt::kTiming ? Timing(s) : std::string());
}

// Whether the file of `mark` was removed later, as the trace saw.
bool Gone(const Sending& s, int mark) {
  const Mark& m = MarkOf(s, mark);
  for (std::size_t f = At(m.state) + 1; f < s.history.facts.size(); ++f) {
    const Fact& fact = s.history.facts[f];
    if (fact.index == m.index && fact.what != Fact::What::kWritten &&
        fact.what != Fact::What::kClosed) {
      return fact.what == Fact::What::kRemoved;
    }
  }
  return false;
}

std::string OutlivesWords(const Sending& s, const Moments& moments, const Said& said) {
  const int mark = said.sample.marks.front();
  const int index = IndexOf(s, mark);
  const std::string name = MarkerName(index);
  if (said.sample.how == kNotDeleted) {
    return s.child && !Gone(s, mark)
               ? name + " is still here after varnel ended: its clean-up did not delete it; " +
                     Stays(index)
               : name + " was not deleted by varnel's clean-up: " + Stays(index);
  }
  if (said.sample.how == kStillHeld) {
    return name +
           " is still held open by a process after varnel deleted it: the sender cannot make it "
           "anew until that process closes it, and the next run of varnel may find it";
  }
  // The trace learns of varnel's end a moment after it: how long before
  // then it ended, it cannot say.
  const Span made = moments.Of(MarkOf(s, mark).fact);
  const Moment since = s.child ? s.varnel_ended : s.ended;
  const Moment least = std::max<Moment>(made.least - since, 0);
  std::string text = name + " appeared " +
                     SecondsBetween(least, std::max<Moment>(made.most - since, 0)) +
                     " s after varnel's clean-up began";
  if (s.child) {
    text = made.least < since ? name + " appeared after varnel's clean-up looked for it"
                              : name + " appeared at least " + SecondsBetween(least, least) +
                                    " s after varnel ended";
  }
  if (said.doubt == Doubt::kWhose) {
    return text + ", with no run under way: whether this sending made it too late (" +
           Stays(index) + ") or the next sending made it first, the trace cannot tell";
  }
  if (!s.child && said.proven) text += ", and no sending began after it";
  return text + ": " + Stays(index);
}

std::string EarlyWords(const Sending& s, const Moments& /*moments*/, const Said& said) {
  const int index = IndexOf(s, said.sample.marks.front());
  return MarkerName(index) +
         " was made anew before varnel's clean-up, as the next sending begins: the clean-up "
         "deletes it, and the sending it began loses " +
         (index == kStartMarker ? std::string("its start marker") : "it");
}

std::string AbandonedWords(const Sending& s, const Moments& /*moments*/, const Said& said) {
  const bool one = said.sample.marks.size() == 1;
  if (said.doubt == Doubt::kWaiting) {
    return MarkNames(s, said.sample.marks) + (one ? " has" : " have") + " stood " +
           SecondsOf(s.ended - s.began) +
           " s with no finish marker and no clean-up: a varnel watching the sending waits on; "
           "if none does, the next run of varnel takes " +
           (one ? "it" : "them") + " as its own";
  }
  return MarkNames(s, said.sample.marks) + (one ? " was" : " were") +
         " left with no varnel to clean " + (one ? "it" : "them") +
         " up: the next run of varnel takes " + (one ? "it" : "them") + " as its own";
}

std::string LeftoverWords(const Sending& s, const Moments& /*moments*/, const Said& said) {
  const std::vector<int>& marks = said.sample.marks;
  const bool one = marks.size() == 1;
  const std::string names = MarkNames(s, marks);
  const bool differs = !said.outcomes.empty() && !said.meant.empty() && said.outcomes != said.meant;
  const std::string reported =
      said.outcomes.size() == 1 ? std::to_string(*said.outcomes.begin()) : Either(said.outcomes);
  if (said.doubt == Doubt::kWhose && !differs) {
    return names + ", " + Whence(s, marks) + ", may have been left by an earlier run: whose " +
           (one ? "it is" : "they are") +
           ", the trace cannot tell; what varnel reports does not turn on it";
  }
  if (said.doubt == Doubt::kWhose) {
    const std::string them = one ? "it" : "them";
    std::string text = "varnel " + Verb(said) + reported + " going by " + names + ", " +
                       Whence(s, marks) + ": if an earlier run left " + them + ", ";
    text += said.meant.size() == 1 ? MeantWords(*said.meant.begin()) : "the sending meant another";
    text += "; if this sending made " + them + ", " + reported + " is what it meant";
    return text;
  }
  bool begun = true;
  for (const int m : marks) begun = begun && MarkOf(s, m).begun;
  std::string text = names + (one ? " was" : " were") + " left by an earlier run" +
                     (begun && !differs ? " (here when the trace began)" : "");
  if (differs) {
    text =
        "varnel " + Verb(said) + reported + ", " +
        (said.meant.size() == 1 ? MeantWords(*said.meant.begin()) : "not what the sender meant") +
        ": " + text;
  }
  if (said.doubt == Doubt::kTiming) {
    text += (one ? ", unless varnel looked for it" : ", unless varnel looked for them") +
            std::string(
                " only after this sending made it anew: the trace cannot tell which came "
                "first");
  }
  return text;
}

std::string MeantWordsOf(const Sending& /*s*/, const Moments& /*moments*/, const Said& said) {
  const std::string reported =
      said.outcomes.size() == 1 ? std::to_string(*said.outcomes.begin()) : Either(said.outcomes);
  return "varnel " + Verb(said) + reported + ", " +
         (said.meant.size() == 1 ? MeantWords(*said.meant.begin())
                                 : std::string("not what the sender meant"));
}

}  // namespace

std::string Break::Key() const {
  std::string key = Rules()[At(rule)].key;
  for (const int mark : marks) key += "/" + std::to_string(mark);
  if (fact >= 0) key += "@" + std::to_string(fact);
  return key;
}

const std::vector<Rule>& Rules() {
  using Unseen = Rule::Unseen;
  static const std::vector<Rule> rules = {
      {"kind", Unseen::kCannotMend, CheckKind, KindWords},
      {"no-start", Unseen::kMayMend, CheckNoStart, NoStartWords},
      {"start-late", Unseen::kMayMendUnlessReported, CheckStartLate, StartLateWords},
      {"outcome-late", Unseen::kCannotMend, CheckOutcomeLate, OutcomeLateWords},
      {"text-late", Unseen::kCannotMend, CheckTextLate, TextLateWords},
      {"text-unseen", Unseen::kCannotMend, CheckTextUnseen, TextUnseenWords},
      {"text-held", Unseen::kCannotMend, CheckTextHeld, TextHeldWords},
      {"restart", Unseen::kCannotMend, CheckRestart, RestartWords},
      {"early", Unseen::kCannotMend, CheckEarly, EarlyWords},
      {"abandoned", Unseen::kCannotMend, CheckAbandoned, AbandonedWords},
      {"outlives", Unseen::kCannotMend, CheckOutlives, OutlivesWords},
      {"leftover", Unseen::kMayMend, CheckLeftover, LeftoverWords},
      {"meant", Unseen::kMayMend, CheckMeant, MeantWordsOf},
  };
  return rules;
}

void Reckon(Reading& r) {
  const Sending& s = *r.sending;
  std::array<bool, 7> made{};
  bool any = false;
  r.start = r.finish = -1;
  for (const int m : MyMarks(r)) {
    const int index = IndexOf(s, m);
    made[At(index)] = true;
    any = true;
    if (index == kStartMarker && r.start < 0) r.start = m;
    if (index == kFinishMarker && r.finish < 0) r.finish = m;
  }
  if (!any) {
    r.meant = kOutcomeNeverStarted;
  } else if (r.start < 0) {
    r.meant = kNoStart;
  } else if (r.finish < 0) {
    r.meant = kUnfinished;
  } else {
    r.meant = OutcomeOf([&](int index) { return made[At(index)]; });
  }
}

std::string MarkNames(const Sending& sending, const std::vector<int>& marks) {
  std::vector<int> indexes;
  for (const int mark : marks) indexes.push_back(MarkOf(sending, mark).index);
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  return Names(indexes);
}

}  // namespace varnel::trace
