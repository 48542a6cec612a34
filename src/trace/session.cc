#include "trace/session.h"

#include <algorithm>
#include <array>
#include <utility>

#include "markers/directory.h"
#include "markers/markers.h"
#include "trace/tracer.h"
#include "trace/words.h"

namespace varnel::trace {

namespace {

// "  12.345": seconds since the trace began, right-aligned.
std::string Stamp(std::int64_t ms) {
  const std::string text = Seconds(ms);
  return std::string(text.size() < 8 ? 8 - text.size() : 0, ' ') + text;
}

bool AnyGone(const Sights& before, const Sights& after) {
  for (int index = 1; index <= kFinishMarker; ++index) {
    const auto at = static_cast<std::size_t>(index);
    if (before[at].entry.kind != Entry::Kind::kAbsent &&
        after[at].entry.kind == Entry::Kind::kAbsent) {
      return true;
    }
  }
  return false;
}

}  // namespace

const char* VerdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::kBroken:
      return "broken";
    case Verdict::kUnclear:
      return "unclear";
    case Verdict::kInterrupted:
      return "interrupted";
    default:
      return "kept";
  }
}

Session::Session(Watcher& watcher, const Options& options, bool child, std::string program)
    : watcher_(watcher), options_(options), child_(child), program_(std::move(program)) {}

Session::~Session() = default;

// The trace's own clock counts from its first look.
Moment Session::Now() { return watcher_.Now() - began_; }

// The six markers, one after the other, each with the moments its look
// began and ended. Against the order in which the sender makes them
// (finish, outcomes, start), a marker seen is then never seen older than
// one the sender made before it, and a detail text complete before the
// finish marker is seen complete beside it.
Sights Session::LookAt() {
  Sights found;
  for (const int index : {kFinishMarker, 4, 3, 2, 1, kStartMarker}) {
    Sight& sight = found[static_cast<std::size_t>(index)];
    sight.begun = Now();
    sight.entry = watcher_.Look(MarkerPath(base_, index));
    sight.ended = Now();
    if (sight.entry.file()) sight.age_ms = watcher_.AgeOf(sight.entry.stamp);
  }
  Look look;
  for (int index = 1; index <= kFinishMarker; ++index) {
    look[index] = found[static_cast<std::size_t>(index)].entry;
  }
  for (const int index : {2, 3}) {
    if (tracer_ == nullptr || !tracer_->WantsAccess(index, look)) continue;
    const Access access = watcher_.TryOpen(MarkerPath(base_, index), false);
    if (access != Access::kUntried) found[static_cast<std::size_t>(index)].entry.access = access;
  }
  return found;
}

void Session::TakeNotices() {
  if (!watch_.notices) return;
  std::vector<Notice> notices;
  const Moment begun = Now();
  const bool complete = watcher_.TakeNotices(notices);
  const Moment ended = Now();
  // Opens and closes of a file read change nothing a look would see.
  const bool changes = std::any_of(notices.begin(), notices.end(), [](const Notice& notice) {
    return notice.what != Notice::What::kOpened && notice.what != Notice::What::kClosedUnwritten;
  });
  if (changes || !complete) changed_ = true;
  tracer_->Notify(notices, begun, ended, complete);
}

// The notices so far, then a look.
Sights Session::LookNow() {
  TakeNotices();
  changed_ = false;
  last_look_ = Now();
  return LookAt();
}

// The look, then the notices of what changed while the trace looked: each
// is known to the tracer in the order it came. A marker those notices tell
// made or removed since the look showed it is looked at once more, so
// that a file made while the trace looked is told with its size; once
// only, so that no stream of changes holds the trace here.
Sights Session::Seen(const Sights& look) {
  tracer_->See(look);
  TakeNotices();
  changed_ = false;
  if (!tracer_->Outdated(look)) return look;
  Sights again = LookAt();
  tracer_->See(again);
  TakeNotices();
  changed_ = false;
  return again;
}

// Writes the lines so far, each in one write; once the system has refused
// one, nothing more is written.
void Session::Write() {
  for (const Line& line : lines_) {
    if (!writing_) break;
    std::string text = Stamp(line.ms) + "  ";
    if (options_.clock) text += watcher_.LocalTime() + "  ";
    writing_ = watcher_.WriteOut(text + line.text + "\n");
  }
  lines_.clear();
}

bool Session::Begin() {
  base_ = MarkerBaseIn(options_.dir, watcher_.Syntax());
  Tracer::Settings settings;
  settings.runs = options_.runs;
  settings.child = child_;
  settings.fresh = options_.fresh;
  settings.envelope = watcher_.VarnelEnvelope();
  if (options_.linger >= 0) settings.linger = options_.linger * 1000;
  // The notices are gathered from before the first look on: a change the
  // look shows may be told again, but none it misses is lost.
  const Moment watching = watcher_.Now();
  watch_ = watcher_.WatchFolder(options_.dir);
  began_ = watcher_.Now();
  last_ = LookAt();
  tracer_ = std::make_unique<Tracer>(settings);
  // The first line comes once the first look is taken, so that a wrapper
  // can wait for it before it starts the sender.
  writing_ = watcher_.WriteOut("varnel-trace " VARNEL_VERSION ": watching " + options_.dir +
                               " every " + std::to_string(options_.interval) + " ms from " +
                               watcher_.LocalTime() + "\n");
  tracer_->Begin(last_, watch_, watching - began_, lines_);
  Write();
  return writing_;
}

void Session::VarnelStarting() { starting_ = Now(); }

void Session::VarnelStarted() {
  tracer_->ChildStarted(starting_);
  lines_.push_back(Line{starting_ / 1000, "started " + program_});
  Write();
}

void Session::VarnelNotStarted(const std::string& why) {
  lines_.push_back(Line{starting_ / 1000, "cannot run " + program_ + ": " + why});
  Write();
}

void Session::VarnelEnded(int status) {
  last_ = Seen(LookNow());
  tracer_->ChildEnded(last_, Now(), status, lines_);
  Write();
}

void Session::SenderEnded() { tracer_->SenderEnded(Now()); }

// The folder is looked at every interval during a run, and otherwise once
// a second, or only when the system tells of a change; a change told
// brings the next look forward, to no less than an interval after the
// last, so that no stream of changes can hold the trace from looking.
std::int64_t Session::Due() {
  const Moment interval = options_.interval * 1000;
  Moment due = last_look_ + (tracer_->busy() || !watch_.wakes ? interval : kIdleLookMs * 1000);
  if (changed_) due = std::min(due, last_look_ + interval);
  if (tracer_->deadline() >= 0) due = std::min(due, tracer_->deadline());
  return std::max<Moment>(0, due - Now());
}

void Session::Step(bool changed) {
  if (tracer_->done()) return;
  const Moment interval = options_.interval * 1000;
  const bool due = Due() == 0;
  if (changed && !watch_.notices) changed_ = true;
  TakeNotices();
  if (due || (changed_ && Now() >= last_look_ + interval)) {
    const Sights look = LookNow();
    // A folder that is gone or unreadable looks like markers that went;
    // it is asked about whenever one goes, and at every idle look.
    if ((AnyGone(last_, look) || changed || !tracer_->busy()) &&
        !watcher_.FolderReadable(options_.dir)) {
      tracer_->FolderLost(Now(), lines_);
    } else {
      last_ = Seen(look);
      tracer_->Observe(last_, Now(), lines_);
    }
  }
  Write();
}

void Session::Stop() {
  tracer_->Stop(Now(), lines_);
  Write();
}

bool Session::done() const { return tracer_->done(); }

Verdict Session::verdict() const {
  if (tracer_->broken()) return Verdict::kBroken;
  if (tracer_->unclear()) return Verdict::kUnclear;
  if (tracer_->interrupted()) return Verdict::kInterrupted;
  return Verdict::kKept;
}

}  // namespace varnel::trace
