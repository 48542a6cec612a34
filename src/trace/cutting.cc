// How a run of varnel and the sending it watched are cut out of the facts
// (Tracer::Cut), and how their verdict is told. The two forms of the trace
// differ here only: what bounds varnel's run, and whose the markers it met
// may be.
#include <algorithm>
#include <cstdlib>

#include "markers/markers.h"
#include "monitor/run.h"
#include "trace/sending.h"
#include "trace/tracer.h"
#include "trace/words.h"

namespace varnel::trace {

namespace {

constexpr std::int64_t kSameSendingMs = kSameSending / 1000;

std::size_t At(int n) { return static_cast<std::size_t>(n); }

bool IsOutcome(int status) {
  return status == kOutcomeNeverStarted || (status >= 0 && status <= kLastOutcomeMarker);
}

bool IsState(const Fact& fact) {
  return fact.what == Fact::What::kMade || fact.what == Fact::What::kRemoved;
}

}  // namespace

// Each evidence fact's number in `history`, -1 for those it left out.
std::vector<int> Tracer::Local(const History& history) const {
  std::vector<int> local(evidence_.facts().size(), -1);
  for (std::size_t i = 0; i < history.origin.size(); ++i) {
    local[At(history.origin[i])] = static_cast<int>(i);
  }
  return local;
}

Sending Tracer::Cut(const Run& run, Moment watched) const {
  Sending s;
  s.number = run.number;
  s.first_fact = run.first_fact;
  s.envelope = settings_.envelope;
  s.child = settings_.child;
  s.varnel_started = child_started_;
  s.varnel_ended = child_ended_;
  s.status = child_status_;
  s.reported = settings_.child && child_ended_ >= 0 && IsOutcome(child_status_);
  s.began = run.began;
  s.ended = run.ended;
  s.watched = watched;
  s.stopped = run.stopped;
  s.abandoned = run.abandoned;
  s.idle = run.stopped && !settings_.child && watched >= AbandonedAt(run);
  s.told = evidence_.told();
  s.lost = run.lost;
  s.next_begun = run.next_begun || (settings_.child && StartedAgain(run));
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (Remade(index, run.first_fact)) s.remade |= 1U << static_cast<unsigned>(index);
  }
  s.access = run.access;
  s.released = run.released;
  s.size = run.size;
  Bound(run, watched, s.bounds);
  s.history = HistorySince(evidence_, std::min(s.bounds.first_lo, run.from));
  const std::vector<int> local = Local(s.history);
  if (run.cleanup >= 0) s.bounds.deleted = local[At(run.cleanup)];
  for (const int fact : run.last_cleanup) {
    if (local[At(fact)] >= 0) s.bounds.after.push_back(local[At(fact)]);
  }
  for (const int fact : run.cleanup_seen) {
    if (local[At(fact)] >= 0) s.bounds.claimed.push_back(local[At(fact)]);
  }
  Stamped(s.history);
  Marks(run, local, s);
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (pending_delete_[At(index)]) s.still_held.push_back(index);
  }
  Sized(run, s);
  return s;
}

// The first removal of the run: its varnel's clean-up began. -1: none.
int Tracer::CleanupBegan(const Run& run) const {
  const std::vector<Fact>& facts = evidence_.facts();
  for (std::size_t f = At(std::max(run.first_fact, 0)); f < facts.size(); ++f) {
    if (facts[f].what == Fact::What::kRemoved) return static_cast<int>(f);
  }
  return -1;
}

// Whether a marker of a name the run had made was made again after its
// clean-up began: a next sending may have begun.
bool Tracer::RemadeAfterCleanup(const Run& run) const {
  const int began = CleanupBegan(run);
  return began >= 0 &&
         std::any_of(instances_.begin(), instances_.end(), [&](const Instance& instance) {
           return instance.run == run.number && instance.tag == Instance::Tag::kAgain &&
                  instance.fact > began;
         });
}

// Whether a start and a finish marker were made after the run's clean-up
// began: the next sending began.
bool Tracer::StartedAgain(const Run& run) const {
  const std::vector<Fact>& facts = evidence_.facts();
  const int began = CleanupBegan(run);
  bool start = false;
  bool finish = false;
  for (std::size_t f = At(began + 1); began >= 0 && f < facts.size(); ++f) {
    if (facts[f].what != Fact::What::kMade) continue;
    start = start || facts[f].index == kStartMarker;
    finish = finish || facts[f].index == kFinishMarker;
  }
  return start && finish;
}

// What bounds varnel's run: a trace that ran it knows when it started and
// ended; one on its own knows only that it started after the clean-up of
// the varnel before it (one at a time), or no longer before the trace than
// a varnel waits, and first polled before the clean-up it saw.
void Tracer::Bound(const Run& run, Moment watched, RunBounds& bounds) const {
  const Envelope& envelope = settings_.envelope;
  if (settings_.child) {
    bounds.first_lo = child_started_;
    bounds.first_hi = child_started_ + envelope.start_max;
    bounds.until = child_ended_ >= 0 ? child_ended_ : watched;
    bounds.ended = child_ended_ >= 0;
    bounds.open = run.stopped && child_ended_ < 0;
    return;
  }
  const Moment horizon = (kStartPolls + 2) * envelope.pause_max;
  bounds.first_lo = std::max(run.last_end, -horizon);
  bounds.first_hi = run.ended;
  // Its clean-up may go on after the removal that ended the run, as long
  // as the trace watched.
  bounds.until = watched;
  bounds.open = run.stopped || run.abandoned;
}

// The last-write times of the markers there when the trace began, against
// the folder's own clock as the files made since show it: each was made no
// later than its stamp says.
void Tracer::Stamped(History& history) const {
  std::int64_t least = 0;
  std::int64_t most = 0;
  if (!evidence_.FolderClock(least, most)) return;
  for (Fact& fact : history.facts) {
    if (fact.lo != kBeforeTrace || fact.stamp == 0) continue;
    const Moment by = fact.hi - (fact.age_ms + least) * 1000;
    fact.hi = std::max(fact.lo, std::min(fact.hi, by));
  }
}

void Tracer::Marks(const Run& run, const std::vector<int>& local, Sending& s) const {
  const std::vector<Fact>& facts = evidence_.facts();
  for (const Instance& instance : instances_) {
    const unsigned owners = OwnersIn(instance, run, s);
    const int here = local[At(instance.fact)];
    if (owners == 0 || here < 0 || facts[At(instance.fact)].lo > s.watched) continue;
    int end = -1;  // the name's next making or removal
    for (std::size_t f = At(instance.fact) + 1; f < facts.size() && end < 0; ++f) {
      if (facts[f].index == instance.index && IsState(facts[f])) end = static_cast<int>(f);
    }
    // Gone before this run began: an earlier run's, cleaned up.
    if (end >= 0 && end < run.first_fact) continue;
    Mark mark;
    mark.index = instance.index;
    mark.fact = here;
    mark.state = here;
    mark.owners = owners;
    mark.begun = instance.tag == Instance::Tag::kBegin;
    Writes(instance, end, local, s.watched, mark);
    mark.held = Held(instance, end);
    s.marks.push_back(mark);
    TakenOver(mark, s);
  }
}

// A marker that may be an earlier run's, written while this run went on:
// where it is the earlier run's, that write made this sending's marker of
// that name over it, or, where it grew, its earlier writer wrote on. A
// write that left it empty or shorter made it anew.
void Tracer::TakenOver(const Mark& mark, Sending& s) const {
  if ((mark.owners & kEarlier) == 0) return;
  std::uint64_t size = s.history.facts[At(mark.fact)].size;
  for (std::size_t w = 0; w < mark.writes.size(); ++w) {
    const std::uint64_t before = size;
    size = s.history.facts[At(mark.writes[w])].size;
    const int origin = s.history.origin[At(mark.writes[w])];
    if (origin < s.first_fact) continue;
    const bool anew =
        size == 0 || (size != kSizeUnknown && before != kSizeUnknown && size < before);
    Mark over;
    over.index = mark.index;
    over.fact = mark.writes[w];
    over.state = mark.state;
    over.writes.assign(mark.writes.begin() + static_cast<std::ptrdiff_t>(w) + 1, mark.writes.end());
    over.owners = anew ? kThis : kThis | kNone;
    over.held = mark.held;
    s.marks.push_back(over);
    return;
  }
}

// A mark's writes: those of its file, after its making and before its name
// changes again.
void Tracer::Writes(const Instance& instance, int end, const std::vector<int>& local,
                    Moment watched, Mark& mark) const {
  const std::vector<Fact>& facts = evidence_.facts();
  const std::size_t last = end >= 0 ? At(end) : facts.size();
  for (std::size_t f = At(instance.fact) + 1; f < last; ++f) {
    const Fact& fact = facts[f];
    if (fact.index == instance.index && fact.what == Fact::What::kWritten && fact.lo <= watched &&
        local[f] >= 0) {
      mark.writes.push_back(local[f]);
    }
  }
}

// Whether a text's writer may still have held it when it went: what the
// evidence says of its removal, where the notices were whole.
bool Tracer::Held(const Instance& instance, int end) const {
  return IsDetailMarker(instance.index) && evidence_.told() && end >= 0 &&
         evidence_.facts()[At(end)].held;
}

// Whose a marker may be to run `run`: this sending's where it was made in
// the run; an earlier sending's, or this one's, where it was made between
// a clean-up and the run (the last sending's, made too late, or this one's,
// made first); for a marker there when the trace began, an earlier run's
// only where its time stamp or the time the trace watched it points to an
// earlier run.
unsigned Tracer::OwnersIn(const Instance& instance, const Run& run, const Sending& s) const {
  if (instance.fact == run.next_start) return kThis | kNext;
  switch (instance.tag) {
    case Instance::Tag::kBegin: {
      if (run.number != 1) return kEarlier;
      if (settings_.fresh) return kThis;
      const Fact& fact = evidence_.facts()[At(instance.fact)];
      std::int64_t least = 0;
      std::int64_t most = 0;
      const bool clocked = evidence_.FolderClock(least, most);
      const bool old = fact.stamp != 0 && fact.age_ms + (clocked ? most : 0) >= kSameSendingMs;
      const bool watched = !settings_.child && s.bounds.first_hi >= kSameSending;
      return old || watched ? (kThis | kEarlier) : kThis;
    }
    case Instance::Tag::kAgain:
      if (instance.run == run.number) return kThis | kNext;
      return instance.run < run.number ? kEarlier : 0U;
    case Instance::Tag::kPending:
      // Made after the last run's clean-up: that run's, made late, unless
      // it had made one of that name already (each sending makes each
      // marker once), or this run's.
      if (instance.run == run.number)
        return MadeIn(instance.index, run.number - 1) && !Remade(instance.index, run.first_fact)
                   ? kThis
                   : kEarlier | kThis;
      if (instance.run == run.number + 1) return kThis | kNext;
      return instance.run < run.number ? kEarlier : 0U;
    default:
      // The start marker that began this run as the last was watched for
      // markers made late: that run's, unless it had made one already.
      if (instance.fact == run.first_fact && run.begun_in_watch &&
          (!MadeIn(instance.index, run.number - 1) || Remade(instance.index, run.first_fact))) {
        return kThis | kEarlier;
      }
      // Made after the clean-up of the trace's varnel began, once a marker
      // this sending made was made again: this sending's, late, or a next
      // sending's.
      if (settings_.child && instance.fact > CleanupBegan(run) && RemadeAfterCleanup(run)) {
        return kThis | kNext;
      }
      return instance.run == run.number ? kThis : instance.run < run.number ? kEarlier : 0U;
  }
}

// Whether a file at marker `index` was made anew in place from fact `from`
// on: written empty or shorter, with a new last-write time. Each sending
// makes each marker once; a marker made twice is no sending's to count on.
bool Tracer::Remade(int index, int from) const {
  const std::vector<Fact>& facts = evidence_.facts();
  std::uint64_t size = kSizeUnknown;
  std::int64_t stamp = 0;
  for (std::size_t f = 0; f < facts.size(); ++f) {
    const Fact& fact = facts[f];
    if (fact.index != index || fact.what == Fact::What::kClosed) continue;
    const bool shrank = fact.size == 0 || (size != kSizeUnknown && fact.size < size);
    if (fact.what == Fact::What::kWritten && static_cast<int>(f) >= from && shrank &&
        fact.stamp != 0 && stamp != 0 && fact.stamp != stamp) {
      return true;
    }
    size = fact.size;
    stamp = fact.stamp;
  }
  return false;
}

// Whether run `run` made a marker of name `index`, in its run.
bool Tracer::MadeIn(int index, int run) const {
  const auto found = names_made_.find(run);
  if (found != names_made_.end() && (found->second & (1U << static_cast<unsigned>(index))) != 0) {
    return true;
  }
  return std::any_of(instances_.begin(), instances_.end(), [&](const Instance& instance) {
    return instance.index == index && instance.run == run &&
           (instance.tag == Instance::Tag::kMade ||
            (instance.tag == Instance::Tag::kBegin && run == 1));
  });
}

// Each text's size when last seen; where writes are told late, one seen
// before the finish marker came may miss a write made before it.
void Tracer::Sized(const Run& run, Sending& s) const {
  if (!evidence_.watch().writes_late) return;
  Moment finish = -1;
  for (const Instance& instance : instances_) {
    if (instance.index == kFinishMarker && instance.run == run.number &&
        instance.tag == Instance::Tag::kMade) {
      finish = evidence_.facts()[At(instance.fact)].lo;
      break;
    }
  }
  for (const int index : {2, 3}) {
    if (finish >= 0 && run.sized[At(index)] < finish) s.size[At(index)] = kSizeUnknown;
  }
}

void Tracer::TellEnd(const Run& run, Moment now, const Judgement& judgement,
                     std::vector<Line>& lines) {
  const std::string name = "run " + std::to_string(run.number);
  const std::string after = SecondsOf(now - run.began) + " s";
  std::string head = name + " ended after " + after + ": " + judgement.summary;
  if (run.abandoned) {
    head = name + " left alone " + after +
           " after it began: no varnel cleaned up its markers, as one started with its "
           "sending would have by now";
  } else if (run.stopped) {
    head = name +
           (settings_.child && child_ended_ >= 0 ? " still going when varnel ended, "
                                                 : " still going when the trace stopped, ") +
           after + " after it began: " + judgement.summary;
  }
  lines.push_back(Line{Ms(now), head});
  if (!judgement.mismatch.empty()) {
    lines.push_back(Line{Ms(now), name + ": MISMATCH " + judgement.mismatch});
  }
}

void Tracer::TellVerdict(const Run& run, Moment now, const Judgement& judgement,
                         std::vector<Line>& lines) {
  const std::string name = "run " + std::to_string(run.number);
  for (const std::string& note : judgement.notes)
    lines.push_back(Line{Ms(now), name + ": " + note});
  bool broken = false;
  bool unclear = !judgement.mismatch.empty();
  for (const Finding& finding : judgement.findings) {
    lines.push_back(
        Line{Ms(now), name + (finding.proven ? ": BREACH " : ": UNCLEAR ") + finding.text});
    broken = broken || finding.proven;
    unclear = unclear || !finding.proven;
  }
  const bool looks = !evidence_.told();
  const std::string so_far = run.stopped ? " so far" : "";
  if (!broken && !unclear && !looks) {
    lines.push_back(Line{Ms(now), name + ": protocol kept" + so_far + BeginOrder(run)});
  } else if (!broken) {
    lines.push_back(Line{Ms(now), name + ": no breach the trace can prove" + so_far +
                                      (looks ? ", by looks alone" : "")});
  }
  broken_ = broken_ || broken;
  unclear_ = unclear_ || unclear || looks;
}

// " (the order in which E2.$$$ and E5.$$$ were made, before the trace
// began, is not known)": what a run that began before the trace kept, the
// trace cannot judge.
std::string Tracer::BeginOrder(const Run& run) const {
  std::vector<int> before;
  for (const Instance& instance : instances_) {
    if (instance.tag == Instance::Tag::kBegin && run.number == 1) before.push_back(instance.index);
  }
  std::sort(before.begin(), before.end());
  if (before.size() < 2) return std::string();
  return " (the order in which " + Names(before) +
         " were made, before the trace began, is not known)";
}

}  // namespace varnel::trace
