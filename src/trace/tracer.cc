#include "trace/tracer.h"

#include <algorithm>

#include "markers/markers.h"

namespace varnel::trace {

namespace {

// The order in which the sending program makes its markers: the changes of
// one look are told in it.
constexpr int kProtocolOrder[] = {kStartMarker, 1, 2, 3, 4, kFinishMarker};

bool IsOutcome(int index) { return index >= kFirstOutcomeMarker && index <= kLastOutcomeMarker; }

std::string Bytes(std::uint64_t size) {
  return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

std::string Meaning(int index) {
  if (index == kStartMarker) return "start";
  if (index == kFinishMarker) return "finish";
  return "outcome " + std::to_string(index);
}

// What the monitor reports for an outcome, in words.
const char* OutcomeWords(int outcome) {
  switch (outcome) {
    case 1:
      return "the dial-up connection failed";
    case 2:
      return "connecting to the SMTP server failed";
    case 3:
      return "sending the message failed";
    case 4:
      return "a name was not found";
    default:
      return "sent";
  }
}

// What a marker is to the monitor, for a directory of its name.
const char* Role(int index) {
  if (index == kStartMarker) return "the start marker";
  if (index == kFinishMarker) return "the finish marker";
  return "an outcome marker";
}

int Files(const Look& look) {
  int count = 0;
  for (int index = 1; index <= kFinishMarker; ++index) count += look[index].file() ? 1 : 0;
  return count;
}

std::string FinishName() { return MarkerName(kFinishMarker); }

// The name and meaning columns of a marker's line: "E5.$$$  start      ".
std::string MarkerLabel(int index) {
  std::string label = MarkerName(index) + "  " + Meaning(index);
  label.resize(std::max<std::size_t>(label.size(), 17), ' ');
  return label + "  ";
}

}  // namespace

std::string Seconds(std::int64_t ms) {
  return std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
}

void Tracer::Begin(const Look& look, std::vector<Line>& lines) {
  for (const int index : kProtocolOrder) {
    const Entry& entry = look[index];
    if (entry.kind == Entry::Kind::kAbsent) continue;
    lines.push_back(Line{0, MarkerLabel(index) + "here when the trace began, " +
                                (entry.file() ? Bytes(entry.size) : "a directory")});
    if (!entry.file()) {
      broken_ = true;
      continue;
    }
    OpenRun(0);
    Note(Breach::kStale, index,
         MarkerName(index) +
             " was here when the trace began, left by an interrupted run? The next run of "
             "varnel takes it as its own");
    Appeared(index, look, 0);
  }
  Settle(look, 0, lines);
}

void Tracer::Observe(const Look& look, std::int64_t now, std::vector<Line>& lines) {
  if (done_) return;
  for (const int index : kProtocolOrder) {
    if (look[index].kind != Entry::Kind::kAbsent) {
      Change(index, last_[index], look, now, lines);
    }
  }
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (look[index].kind == Entry::Kind::kAbsent) Change(index, last_[index], look, now, lines);
  }
  Settle(look, now, lines);
}

// What follows from a look once its changes are told: the detail files that
// could not be opened, the directories, the end of the run, the timeline.
void Tracer::Settle(const Look& look, std::int64_t now, std::vector<Line>& lines) {
  for (const int index : {2, 3}) {
    const Entry& entry = look[index];
    if (entry.access == Access::kUntried) continue;
    const Access before = probed_[index].access;
    if (entry.access != before) {
      const char* told = entry.access == Access::kHeld     ? "held open without read sharing"
                         : entry.access == Access::kDenied ? "cannot be opened for reading"
                         : before != Access::kUntried      ? "can be opened again"
                                                           : nullptr;
      if (told != nullptr) lines.push_back(Line{now, MarkerLabel(index) + told});
    }
    probed_[index] = entry;
    // A detail file that cannot be opened while the finish marker is there
    // cannot be read by the monitor either.
    if (entry.access == Access::kHeld) {
      Note(Breach::kHeld, index,
           MarkerName(index) + " was held open without read sharing after the finish marker " +
               FinishName() +
               ": varnel cannot read it, echoes none of its text and may not delete it");
    } else if (entry.access == Access::kDenied) {
      Note(Breach::kDenied, index,
           MarkerName(index) + " could not be opened for reading after the finish marker " +
               FinishName() + ": varnel echoes none of its text");
    }
  }
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (look[index].kind != Entry::Kind::kDirectory) continue;
    Note(Breach::kDirectory, index,
         MarkerName(index) + " is a directory: varnel never takes it for " + Role(index) +
             ", and never deletes it");
  }
  last_ = look;
  if (run_ && Files(look) == 0) {
    if (!with_monitor_) {
      EndRun(End::kCleanedUp, now, lines);
    } else if (run_->emptied_at < 0) {
      run_->emptied_at = now;
    }
  }
  if (with_monitor_) CheckTimeline(look, now, lines);
}

void Tracer::Change(int index, const Entry& before, const Look& look, std::int64_t now,
                    std::vector<Line>& lines) {
  using Kind = Entry::Kind;
  const Entry& after = look[index];
  std::string told;
  if (before.kind == after.kind) {
    if (after.kind != Kind::kFile || before.SameAs(after)) return;
    told = after.size > before.size   ? "grew to " + Bytes(after.size)
           : after.size < before.size ? "shrank to " + Bytes(after.size)
                                      : "changed, " + Bytes(after.size);
  } else if (after.kind == Kind::kAbsent) {
    told = before.file() ? "removed" : "directory removed";
  } else if (after.kind == Kind::kDirectory) {
    told = before.kind == Kind::kAbsent ? "appeared as a directory" : "turned into a directory";
  } else {
    told =
        (before.kind == Kind::kAbsent ? "appeared, " : "turned into a file, ") + Bytes(after.size);
  }
  lines.push_back(Line{now, MarkerLabel(index) + told});

  if (after.kind == Kind::kDirectory) {
    broken_ = true;
  } else if (after.file() &&
             (!before.file() || (index == kStartMarker && run_ && run_->finished))) {
    // A start marker made anew over the old one after the finish marker:
    // the next sending has begun.
    Appeared(index, look, now);
  } else if (after.file() && IsDetailMarker(index) && run_ && run_->finished &&
             run_->at_finish[index].file() && !run_->at_finish[index].SameAs(after)) {
    Note(Breach::kLateText, index,
         MarkerName(index) + " changed after the finish marker " + FinishName() + " (" +
             Bytes(run_->at_finish[index].size) + " then, " + Bytes(after.size) +
             " now): varnel may echo only part of its text");
  }
  if (!after.file()) probed_[index] = Entry{};
}

// A marker file appeared at `now`: it may begin a run, and what it means
// depends on what the run has seen.
void Tracer::Appeared(int index, const Look& look, std::int64_t now) {
  OpenRun(now);
  Run& run = *run_;
  if (run.emptied_at >= 0) {
    // All gone, and then more: made after the monitor's clean-up.
    run.emptied_at = -1;
    Note(Breach::kAfterCleanup, index,
         MarkerName(index) +
             " appeared after varnel's clean-up: it stays, and the next run of varnel takes it "
             "as its own");
    return;
  }
  if (index == kStartMarker) {
    if (run.finished) {
      Note(Breach::kNewStart, index,
           MarkerName(index) + " appeared again after the finish marker " + FinishName() +
               ", before varnel's clean-up: a new sending began on the old markers, and the "
               "next run of varnel takes them as its own");
    } else if (!run.started) {
      run.started = true;
      if (!with_monitor_) return;
      if (now <= kStartWaitMs) {
        start_in_time_ = true;
      } else {
        Note(Breach::kLateStart, index,
             MarkerName(index) + " appeared " + Seconds(now) +
                 " s after the trace began, after varnel's 20-second start wait: a varnel "
                 "started with the trace has reported 10");
      }
    }
  } else if (IsOutcome(index) && run.finished) {
    Note(Breach::kLateOutcome, index,
         MarkerName(index) + " appeared after the finish marker " + FinishName() +
             ": varnel takes the outcome when it sees " + FinishName() +
             " (it looks once a second), so whether it reports this one is chance");
  } else if (index == kFinishMarker && !run.finished) {
    run.finished = true;
    run.finished_at = now;
    run.at_finish = look;
    if (!run.started) {
      Note(Breach::kFinishWithoutStart, index,
           FinishName() + " appeared without the start marker " + MarkerName(kStartMarker) +
               ": varnel, still waiting for the start, does not look at it and reports 10");
    }
  }
}

// Begins the next run at `now`, unless one is in progress.
void Tracer::OpenRun(std::int64_t now) {
  if (run_) return;
  run_.emplace();
  run_->number = runs_ended_ + 1;
  run_->began = now;
}

void Tracer::Note(Breach breach, int index, std::string text) {
  if (run_ && !Noted(breach, index)) run_->found.push_back(Found{breach, index, std::move(text)});
}

bool Tracer::Noted(Breach breach, int index) const {
  return std::any_of(run_->found.begin(), run_->found.end(), [&](const Found& found) {
    return found.breach == breach && found.index == index;
  });
}

// The timeline of a monitor started with the trace: when it must have
// ended, and what it left.
void Tracer::CheckTimeline(const Look& look, std::int64_t now, std::vector<Line>& lines) {
  if (done_) return;
  if (run_ && run_->emptied_at >= 0) {
    if (now >= run_->emptied_at + kSettleMs) EndRun(End::kCleanedUp, now, lines);
  } else if (run_ && run_->finished && start_in_time_ && now >= run_->finished_at + kGraceMs) {
    for (int index = 1; index <= kFinishMarker; ++index) {
      if (!look[index].file() || Noted(Breach::kAfterCleanup, index)) continue;
      Note(Breach::kOutlived, index,
           MarkerName(index) + " was still here " + Seconds(now - run_->finished_at) +
               " s after the finish marker " + FinishName() +
               ": varnel did not delete it, and the next run of varnel takes it as its own");
    }
    EndRun(End::kOutlived, now, lines);
  } else if (!start_in_time_ && now >= kStartWaitMs + kGraceMs) {
    if (run_) {
      EndRun(End::kOutlived, now, lines);
    } else {
      NoRun(now, lines);
    }
  }
}

// With a monitor, the trace ends without a run: nothing came in time.
void Tracer::NoRun(std::int64_t now, std::vector<Line>& lines) {
  OpenRun(now);
  lines.push_back(Line{now, "run " + std::to_string(run_->number) +
                                ": no marker appeared within varnel's 20-second start wait"});
  Conclude(now, false, lines);
}

void Tracer::Stop(std::int64_t now, std::vector<Line>& lines) {
  if (done_) return;
  if (run_) {
    EndRun(End::kStopped, now, lines);
  } else if (with_monitor_ && !start_in_time_ && now >= kStartWaitMs) {
    NoRun(now, lines);
  }
  done_ = true;
}

std::int64_t Tracer::deadline() const {
  if (!with_monitor_ || done_) return -1;
  if (run_ && run_->emptied_at >= 0) return run_->emptied_at + kSettleMs;
  std::int64_t due = -1;
  if (run_ && run_->finished && start_in_time_) due = run_->finished_at + kGraceMs;
  if (!start_in_time_) {
    const std::int64_t give_up = kStartWaitMs + kGraceMs;
    due = due < 0 ? give_up : std::min(due, give_up);
  }
  return due;
}

bool Tracer::WantsAccess(int index, const Look& look) const {
  if (!IsDetailMarker(index) || !look[kFinishMarker].file() || !look[index].file()) return false;
  const Entry& last = probed_[index];
  return last.access != Access::kReadable || !last.SameAs(look[index]);
}

void Tracer::EndRun(End how, std::int64_t now, std::vector<Line>& lines) {
  const Run& run = *run_;
  const std::int64_t end = how == End::kCleanedUp && run.emptied_at >= 0 ? run.emptied_at : now;
  std::string text = "run " + std::to_string(run.number);
  switch (how) {
    case End::kCleanedUp:
      text += " ended after " + Seconds(end - run.began) + " s: ";
      break;
    case End::kOutlived:
      text += " left markers behind, " + Seconds(end - run.began) + " s after it began: ";
      break;
    case End::kStopped:
      text += " still going when the trace stopped, " + Seconds(end - run.began) +
              " s after it began: ";
      break;
  }
  if (run.finished) {
    const auto present = [&](int index) { return run.at_finish[index].file(); };
    const int outcome = OutcomeOf(present);
    text += "at the finish, outcome " + std::to_string(outcome) + ", " + OutcomeWords(outcome);
    std::vector<int> beaten;  // the other outcome markers there
    for (int index = outcome + 1; outcome != 0 && index <= kLastOutcomeMarker; ++index) {
      if (present(index)) beaten.push_back(index);
    }
    if (!beaten.empty()) {
      text += " (" + MarkerName(outcome) + " wins over ";
      for (std::size_t i = 0; i < beaten.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == beaten.size() ? " and " : ", ") + MarkerName(beaten[i]);
      }
      text += ")";
    }
    if (IsDetailMarker(outcome)) {
      const Entry& detail = run.at_finish[outcome];
      if (detail.access == Access::kHeld || detail.access == Access::kDenied) {
        text += "; " + MarkerName(outcome) + " cannot be opened: no text to echo";
      } else if (detail.size == 0) {
        text += "; " + MarkerName(outcome) + " is empty: no text to echo";
      } else {
        text += "; " + MarkerName(outcome) + " holds " + Bytes(detail.size) + " of text to echo";
      }
    }
  } else {
    text += "no finish marker, so no outcome";
  }
  lines.push_back(Line{now, text});
  Conclude(now, how == End::kStopped, lines);
}

// The verdict on the run in progress, which then ends: "protocol kept", or
// each breach on a line of its own.
void Tracer::Conclude(std::int64_t now, bool so_far, std::vector<Line>& lines) {
  if (with_monitor_ && !start_in_time_ && !run_->started && now >= kStartWaitMs) {
    Note(Breach::kNoStart, kStartMarker,
         MarkerName(kStartMarker) +
             " did not appear within varnel's 20-second start wait: varnel reports 10");
  }
  const std::string name = "run " + std::to_string(run_->number);
  if (run_->found.empty()) {
    lines.push_back(Line{now, name + (so_far ? ": protocol kept so far" : ": protocol kept")});
  }
  for (const Found& found : run_->found) {
    lines.push_back(Line{now, name + ": BREACH " + found.text});
    broken_ = true;
  }
  run_.reset();
  probed_ = Look{};
  ++runs_ended_;
  if (runs_ != 0 && runs_ended_ >= runs_) done_ = true;
}

}  // namespace varnel::trace
