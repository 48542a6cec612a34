#include "trace/tracer.h"

#include <algorithm>

#include "markers/markers.h"
#include "monitor/run.h"
#include "trace/words.h"

namespace varnel::trace {

namespace {

// The order in which the sending program makes its markers: the changes of
// one look are told in it.
constexpr int kProtocolOrder[] = {kStartMarker, 1, 2, 3, 4, kFinishMarker};
// The order in which a look takes the names: against the protocol's, so
// that a marker seen is never seen older than one the sender made before.
constexpr int kLookOrder[] = {kFinishMarker, 4, 3, 2, 1, kStartMarker};

std::size_t At(int index) { return static_cast<std::size_t>(index); }

bool Present(Entry::Kind kind) { return kind == Entry::Kind::kFile || kind == Entry::Kind::kOther; }

// A file that is there to the monitor: present, and not merely waiting for
// its last handle to close.
bool Live(const Entry& entry) { return entry.file() && entry.access != Access::kPendingDelete; }

std::int64_t Ms(Moment moment) { return moment >= 0 ? moment / 1000 : -((-moment + 999) / 1000); }

// What a marker is to the monitor, for a directory of its name.
const char* Role(int index) {
  if (index == kStartMarker) return "the start marker";
  if (index == kFinishMarker) return "the finish marker";
  return "an outcome marker";
}

Look LookOf(const Sights& sights) {
  Look look;
  for (int index = 1; index <= kFinishMarker; ++index) look[index] = sights[At(index)].entry;
  return look;
}

// A sight as the timeline takes it: a file deleted but still held open is
// gone, as far as a sending goes.
Sight Mapped(const Sight& sight) {
  Sight mapped = sight;
  if (sight.entry.access == Access::kPendingDelete) mapped.entry = Entry{};
  return mapped;
}

// The consequence of a marker that outlives the run.
// How old a marker here when the trace starts varnel is, at least, for an
// earlier run's, in milliseconds: the age at which the wrappers clear
// markers away before they start a sender.
constexpr std::int64_t kStaleAge = 60000;

std::string Stays(int index) {
  return index == kFinishMarker ? "left there, the next run of varnel takes the outcome at once"
                                : "left there, the next run of varnel takes it as its own";
}

}  // namespace

void Tracer::Begin(const Sights& look, const std::array<std::int64_t, 7>& ages, bool told,
                   Moment watched, Moment slack, bool removals_late, bool writes_late,
                   std::vector<Line>& lines) {
  writes_late_ = writes_late;
  Sights mapped;
  for (int index = 1; index <= kFinishMarker; ++index) mapped[At(index)] = Mapped(look[At(index)]);
  timeline_.Begin(mapped, told, watched, slack, removals_late);
  slack_ = slack;
  TellBegin(look, ages, lines);
  bool any = false;
  for (std::size_t i = 0; i < timeline_.changes().size(); ++i) {
    const Change& change = timeline_.changes()[i];
    applied_[At(change.index)] = change.kind;
    if (!Present(change.kind)) continue;
    instances_.push_back(Instance{change.index, static_cast<int>(i), -1, change.lo, change.hi,
                                  Instance::Tag::kBegin, 1, ages[At(change.index)] >= kStaleAge});
    any = true;
  }
  changes_done_ = timeline_.changes().size();
  told_ = LookOf(look);
  if (settings_.child || any) OpenRun(0);
  if (run_) {
    for (const int index : {2, 3}) {
      if (Live(look[At(index)].entry)) {
        run_->size[At(index)] = look[At(index)].entry.size;
        run_->sized[At(index)] = look[At(index)].begun;
      }
    }
  }
  any_marker_ = any;
  Probed(look, 0, lines);
  for (int index = 1; index <= kFinishMarker; ++index) {
    const Entry::Kind kind = look[At(index)].entry.kind;
    pending_delete_[At(index)] = look[At(index)].entry.access == Access::kPendingDelete;
    if (kind == Entry::Kind::kDirectory || kind == Entry::Kind::kOther) {
      OddKind(index, kind, 0, lines);
    }
  }
}

void Tracer::TellBegin(const Sights& look, const std::array<std::int64_t, 7>& ages,
                       std::vector<Line>& lines) {
  for (const int index : kProtocolOrder) {
    const Entry& entry = look[At(index)].entry;
    if (entry.kind == Entry::Kind::kAbsent) continue;
    std::string what = entry.kind == Entry::Kind::kDirectory ? "a directory"
                       : entry.kind == Entry::Kind::kOther   ? "not a regular file"
                                                             : Bytes(entry.size);
    if (entry.access == Access::kPendingDelete) {
      what += ", deleted but still held open by a process";
    } else if (entry.file()) {
      const std::int64_t age = ages[At(index)];
      what += age >= 0 ? ", written " + Age(age) + " before"
                       : ", its time stamp " + Age(-age) + " ahead of the clock";
    }
    lines.push_back(Line{0, MarkerLabel(index) + "here when the trace began, " + what});
  }
}

void Tracer::ChildStarted(Moment now) { child_started_ = now; }

void Tracer::Notify(const std::vector<Notice>& notices, Moment begun, Moment ended, bool complete) {
  timeline_.Notify(notices, begun, ended, complete);
}

void Tracer::Observe(const Sights& look, Moment now, std::vector<Line>& lines) {
  if (done_) return;
  if (folder_lost_) {
    folder_lost_ = false;
    lines.push_back(Line{Ms(now), "the folder can be read again"});
  }
  Take(look, now, lines);
  if (after_ && now >= after_->until) EndWatch(now, false, lines);
  // Every change the sender made is told by now, and looked at.
  if (after_ && settings_.child && sender_ended_ >= 0 && now >= sender_ended_ + slack_) {
    EndWatch(now, false, lines);
  }
  if (!settings_.child && settings_.runs == 1 && !any_marker_ && now >= kNoMarker && !done_) {
    lines.push_back(Line{Ms(now), "no marker appeared within " + SecondsOf(kNoMarker) +
                                      " s: a varnel started with the trace reported 10"});
    done_ = true;
  }
}

bool Tracer::Outdated(const Sights& look) const {
  for (int index = 1; index <= kFinishMarker; ++index) {
    const Entry::Kind seen = Mapped(look[At(index)]).entry.kind;
    const Entry::Kind known = timeline_.KindOf(index);
    if (Present(seen) != Present(known) ||
        (seen == Entry::Kind::kDirectory) != (known == Entry::Kind::kDirectory)) {
      return true;
    }
  }
  return false;
}

void Tracer::See(const Sights& look) {
  for (const int index : kLookOrder) timeline_.See(index, Mapped(look[At(index)]));
}

// A look, once the notices read after it are in too: what it shows, told,
// then what it means for the runs.
void Tracer::Take(const Sights& look, Moment now, std::vector<Line>& lines) {
  const std::vector<Event> events = NewEvents();
  for (const Event& event : events) Tell(event, look, now, lines);
  TellGrowth(look, now, lines);
  // The run logic takes a look's changes in the order they can have
  // happened in: what the sender made before varnel's clean-up, the
  // clean-up, and a start marker of the next sending after it.
  std::vector<Event> ordered = events;
  if (!timeline_.told()) {
    const auto rank = [&](const Event& event) {
      if (event.change < 0) return event.index == kStartMarker ? 2 : 0;
      const Entry::Kind kind = timeline_.changes()[At(event.change)].kind;
      if (kind == Entry::Kind::kAbsent) return 1;
      return event.index == kStartMarker ? 2 : 0;
    };
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const Event& a, const Event& b) { return rank(a) < rank(b); });
  }
  for (const Event& event : ordered) Apply(event, now, lines);
  // Notices tell a file made, whatever it is: a look shows what.
  for (int index = 1; index <= kFinishMarker; ++index) {
    const bool other = look[At(index)].entry.kind == Entry::Kind::kOther;
    if (other && !other_seen_[At(index)]) odd_kinds_.emplace_back(index, Entry::Kind::kOther);
    other_seen_[At(index)] = other || applied_[At(index)] == Entry::Kind::kOther;
  }
  // A directory in the look that begins a run belongs to that run.
  for (const auto& [index, kind] : odd_kinds_) OddKind(index, kind, now, lines);
  odd_kinds_.clear();
  Probed(look, now, lines);
  for (int index = 1; index <= kFinishMarker; ++index) {
    pending_delete_[At(index)] = look[At(index)].entry.access == Access::kPendingDelete;
  }
  if (run_) {
    for (const int index : {2, 3}) {
      if (Live(look[At(index)].entry)) {
        run_->size[At(index)] = look[At(index)].entry.size;
        run_->sized[At(index)] = look[At(index)].begun;
      }
    }
  }
}

// The changes and rewrites learnt since the last look, in the order they
// are told: as the system told them, or, from looks alone, in the
// protocol's order with removals last. A file written anew in the same
// look as a change of its kind is that change.
std::vector<Tracer::Event> Tracer::NewEvents() {
  std::vector<Event> events;
  std::array<bool, 7> changed{};
  for (; changes_done_ < timeline_.changes().size(); ++changes_done_) {
    const Change& change = timeline_.changes()[changes_done_];
    events.push_back(Event{change.index, static_cast<int>(changes_done_), -1});
    changed[At(change.index)] = true;
  }
  // A marker removed and made again at once was made anew, not cleaned
  // up: looks alone show a file written anew between two of them so, and
  // a file turned into a directory is told so.
  std::vector<Event> merged;
  for (const Event& event : events) {
    const Entry::Kind kind = timeline_.changes()[At(event.change)].kind;
    const auto removed = std::find_if(merged.rbegin(), merged.rend(), [&](const Event& earlier) {
      return earlier.index == event.index;
    });
    // Looks alone: a start marker made anew in the look that shows a
    // clean-up was made after the clean-up deleted it.
    const bool again = kind == Entry::Kind::kDirectory ||
                       (!timeline_.told() && Present(kind) &&
                        !(event.index == kStartMarker && CleanupIn(events, event.index)));
    if (again && removed != merged.rend() &&
        timeline_.changes()[At(removed->change)].kind == Entry::Kind::kAbsent) {
      merged.erase(std::next(removed).base());
      merged.push_back(Event{event.index, event.change, -1, true});
      continue;
    }
    merged.push_back(event);
  }
  events = merged;
  std::size_t told_at = 0;  // where the next told write goes, in the order told
  for (; rewrites_done_ < timeline_.rewrites().size(); ++rewrites_done_) {
    const Rewrite& rewrite = timeline_.rewrites()[rewrites_done_];
    const Event write{rewrite.index, -1, static_cast<int>(rewrites_done_)};
    if (rewrite.told) {
      // Told by a notice: after the change told before it.
      for (std::size_t i = told_at; i < events.size(); ++i) {
        if (events[i].change >= 0 && events[i].change <= rewrite.follows) told_at = i + 1;
      }
      events.insert(events.begin() + static_cast<std::ptrdiff_t>(told_at), write);
      ++told_at;
      continue;
    }
    // Seen by a look: with a change of its kind in the same look, that
    // change.
    if (!changed[At(rewrite.index)] && rewrite.timed) {
      events.push_back(write);
      changed[At(rewrite.index)] = true;
    }
  }
  if (timeline_.told()) return events;
  const auto rank = [&](const Event& event) {
    const bool removal =
        event.change >= 0 && timeline_.changes()[At(event.change)].kind == Entry::Kind::kAbsent;
    const int* at = std::find(std::begin(kProtocolOrder), std::end(kProtocolOrder), event.index);
    return (removal ? 10 : 0) + static_cast<int>(at - std::begin(kProtocolOrder));
  };
  std::stable_sort(events.begin(), events.end(),
                   [&](const Event& a, const Event& b) { return rank(a) < rank(b); });
  return events;
}

// True when `events` remove a marker other than `index`, which no make
// follows.
bool Tracer::CleanupIn(const std::vector<Event>& events, int index) const {
  for (const Event& event : events) {
    if (event.index == index ||
        timeline_.changes()[At(event.change)].kind != Entry::Kind::kAbsent) {
      continue;
    }
    const bool made_again = std::any_of(events.begin(), events.end(), [&](const Event& later) {
      return later.index == event.index && later.change > event.change;
    });
    if (!made_again) return true;
  }
  return false;
}

// The line of a change of a marker's kind.
void Tracer::Tell(const Event& event, const Sights& look, Moment now, std::vector<Line>& lines) {
  // A file written, or made anew, is told by its size, if at all.
  if (event.change < 0) return;
  if (event.remade && timeline_.changes()[At(event.change)].kind != Entry::Kind::kDirectory) return;
  using Kind = Entry::Kind;
  const int index = event.index;
  const Kind kind = timeline_.changes()[At(event.change)].kind;
  const Entry& before = told_[index];
  const Entry& seen = look[At(index)].entry;
  std::string told;
  Entry now_told = seen;
  if (kind == Kind::kAbsent) {
    if (seen.access == Access::kPendingDelete) {
      told = "deleted, but still held open by a process: it stays until that process closes it";
    } else {
      told = before.kind == Kind::kDirectory ? "directory removed" : "removed";
      now_told = Entry{};
    }
  } else if (kind == Kind::kDirectory) {
    told = before.kind == Kind::kAbsent ? "appeared as a directory" : "turned into a directory";
    now_told = Entry{Kind::kDirectory, 0, 0, Access::kUntried};
  } else if (kind == Kind::kOther || seen.kind == Kind::kOther) {
    // A notice tells a name made; the look, what it is.
    told = "appeared, not a regular file (a FIFO, socket or device)";
  } else {
    // Made and gone again between two looks: its size was never seen.
    const bool there = seen.kind == Kind::kFile && seen.access != Access::kPendingDelete;
    told = (before.kind == Kind::kDirectory ? "turned into a file" : "appeared") +
           (there ? ", " + Bytes(seen.size) : std::string());
    if (!there) now_told = Entry{Kind::kFile, 0, 0, Access::kUntried};
  }
  lines.push_back(Line{Ms(now), MarkerLabel(index) + told});
  told_[index] = now_told;
  told_at_[At(index)] = now;
}

// A text that grows is told at most every kGrowthLine, a new last-write
// time without a new size not at all; a file held open after its deletion
// is told once it goes.
void Tracer::TellGrowth(const Sights& look, Moment now, std::vector<Line>& lines) {
  for (int index = 1; index <= kFinishMarker; ++index) {
    const Entry& before = told_[index];
    const Entry& after = look[At(index)].entry;
    if (before.access == Access::kPendingDelete && after.kind == Entry::Kind::kAbsent) {
      lines.push_back(Line{Ms(now), MarkerLabel(index) + "removed"});
      told_[index] = after;
      continue;
    }
    if (before.kind != Entry::Kind::kFile || after.kind != Entry::Kind::kFile ||
        after.access == Access::kPendingDelete || after.size == before.size ||
        now - told_at_[At(index)] < kGrowthLine) {
      continue;
    }
    lines.push_back(Line{Ms(now), MarkerLabel(index) +
                                      (after.size > before.size ? "grew to " : "shrank to ") +
                                      Bytes(after.size)});
    told_[index] = after;
    told_at_[At(index)] = now;
  }
}

std::size_t Tracer::AddInstance(const Event& event, Instance::Tag tag, int run) {
  Instance instance;
  instance.index = event.index;
  instance.change = event.change;
  if (event.change >= 0) {
    const Change& change = timeline_.changes()[At(event.change)];
    instance.lo = change.lo;
    instance.hi = change.hi;
  } else {
    const Rewrite& rewrite = timeline_.rewrites()[At(event.rewrite)];
    instance.lo = rewrite.lo;
    instance.hi = rewrite.hi;
    instance.rewrite = event.rewrite;
  }
  instance.tag = tag;
  instance.run = run;
  instances_.push_back(instance);
  any_marker_ = true;
  return instances_.size() - 1;
}

// What a change means for the runs: a marker made belongs to the run under
// way, or begins one; a marker that goes is varnel's clean-up, which ends
// its run (the sender never removes a marker); one made after a clean-up
// may be the last sending's, made too late, or the next one's.
void Tracer::Apply(const Event& event, Moment now, std::vector<Line>& lines) {
  const int index = event.index;
  Entry::Kind kind = Entry::Kind::kFile;
  bool was_present = true;
  if (event.change >= 0) {
    const Change& change = timeline_.changes()[At(event.change)];
    kind = change.kind;
    const std::vector<int> of = timeline_.Of(index);
    const auto at = std::find(of.begin(), of.end(), event.change);
    was_present = at != of.begin() && Present(timeline_.changes()[At(*(at - 1))].kind);
  }
  if (kind == Entry::Kind::kDirectory || kind == Entry::Kind::kOther) {
    odd_kinds_.emplace_back(index, kind);
  }
  applied_[At(index)] = kind;
  const bool made = Present(kind);
  const bool gone =
      event.change >= 0 && !event.remade && kind == Entry::Kind::kAbsent && was_present;
  if (settings_.child) {
    if (made && child_ended_ < 0) {
      AddInstance(event, Instance::Tag::kMade, 1);
    } else if (made && after_ && event.change >= 0) {
      std::string text = MarkerName(index) + " appeared " +
                         SecondsOf(std::max<Moment>(now - child_ended_, 0)) +
                         " s after varnel ended";
      if (index == kStartMarker && child_status_ == kOutcomeNeverStarted) {
        text += ", after varnel had given up waiting for it";
      }
      Report(after_->run, Finding{"late" + std::to_string(index), text + ": " + Stays(index), true},
             now, lines);
    }
    return;
  }
  if (made) {
    if (run_) {
      AddInstance(event, Instance::Tag::kMade, run_->number);
    } else if (after_ && index != kStartMarker) {
      // The last sending's, too late, or the next one's, first: a start
      // marker within the linger after it says which may be.
      const std::size_t pending = AddInstance(event, Instance::Tag::kPending, runs_ended_ + 1);
      after_->pending.push_back(pending);
      WatchPast(instances_[pending].hi);
    } else {
      if (after_) EndWatch(now, true, lines);
      if (done_) return;
      OpenRun(now);
      // Its changes count from the earliest moment the marker can have been
      // made.
      const Moment made_at = event.change >= 0 ? timeline_.changes()[At(event.change)].lo
                                               : timeline_.rewrites()[At(event.rewrite)].lo;
      run_->from = std::clamp<Moment>(made_at, std::max<Moment>(last_end_, 0), now);
      // Made before any start marker, after the watch of the last run:
      // this sending's. Before the first run, within a linger of the
      // trace's start, it may be a late one of a run before the trace,
      // unless the folder was fresh.
      const bool own =
          index == kStartMarker || runs_ended_ > 0 || settings_.fresh || now > settings_.linger;
      AddInstance(event, own ? Instance::Tag::kMade : Instance::Tag::kPending, run_->number);
    }
  }
  if (gone && !run_ && !settings_.child && InLastCleanup(event.change)) {
    // Made as the last varnel cleaned up, after its test of the markers
    // before: its clean-up deleted it in turn.
    if (after_ && Pending(index)) Unpend(index);
  } else if (gone && !run_ && !settings_.child) {
    // Markers left or made after the last clean-up, cleaned up later: a
    // run of their own, by a varnel that found no start marker.
    const bool pending = after_ && !after_->pending.empty();
    const Moment began = pending ? instances_[after_->pending.front()].lo : now;
    if (after_) EndWatch(now, true, lines);
    if (done_) return;
    OpenRun(std::max<Moment>(began, 0));
  }
  if (gone && run_) {
    EndRun(now, event.change, false, lines);
  } else if (gone) {
    last_cleanup_.push_back(event.change);
  }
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

// True when removal `change` can only be the last clean-up's, going on:
// one varnel at a time, a varnel started after it that finds no start
// marker waits out its start wait before it deletes anything.
bool Tracer::InLastCleanup(int change) const {
  if (last_cleanup_.empty()) return false;
  const Change& removal = timeline_.changes()[At(change)];
  return removal.hi < last_end_ + kStartPolls * settings_.envelope.pause_min;
}

// The marker `index` made after the last clean-up is the last run's.
void Tracer::Unpend(int index) {
  auto& pending = after_->pending;
  for (const std::size_t i : pending) {
    if (instances_[i].index == index) instances_[i].run = runs_ended_;
  }
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [&](std::size_t i) { return instances_[i].index == index; }),
                pending.end());
}

// True when the marker `index` now there was made after the last clean-up,
// with no sending begun since.
bool Tracer::Pending(int index) const {
  return std::any_of(after_->pending.begin(), after_->pending.end(),
                     [&](std::size_t i) { return instances_[i].index == index; });
}

// The detail files that the look tried to open.
void Tracer::Probed(const Sights& look, Moment now, std::vector<Line>& lines) {
  for (const int index : {2, 3}) {
    const Entry& entry = look[At(index)].entry;
    if (entry.access == Access::kUntried || entry.access == Access::kPendingDelete) continue;
    const Access before = probed_[index].access;
    if (entry.access != before) {
      const char* told = entry.access == Access::kHeld     ? "held open without read sharing"
                         : entry.access == Access::kDenied ? "cannot be opened for reading"
                         : before != Access::kUntried      ? "can be opened again"
                                                           : nullptr;
      if (told != nullptr) lines.push_back(Line{Ms(now), MarkerLabel(index) + told});
    }
    probed_[index] = entry;
    if (run_ && entry.access != Access::kReadable && run_->access[At(index)] == Access::kUntried) {
      run_->access[At(index)] = entry.access;
    }
  }
}

void Tracer::OpenRun(Moment began) {
  run_ = Run{};
  run_->number = runs_ended_ + 1;
  run_->began = began;
  run_->from = began;
  run_->size.fill(kSizeUnknown);
  for (Finding& finding : carried_) {
    // Made before this sending's start marker, by it or an earlier one.
    if (!settings_.fresh || runs_ended_ > 0) {
      finding.text +=
          "; made before this sending's start marker: whether this sending or an "
          "earlier one made it, the trace cannot tell";
      finding.proven = false;
    }
    run_findings_.push_back(finding);
  }
  carried_.clear();
}

// Whose a marker is to run `run`.
Owner Tracer::OwnerIn(const Instance& instance, int run) const {
  switch (instance.tag) {
    case Instance::Tag::kBegin:
      if (run != 1) return Owner::kEarlier;
      if (settings_.fresh) return Owner::kThis;
      // varnel is started with its sending: a marker a minute old when the
      // trace started it is an earlier run's. A trace on its own may have
      // begun in the middle of a long sending.
      return settings_.child && instance.stale ? Owner::kEarlier : Owner::kEither;
    case Instance::Tag::kPending:
      return instance.run == run ? Owner::kEither : Owner::kEarlier;
    default:
      return instance.run == run ? Owner::kThis : Owner::kEarlier;
  }
}

RunRecord Tracer::Record(const Run& run, Moment ended, int deleted) const {
  RunRecord record;
  record.number = run.number;
  record.began = run.began;
  record.ended = ended;
  const Envelope& envelope = settings_.envelope;
  const Moment horizon = (kStartPolls + 2) * envelope.pause_max;
  if (settings_.child) {
    record.child = true;
    record.child_started = child_started_;
    record.child_ended = child_ended_ >= 0;
    record.status = child_status_;
    record.bounds.first_lo = child_started_;
    record.bounds.first_hi = child_started_ + envelope.start_max;
  } else {
    // One varnel at a time: this one started after the last one's clean-up
    // (or, for the first, no longer before the trace than a varnel waits),
    // at any moment: when, only its calls tell.
    record.bounds.first_lo = std::max(last_end_, -horizon);
    record.bounds.first_hi = ended;
    record.bounds.deleted = deleted;
    record.bounds.after = last_cleanup_;
  }
  record.bounds.until = ended;
  // The texts are judged against this sending's finish marker; one that
  // may be an earlier run's only where there is no other.
  const Instance* finish = nullptr;
  const Instance* either = nullptr;
  for (const Instance& instance : instances_) {
    if (instance.lo >= ended) continue;
    const Owner owner = OwnerIn(instance, run.number);
    record.made.push_back(Made{instance.index, instance.change, instance.lo, instance.hi, owner});
    if (instance.index != kFinishMarker) continue;
    if (finish == nullptr && owner == Owner::kThis) finish = &instance;
    if (either == nullptr && owner == Owner::kEither) either = &instance;
  }
  if (finish == nullptr) {
    finish = either;
    record.texts_unsure = either != nullptr;
  }
  record.size = run.size;
  // Where writes are told late, a size seen before the finish marker came
  // may miss a write made before it, if no look saw the text after it.
  for (const int index : {2, 3}) {
    if (writes_late_ && finish != nullptr && run.sized[At(index)] < finish->lo) {
      record.size[At(index)] = kSizeUnknown;
    }
  }
  record.access = run.access;
  record.told = timeline_.told();
  // A text (or the start marker) written after the finish marker, as the
  // system told the order or as the windows show it; one written in the
  // same window as the finish marker is taken as written first, as the
  // protocol has it.
  for (std::size_t i = 0; i < timeline_.rewrites().size(); ++i) {
    const Rewrite& rewrite = timeline_.rewrites()[i];
    const bool start = rewrite.index == kStartMarker;
    if (finish == nullptr || (!IsDetailMarker(rewrite.index) && !start) || rewrite.lo >= ended ||
        rewrite.lo < run.from) {
      continue;
    }
    // A file is told made, then written: writes told with its making,
    // before any other change and any close, are that making. Told later,
    // they may be its maker's, held up, or another program's. A write
    // after a close is one anew.
    const bool after_making = rewrite.told && !rewrite.replaced && !rewrite.closed &&
                              rewrite.follows >= 0 &&
                              timeline_.changes()[At(rewrite.follows)].index == rewrite.index;
    if (after_making && rewrite.lo <= timeline_.changes()[At(rewrite.follows)].hi) continue;
    // In the order told: after the finish marker's making, or after its
    // own write where the sender wrote it over one there.
    const bool finish_told = finish->change >= 0 && timeline_.changes()[At(finish->change)].told;
    const bool finish_written =
        finish->rewrite >= 0 && timeline_.rewrites()[At(finish->rewrite)].told;
    const bool after = rewrite.told && finish_told      ? rewrite.follows >= finish->change
                       : rewrite.told && finish_written ? static_cast<int>(i) > finish->rewrite
                       : rewrite.told ? finish->lo == kBeforeTrace || rewrite.lo > finish->hi
                                      : rewrite.lo > finish->hi;
    // The start marker written anew only where the system told it after
    // the finish marker, or a look saw it so.
    if (start ? rewrite.timed && after : !rewrite.timed || after) {
      record.texts.push_back(rewrite);
      record.texts.back().finishing = after_making;
    }
  }
  return record;
}

// The part of the timeline that a run within `bounds` can meet, with the
// changes `bounds` names numbered as in it.
History Tracer::HistoryFor(RunBounds& bounds) const {
  std::vector<int> keep = bounds.after;
  if (bounds.deleted >= 0) keep.push_back(bounds.deleted);
  History history = Since(HistoryOf(timeline_), bounds.first_lo, &keep);
  if (bounds.deleted >= 0) {
    bounds.deleted = keep.back();
    keep.pop_back();
  }
  bounds.after = keep;
  return history;
}

// The end of a run: at its clean-up, at varnel's end, or, `stopped`, with
// the trace or with a varnel that ended without an outcome.
void Tracer::EndRun(Moment now, int deleted, bool stopped, std::vector<Line>& lines) {
  Run run = *run_;
  run_.reset();
  const Moment ended = settings_.child && child_ended_ >= 0 ? child_ended_
                       : deleted >= 0                       ? timeline_.changes()[At(deleted)].hi
                                                            : now;
  const RunRecord record = Record(run, ended, deleted);
  run.looks_only = !record.told;
  RunRecord sliced = record;
  // Stopped, varnel may be going on past what the trace saw.
  sliced.bounds.open = stopped && !(settings_.child && child_ended_ >= 0);
  const History history = HistoryFor(sliced.bounds);
  const Judgement judgement = JudgeRun(history, sliced, settings_.envelope, stopped);
  const std::string name = "run " + std::to_string(run.number);
  std::string head = name + " ended after " + SecondsOf(now - run.began) + " s: ";
  if (stopped) {
    head = name +
           (settings_.child && child_ended_ >= 0 ? " still going when varnel ended, "
                                                 : " still going when the trace stopped, ") +
           SecondsOf(now - run.began) + " s after it began: ";
  }
  lines.push_back(Line{Ms(now), head + judgement.summary});
  if (!judgement.mismatch.empty()) {
    lines.push_back(Line{Ms(now), name + ": MISMATCH " + judgement.mismatch});
    run.unclear = true;  // what the trace judges rests on a model the run did not keep to
  }
  for (const Finding& finding : run_findings_) Report(run, finding, now, lines);
  run_findings_.clear();
  for (const Finding& finding : judgement.findings) Report(run, finding, now, lines);
  if (stopped) {
    interrupted_ = true;
    if (!run.broken && !run.unclear && !run.looks_only) {
      lines.push_back(Line{Ms(now), name + ": protocol kept so far"});
    } else if (!run.broken && run.looks_only) {
      lines.push_back(
          Line{Ms(now), name + ": no breach the trace can prove so far, by looks alone"});
    }
    broken_ = broken_ || run.broken;
    unclear_ = unclear_ || run.unclear || run.looks_only;
    return;
  }
  ++runs_ended_;
  last_end_ = deleted >= 0 ? timeline_.changes()[At(deleted)].lo : ended;
  last_cleanup_.clear();
  if (deleted >= 0) last_cleanup_.push_back(deleted);
  After after;
  after.run = run;
  after.record = record;
  after.since = now;
  // On its own the trace cannot tell the clean-up over before it has had
  // time to test and delete each marker.
  const Moment cleanup =
      settings_.child ? 0 : Moment{2} * kFinishMarker * settings_.envelope.step_max + slack_;
  after.until = now + std::max(settings_.linger, cleanup);
  after_ = after;
  if (settings_.child) LeftAtEnd(*after_, history, judgement.replays, now, lines);
}

void Tracer::Report(Run& run, const Finding& finding, Moment now, std::vector<Line>& lines) {
  if (!run.noted.insert(finding.key).second) return;
  lines.push_back(Line{Ms(now), "run " + std::to_string(run.number) +
                                    (finding.proven ? ": BREACH " : ": UNCLEAR ") + finding.text});
  (finding.proven ? run.broken : run.unclear) = true;
}

// What the clean-up of the trace's varnel left: each marker still here when
// it ended was there at the clean-up's test and not deleted, or made after
// the test, as every way varnel can have run shows.
void Tracer::LeftAtEnd(After& after, const History& history, const std::vector<Replay>& replays,
                       Moment now, std::vector<Line>& lines) {
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (!Present(applied_[At(index)])) continue;
    bool kept = !replays.empty();
    bool made_after = !replays.empty();
    for (const Replay& replay : replays) {
      const int state = replay.found[At(index)];
      const bool there = state >= 0 && Present(history.changes[At(state)].kind);
      kept = kept && there && replay.deleted[At(index)] < 0;
      made_after = made_after && !there;
    }
    const std::string name = MarkerName(index);
    const std::string text =
        kept         ? name + " is still here after varnel ended: its clean-up did not delete it"
        : made_after ? name + " appeared after varnel's clean-up, before varnel ended"
                     : name + " is here after varnel ended, made as varnel cleaned up";
    Report(after.run, Finding{"left" + std::to_string(index), text + "; " + Stays(index), true},
           now, lines);
  }
}

// What a run without the trace's own varnel left, once the watch after it
// is over (`next`: cut short by the next sending's start marker): markers
// its clean-up did not delete, and markers made after it, which are the
// last sending's made too late or, followed by a sending, maybe the next
// one's made first.
void Tracer::LeftAfterWatch(After& after, Moment now, bool next, std::vector<Line>& lines) {
  std::array<Span, 7> late;  // when each marker made late was made; empty for others
  late.fill(Span{1, 0});
  for (const std::size_t i : after.pending) {
    const Instance& instance = instances_[i];
    late[At(instance.index)] = Span{instance.lo, instance.hi};
  }
  LeftByCleanup(after, now, next, late, lines);
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (late[At(index)].least <= late[At(index)].most) {
      ReportLate(after, index, late[At(index)], now, next, lines);
    }
  }
  for (Finding finding : after.odd) {
    if (next) {
      carried_.push_back(finding);
      finding.text +=
          "; made after varnel's clean-up began, before the next sending's start "
          "marker: whether this sending or the next made it, the trace cannot tell";
      finding.proven = false;
    } else {
      finding.text += "; made after varnel's clean-up began, and no sending began after it";
    }
    Report(after.run, finding, now, lines);
  }
  if (!next) {
    // The last sending's, to the runs that follow.
    for (const std::size_t i : after.pending) instances_[i].run = runs_ended_;
  }
}

// The markers still here that the clean-up met, as every way varnel can
// have run shows: not deleted, made after its test of them (added to
// `late`), or not reached yet.
void Tracer::LeftByCleanup(After& after, Moment now, bool next, std::array<Span, 7>& late,
                           std::vector<Line>& lines) {
  RunBounds bounds = after.record.bounds;
  bounds.until = now;
  bounds.open = true;
  const History history = HistoryFor(bounds);
  const std::vector<Replay> replays = Replays(history, settings_.envelope, bounds, false);
  for (int index = 1; index <= kFinishMarker; ++index) {
    // Cut short by a start marker: that one is the next sending's.
    if (!Present(applied_[At(index)]) || late[At(index)].least <= late[At(index)].most ||
        (next && index == kStartMarker)) {
      continue;
    }
    bool kept = !replays.empty();
    bool made_after = !replays.empty();
    bool outlived = !replays.empty();
    bool unreached = false;
    for (const Replay& replay : replays) {
      const int state = replay.found[At(index)];
      const bool there = state >= 0 && Present(history.changes[At(state)].kind);
      const bool left = there && replay.deleted[At(index)] < 0;
      unreached = unreached || state == -2;
      kept = kept && left;
      made_after = made_after && !there && state != -2;
      outlived = outlived && (left || (!there && state != -2));
    }
    const std::string key = "left" + std::to_string(index);
    const std::string name = MarkerName(index);
    if (kept) {
      Report(after.run,
             Finding{key, name + " was not deleted by varnel's clean-up: " + Stays(index), true},
             now, lines);
    } else if (outlived && !made_after) {
      // Not deleted in some ways varnel can have run, made after its test
      // in the others: it outlives the run either way.
      Report(after.run,
             Finding{key,
                     name +
                         " outlived varnel's clean-up, which did not delete it or tested it "
                         "before it was made: " +
                         Stays(index),
                     true},
             now, lines);
    } else if (unreached) {
      Report(after.run,
             Finding{key,
                     name + " is still here " + SecondsOf(now - after.since) +
                         " s after varnel's clean-up began: whether the clean-up had not come "
                         "to it yet or did not delete it, the trace cannot tell",
                     false},
             now, lines);
    } else {
      // Made as varnel cleaned up, after its test of it: as late as one
      // made after the clean-up.
      const Change& change = timeline_.changes()[At(timeline_.Of(index).back())];
      late[At(index)] = Span{change.lo, change.hi};
    }
  }
}

// A marker made after the clean-up began (within `made`): the last
// sending's, too late, or, `next`, maybe the next one's, first.
void Tracer::ReportLate(After& after, int index, Span made, Moment now, bool next,
                        std::vector<Line>& lines) {
  const std::string when =
      SecondsBetween(std::max<Moment>(made.least - after.since, 0), made.most - after.since);
  const std::string text =
      MarkerName(index) + " appeared " + when + " s after varnel's clean-up began, ";
  const std::string key = "late" + std::to_string(index);
  if (next) {
    Report(after.run,
           Finding{key,
                   text +
                       "before the next sending's start marker: whether this sending made it "
                       "too late (" +
                       Stays(index) + ") or the next sending made it first, the trace cannot tell",
                   false},
           now, lines);
    return;
  }
  const bool there = Present(applied_[At(index)]);
  Report(after.run,
         Finding{key,
                 text + "and no sending began after it and no varnel cleaned it up: " +
                     (there ? Stays(index) : "something else removed it again"),
                 true},
         now, lines);
}

// The end of the watch after a run.
void Tracer::EndWatch(Moment now, bool next, std::vector<Line>& lines) {
  After after = *after_;
  after_.reset();
  if (!settings_.child) LeftAfterWatch(after, now, next, lines);
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (!pending_delete_[At(index)]) continue;
    Report(after.run,
           Finding{"pending" + std::to_string(index),
                   MarkerName(index) +
                       " is still held open by a process after varnel deleted it: the sender "
                       "cannot make it anew until that process closes it",
                   true},
           now, lines);
  }
  Verdict(after.run, now, lines);
  if (settings_.child || (settings_.runs != 0 && runs_ended_ >= settings_.runs)) done_ = true;
}

void Tracer::Verdict(const Run& run, Moment now, std::vector<Line>& lines) {
  broken_ = broken_ || run.broken;
  unclear_ = unclear_ || run.unclear;
  const std::string name = "run " + std::to_string(run.number);
  if (!run.broken && !run.unclear && !run.looks_only) {
    lines.push_back(Line{Ms(now), name + ": protocol kept" + BeginOrder(run.number)});
  } else if (!run.broken) {
    // Looks alone do not see a marker made, written or removed and made
    // again between two of them: they cannot show the protocol kept.
    unclear_ = true;
    lines.push_back(Line{Ms(now), name + ": no breach the trace can prove" +
                                      (run.looks_only ? std::string(", by looks alone") : "")});
  }
}

// " (the order in which E1.$$$ and E6.$$$ were made, before the trace
// began, is not known)": what a run that began before the trace kept, the
// trace cannot judge.
std::string Tracer::BeginOrder(int run) const {
  std::vector<int> before;
  for (const Instance& instance : instances_) {
    if (instance.tag == Instance::Tag::kBegin && run == 1) before.push_back(instance.index);
  }
  std::sort(before.begin(), before.end());
  if (before.size() < 2) return std::string();
  return " (the order in which " + Names(before) +
         " were made, before the trace began, is "
         "not known)";
}

// A marker that is a directory, or not a regular file.
void Tracer::OddKind(int index, Entry::Kind kind, Moment now, std::vector<Line>& lines) {
  const std::string text =
      kind == Entry::Kind::kDirectory
          ? MarkerName(index) + " is a directory: varnel never takes it for " + Role(index) +
                ", and never deletes it"
          : MarkerName(index) +
                " is not a regular file: varnel takes it for a marker and deletes it, and "
                "opens it to echo its text if it is the outcome";
  const Finding finding{"kind" + std::to_string(index), text, true};
  if (run_) {
    run_findings_.push_back(finding);
  } else if (after_ && !settings_.child) {
    // The last sending's, made too late, or the next one's: whose, the
    // end of the watch tells.
    after_->odd.push_back(finding);
    WatchPast(now);
  } else if (after_) {
    Report(after_->run, finding, now, lines);
  } else {
    if (!settings_.child) carried_.push_back(finding);
    if (odd_told_.insert(finding.key).second) {
      lines.push_back(Line{Ms(now), "BREACH " + text});
      broken_ = true;
    }
  }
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
  if (!IsOutcome(status)) {
    // Interrupted, varnel made no clean-up: what it left is not the sender's.
    EndRun(now, -1, true, lines);
    done_ = true;
    return;
  }
  EndRun(now, -1, false, lines);
}

void Tracer::FolderLost(Moment now, std::vector<Line>& lines) {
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

void Tracer::SenderEnded(Moment now) { sender_ended_ = now; }

Moment Tracer::deadline() const {
  if (done_) return -1;
  if (after_ && settings_.child && sender_ended_ >= 0) {
    return std::min(after_->until, sender_ended_ + slack_);
  }
  if (after_) return after_->until;
  if (!settings_.child && settings_.runs == 1 && !any_marker_) return kNoMarker;
  return -1;
}

bool Tracer::WantsAccess(int index, const Look& look) const {
  if (!IsDetailMarker(index) || !Live(look[kFinishMarker]) || !look[index].regular() ||
      look[index].access == Access::kPendingDelete) {
    return false;
  }
  const Entry& last = probed_[index];
  return last.access != Access::kReadable || !last.SameAs(look[index]);
}

}  // namespace varnel::trace
