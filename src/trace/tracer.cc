#include "trace/tracer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "markers/markers.h"
#include "monitor/run.h"
#include "trace/sending.h"
#include "trace/verdict.h"
#include "trace/words.h"

namespace varnel::trace {

namespace {

// The order in which a look takes the names: against the protocol's, so
// that a marker seen is never seen older than one the sender made before.
constexpr int kLookOrder[] = {kFinishMarker, 4, 3, 2, 1, kStartMarker};

std::size_t At(int n) { return static_cast<std::size_t>(n); }

bool Present(Entry::Kind kind) { return kind == Entry::Kind::kFile || kind == Entry::Kind::kOther; }

// A file that is there to the monitor: present, and not merely waiting for
// its last handle to close.
bool Live(const Entry& entry) { return entry.file() && entry.access != Access::kPendingDelete; }

bool IsOutcome(int status) {
  return status == kOutcomeNeverStarted || (status >= 0 && status <= kLastOutcomeMarker);
}

}  // namespace

void Tracer::Begin(const Sights& look, const Watcher::Watch& watch, Moment watched,
                   std::vector<Line>& lines) {
  evidence_.Begin(look, watch, watched);
  teller_.Begin(look, lines);
  for (std::size_t i = 0; i < evidence_.facts().size(); ++i) {
    instances_.push_back(
        Instance{evidence_.facts()[i].index, static_cast<int>(i), Instance::Tag::kBegin, 1});
  }
  taken_ = evidence_.facts().size();
  any_marker_ = !instances_.empty();
  if (settings_.child || any_marker_) OpenRun(0, 0, 0);
  Track(look);
}

void Tracer::See(const Sights& look) {
  evidence_.Looking(look);
  for (const int index : kLookOrder) evidence_.See(index, look[At(index)]);
}

bool Tracer::Outdated(const Sights& look) const {
  for (int index = 1; index <= kFinishMarker; ++index) {
    const Entry& entry = look[At(index)].entry;
    const Entry::Kind seen =
        entry.access == Access::kPendingDelete ? Entry::Kind::kAbsent : entry.kind;
    const Entry::Kind known = evidence_.KindOf(index);
    if (Present(seen) != Present(known) ||
        (seen == Entry::Kind::kDirectory) != (known == Entry::Kind::kDirectory)) {
      return true;
    }
  }
  return false;
}

void Tracer::Observe(const Sights& look, Moment now, std::vector<Line>& lines) {
  if (done_) return;
  if (folder_lost_) {
    folder_lost_ = false;
    lines.push_back(Line{Ms(now), "the folder can be read again"});
  }
  Prune();
  Take(look, now, lines);
  const bool sender_done =
      settings_.child && sender_ended_ >= 0 && now >= sender_ended_ + evidence_.watch().slack;
  if (after_ && !run_ && (now >= after_->until || sender_done)) EndWatch(now, false, lines);
  CheckAbandoned(now, lines);
  if (!settings_.child && settings_.runs == 1 && !any_marker_ && now >= kNoMarker && !done_) {
    lines.push_back(
        Line{Ms(now), "no marker appeared within " + SecondsOf(kNoMarker) +
                          " s: a varnel started with the trace would have reported 10"});
    done_ = true;
  }
}

// A look, once the notices read after it are in too: what it shows, told,
// then what it means for the runs.
void Tracer::Take(const Sights& look, Moment now, std::vector<Line>& lines) {
  const std::vector<int> batch = NewFacts();
  // Told in the order learnt; learnt by looks alone, in the protocol's
  // order, removals last.
  std::vector<int> told = batch;
  if (!evidence_.told()) {
    constexpr int kProtocolOrder[] = {kStartMarker, 1, 2, 3, 4, kFinishMarker};
    const auto rank = [&](int f) {
      const Fact& fact = evidence_.facts()[At(f)];
      const int* at = std::find(std::begin(kProtocolOrder), std::end(kProtocolOrder), fact.index);
      return (fact.what == Fact::What::kRemoved ? 10 : 0) +
             static_cast<int>(at - std::begin(kProtocolOrder));
    };
    std::stable_sort(told.begin(), told.end(), [&](int a, int b) { return rank(a) < rank(b); });
  }
  for (const int f : told) {
    const Fact& fact = evidence_.facts()[At(f)];
    // A file made anew in place, seen by one look, is told by its size if
    // at all.
    const bool remade = fact.told < 0 && fact.kind != Entry::Kind::kDirectory &&
                        std::count_if(batch.begin(), batch.end(), [&](int other) {
                          const Fact& o = evidence_.facts()[At(other)];
                          return o.index == fact.index && o.told < 0;
                        }) == 2;
    if ((fact.what == Fact::What::kMade || fact.what == Fact::What::kRemoved) && !remade) {
      teller_.Tell(fact, look, now, lines);
    }
  }
  teller_.Growth(look, now, lines);
  // Told by looks alone, the changes of one look are taken in the order
  // they can have happened in: a marker still there after a clean-up was
  // made after the clean-up looked for it, and a start marker begins the
  // next sending.
  std::vector<int> ordered = batch;
  if (!evidence_.told()) {
    const auto rank = [&](int f) {
      const Fact& fact = evidence_.facts()[At(f)];
      if (fact.what == Fact::What::kRemoved) return 0;
      return fact.index == kStartMarker ? 2 : 1;
    };
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](int a, int b) { return rank(a) < rank(b); });
  }
  for (const int f : ordered) Apply(f, batch, now, lines);
  teller_.Probed(look, now, lines);
  Track(look);
}

std::vector<int> Tracer::NewFacts() {
  std::vector<int> batch;
  for (; taken_ < evidence_.facts().size(); ++taken_) batch.push_back(static_cast<int>(taken_));
  return batch;
}

void Tracer::Apply(int fact, const std::vector<int>& batch, Moment now, std::vector<Line>& lines) {
  const Fact& f = evidence_.facts()[At(fact)];
  if (f.what == Fact::What::kMade) {
    Made(fact, now, lines);
    return;
  }
  if (f.what != Fact::What::kRemoved || settings_.child) return;
  // The sender never removes a marker: one that goes is varnel's clean-up,
  // unless it was a directory (varnel never deletes one) or turns into one
  // at once.
  const std::vector<int> of = evidence_.Of(f.index);
  const auto at = std::find(of.begin(), of.end(), fact);
  const bool was_present = at != of.begin() && Present(evidence_.facts()[At(*(at - 1))].kind);
  const bool turned = std::any_of(batch.begin(), batch.end(), [&](int other) {
    const Fact& o = evidence_.facts()[At(other)];
    return other > fact && o.index == f.index && o.kind == Entry::Kind::kDirectory;
  });
  const bool lost =
      std::find(lost_removals_.begin(), lost_removals_.end(), fact) != lost_removals_.end();
  if (was_present && !turned && !lost) Removed(fact, now, lines);
}

// A marker made belongs to the run under way, or begins one; one made
// while the last run is watched for late markers may be its, made too
// late, or the next sending's, made first, unless it is a start marker,
// which begins the next.
void Tracer::Made(int fact, Moment now, std::vector<Line>& lines) {
  const Fact& f = evidence_.facts()[At(fact)];
  any_marker_ = true;
  if (settings_.child || run_) {
    const int run = run_ ? run_->number : 1;
    if (after_ && run_ && f.index == kFinishMarker) EndWatch(now, true, lines);
    // A second marker of a name in one run: this sending's made again, or
    // the next sending's, begun before this one's clean-up.
    const bool again = std::any_of(instances_.begin(), instances_.end(), [&](const Instance& i) {
      return i.index == f.index && i.run == run && i.tag != Instance::Tag::kPending;
    });
    instances_.push_back(
        Instance{f.index, fact, again ? Instance::Tag::kAgain : Instance::Tag::kMade, run});
    return;
  }
  if (after_ && f.index != kStartMarker) {
    instances_.push_back(Instance{f.index, fact, Instance::Tag::kPending, runs_ended_ + 1});
    WatchPast(f.hi);
    return;
  }
  // A start marker in the watch after a run begins the next, and is that
  // run's own once the next shows its finish marker too.
  const bool in_watch = after_.has_value();
  if (after_) after_->run.next_start = fact;
  if (after_ && PendingFinish()) EndWatch(now, true, lines);
  if (done_) return;
  OpenRun(now, std::clamp<Moment>(f.lo, std::max<Moment>(last_end_, 0), now), fact);
  run_->begun_in_watch = in_watch;
  instances_.push_back(Instance{f.index, fact, Instance::Tag::kMade, run_->number});
}

// A finish marker made in the watch after the last run, before any start
// marker.
bool Tracer::PendingFinish() const {
  return std::any_of(instances_.begin(), instances_.end(), [&](const Instance& instance) {
    return instance.tag == Instance::Tag::kPending && instance.index == kFinishMarker &&
           instance.run == runs_ended_ + 1;
  });
}

// A marker that goes ends the run under way: varnel's clean-up. With no
// run, it is the last clean-up going on, or the clean-up of a varnel that
// found no start marker among markers left or made after the last one.
void Tracer::Removed(int fact, Moment now, std::vector<Line>& lines) {
  const Fact& f = evidence_.facts()[At(fact)];
  if (run_) {
    EndRun(now, fact, false, lines);
    return;
  }
  if (InLastCleanup(f)) {
    for (Instance& instance : instances_) {
      if (instance.tag == Instance::Tag::kPending && instance.index == f.index &&
          instance.run == runs_ended_ + 1) {
        instance.run = runs_ended_;  // made as the last varnel cleaned up: its, and deleted
      }
    }
    last_cleanup_.push_back(fact);
    return;
  }
  Moment began = now;
  int first = fact;
  for (const Instance& instance : instances_) {
    if (instance.tag == Instance::Tag::kPending && instance.run == runs_ended_ + 1) {
      began = std::min(began, evidence_.facts()[At(instance.fact)].lo);
      first = std::min(first, instance.fact);
    }
  }
  if (after_) EndWatch(now, true, lines);
  if (done_) return;
  OpenRun(std::max<Moment>(began, 0), std::max<Moment>(began, 0), first);
  EndRun(now, fact, false, lines);
}

// True when `removal` can only be the last clean-up's, going on: one varnel
// at a time, a varnel started after it that finds no start marker waits
// out its start wait before it deletes anything.
bool Tracer::InLastCleanup(const Fact& removal) const {
  return !last_cleanup_.empty() &&
         removal.hi < last_end_ + kStartPolls * settings_.envelope.pause_min;
}

// Keeps the watch after a run going past a marker made at `made`: a start
// marker within the linger says the next sending began, and a varnel
// started for a next sending that makes no start marker gives up and
// cleans up within its start wait.
void Tracer::WatchPast(Moment made) {
  const Envelope& envelope = settings_.envelope;
  const Moment gives_up =
      envelope.start_max + (kStartPolls + 1) * envelope.pause_max + kStartPolls * envelope.step_max;
  after_->until = std::max(after_->until, made + std::max(settings_.linger, gives_up));
}

// What the run under way knows of its texts from the look: their size and
// whether they could be opened after the finish marker.
void Tracer::Track(const Sights& look) {
  for (int index = 1; index <= kFinishMarker; ++index) {
    pending_delete_[At(index)] = look[At(index)].entry.access == Access::kPendingDelete;
  }
  if (!run_) return;
  for (const int index : {2, 3}) {
    const Entry& entry = look[At(index)].entry;
    if (Live(entry)) {
      run_->size[At(index)] = entry.size;
      run_->sized[At(index)] = look[At(index)].begun;
    }
    const bool refused = entry.access == Access::kHeld || entry.access == Access::kDenied;
    if (refused && run_->access[At(index)] == Access::kUntried) {
      run_->access[At(index)] = entry.access;
    }
    const bool was_refused =
        run_->access[At(index)] == Access::kHeld || run_->access[At(index)] == Access::kDenied;
    if (refused) run_->released[At(index)] = -1;
    if (entry.access == Access::kReadable && was_refused && run_->released[At(index)] < 0) {
      run_->released[At(index)] = look[At(index)].begun;
    }
  }
}

void Tracer::OpenRun(Moment began, Moment from, int first_fact) {
  run_ = Run{};
  run_->number = runs_ended_ + 1;
  run_->began = began;
  run_->from = from;
  run_->size.fill(kSizeUnknown);
  run_->last_end = last_end_;
  run_->last_cleanup = last_cleanup_;
  run_->first_fact = first_fact;
}

// The end of a run: at its clean-up, at varnel's end, or, `stopped`, with
// the trace or with a varnel that ended without an outcome. What varnel
// reports is told now; whether the sender kept the protocol once the watch
// for markers it made late is over.
void Tracer::EndRun(Moment now, int cleanup, bool stopped, std::vector<Line>& lines) {
  if (after_) EndWatch(now, false, lines);
  if (!run_) return;
  Run run = *run_;
  run_.reset();
  run.ended = settings_.child && child_ended_ >= 0 ? child_ended_
              : cleanup >= 0                       ? evidence_.facts()[At(cleanup)].hi
                                                   : now;
  run.cleanup = cleanup;
  run.stopped = stopped;
  const Judgement judgement = Judge(Cut(run, now));
  TellEnd(run, now, judgement, lines);
  if (stopped || run.abandoned) TellVerdict(run, now, judgement, lines);
  if (stopped) {
    interrupted_ = true;
    return;
  }
  ++runs_ended_;
  last_end_ = cleanup >= 0 ? evidence_.facts()[At(cleanup)].lo : run.ended;
  last_cleanup_.clear();
  if (cleanup >= 0) last_cleanup_.push_back(cleanup);
  if (run.abandoned) {
    // Judged already: nothing of it is still to come.
    done_ = done_ || LastRun();
    return;
  }
  // On its own the trace cannot tell the clean-up over before it has had
  // time to test and delete each marker.
  const Moment clean_up =
      settings_.child
          ? 0
          : Moment{2} * kFinishMarker * settings_.envelope.step_max + evidence_.watch().slack;
  after_ = After{run, now + std::max(settings_.linger, clean_up)};
}

// The end of the watch after a run (`next`: cut short by the next
// sending's start marker): its verdict. Markers made in it that no sending
// followed are the last sending's, to the runs that come.
void Tracer::EndWatch(Moment now, bool next, std::vector<Line>& lines) {
  After after = *after_;
  after_.reset();
  if (!settings_.child) after.run.cleanup_seen = last_cleanup_;
  after.run.next_begun = next;
  if (!next && !run_) {
    for (Instance& instance : instances_) {
      if (instance.tag == Instance::Tag::kPending && instance.run == runs_ended_ + 1) {
        instance.tag = Instance::Tag::kMade;
        instance.run = runs_ended_;
      }
    }
  }
  TellVerdict(after.run, now, Judge(Cut(after.run, now)), lines);
  if (settings_.child || LastRun()) done_ = true;
}

// Whether the runs ended are those the trace was to watch (--runs).
bool Tracer::LastRun() const { return settings_.runs != 0 && runs_ended_ >= settings_.runs; }

// Forgets what no run still to be judged can meet: the facts before the
// earliest one that such a run, or a marker still there, refers to, and
// the markers of runs judged that are gone, so that a trace that watches
// for months holds as much after its ten thousandth run as after its
// first. Taken between two looks, with every fact learnt so far applied.
void Tracer::Prune() {
  int open = runs_ended_ + 1;           // the first run still to be judged
  int from = static_cast<int>(taken_);  // and the first fact it refers to
  for (const Run* run : {run_ ? &*run_ : nullptr, after_ ? &after_->run : nullptr}) {
    if (run == nullptr) continue;
    open = std::min(open, run->number);
    from = std::min(from, run->first_fact);
  }
  for (const Instance& instance : instances_) {
    if (instance.run < open && instance.tag != Instance::Tag::kPending) {
      names_made_[instance.run] |= 1U << static_cast<unsigned>(instance.index);
    }
  }
  names_made_.erase(names_made_.begin(), names_made_.lower_bound(open - 1));
  // A marker of a run judged that went before the runs still to be judged
  // began is no concern of theirs.
  instances_.erase(std::remove_if(instances_.begin(), instances_.end(),
                                  [&](const Instance& instance) {
                                    const int end = EndOf(instance);
                                    return instance.run < open && end >= 0 && end < from;
                                  }),
                   instances_.end());
  int first = static_cast<int>(taken_);
  ForEachFact([&first](int& fact) { first = std::min(first, fact); });
  if (first <= 0) return;
  const std::vector<int> renumbered = evidence_.Forget(first);
  ForEachFact([&renumbered](int& fact) {
    if (fact >= 0) fact = renumbered[At(fact)];
  });
  taken_ = static_cast<std::size_t>(renumbered[taken_ - 1] + 1);
}

// The making or removal of the instance's name that ended it, -1 none yet.
int Tracer::EndOf(const Instance& instance) const {
  const std::vector<Fact>& facts = evidence_.facts();
  for (std::size_t f = At(instance.fact) + 1; f < facts.size(); ++f) {
    const Fact& fact = facts[f];
    if (fact.index == instance.index &&
        (fact.what == Fact::What::kMade || fact.what == Fact::What::kRemoved)) {
      return static_cast<int>(f);
    }
  }
  return -1;
}

// Calls `visit` with each fact number the tracer keeps.
template <typename Visit>
void Tracer::ForEachFact(Visit visit) {
  for (Instance& instance : instances_) visit(instance.fact);
  for (int& fact : last_cleanup_) visit(fact);
  for (int& fact : lost_removals_) visit(fact);
  for (Run* run : {run_ ? &*run_ : nullptr, after_ ? &after_->run : nullptr}) {
    if (run == nullptr) continue;
    visit(run->first_fact);
    if (run->cleanup >= 0) visit(run->cleanup);
    if (run->next_start >= 0) visit(run->next_start);
    for (int& fact : run->last_cleanup) visit(fact);
    for (int& fact : run->cleanup_seen) visit(fact);
  }
}

// Markers that nothing cleans up: a run whose markers have stood longer
// than a varnel started within the minute of a sending takes to clean them
// up, with a finish marker among them or no start marker (a varnel waiting
// for a finish marker waits without end).
void Tracer::CheckAbandoned(Moment now, std::vector<Line>& lines) {
  if (!run_ || settings_.child) return;
  const bool waits =
      Present(evidence_.KindOf(kStartMarker)) && !Present(evidence_.KindOf(kFinishMarker));
  if (now < AbandonedAt(*run_) || waits) return;
  run_->abandoned = true;
  EndRun(now, -1, false, lines);
}

// A start marker and no finish marker: a varnel may wait for the finish
// marker without end.
bool Tracer::Waits() const {
  return Present(evidence_.KindOf(kStartMarker)) && !Present(evidence_.KindOf(kFinishMarker));
}

// When a varnel started within the minute of the run's first marker would
// have cleaned up.
Moment Tracer::AbandonedAt(const Run& run) const {
  Moment first = run.began;
  for (const Instance& instance : instances_) {
    if (instance.run == run.number && instance.tag != Instance::Tag::kBegin) {
      first = std::min(first, evidence_.facts()[At(instance.fact)].hi);
    }
  }
  const Envelope& envelope = settings_.envelope;
  return std::max<Moment>(first, 0) + kSameSending + envelope.start_max +
         (kStartPolls + 1) * envelope.pause_max + 2 * kFinishMarker * envelope.step_max;
}

Moment Tracer::deadline() const {
  if (done_) return -1;
  Moment due = -1;
  const auto sooner = [&due](Moment at) { due = due < 0 ? at : std::min(due, at); };
  if (after_ && !run_) sooner(after_->until);
  if (after_ && settings_.child && sender_ended_ >= 0) {
    sooner(sender_ended_ + evidence_.watch().slack);
  }
  if (!settings_.child && settings_.runs == 1 && !any_marker_) sooner(kNoMarker);
  if (run_ && !settings_.child && !Waits()) sooner(AbandonedAt(*run_));
  return due;
}

bool Tracer::WantsAccess(int index, const Look& look) const {
  if (!IsDetailMarker(index) || !Live(look[kFinishMarker]) || !look[index].regular() ||
      look[index].access == Access::kPendingDelete) {
    return false;
  }
  const Entry& last = teller_.probed(index);
  return last.access != Access::kReadable || !last.SameAs(look[index]);
}

void Tracer::ChildEnded(const Sights& look, Moment now, int status, std::vector<Line>& lines) {
  if (done_) return;
  // The folder as varnel left it is told first: its clean-up came before
  // its end.
  Take(look, now, lines);
  lines.push_back(Line{Ms(now), "varnel ended with exit status " + std::to_string(status)});
  child_ended_ = now;
  child_status_ = status;
  if (!run_) return;
  // Interrupted, varnel made no clean-up: what it left is not the sender's.
  const bool stopped = !IsOutcome(status);
  EndRun(now, -1, stopped, lines);
  if (stopped) done_ = true;
}

void Tracer::FolderLost(Moment now, std::vector<Line>& lines) {
  // What went with the folder went by no clean-up; and what the runs
  // watched then, no look saw.
  for (std::size_t f = taken_; f < evidence_.facts().size(); ++f) {
    if (evidence_.facts()[f].what == Fact::What::kRemoved) {
      lost_removals_.push_back(static_cast<int>(f));
    }
  }
  if (run_) run_->lost = true;
  if (after_) after_->run.lost = true;
  if (folder_lost_) return;
  folder_lost_ = true;
  lines.push_back(Line{Ms(now),
                       "the folder cannot be read any more (removed, renamed or made "
                       "unreadable): nothing can be told of the markers until it can"});
}

void Tracer::Stop(Moment now, std::vector<Line>& lines) {
  if (done_) return;
  if (run_) EndRun(now, -1, true, lines);
  if (after_) EndWatch(now, false, lines);
  done_ = true;
}

}  // namespace varnel::trace
