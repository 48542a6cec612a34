#include "trace/tracer.h"

#include <algorithm>

#include "markers/markers.h"
#include "monitor/run.h"

namespace varnel::trace {

namespace {

// The order in which the sending program makes its markers: the changes of
// one look are told in it.
constexpr int kProtocolOrder[] = {kStartMarker, 1, 2, 3, 4, kFinishMarker};

// What a sending's markers say when they give no outcome.
constexpr int kUnfinished = -1;  // no finish marker of its own
constexpr int kNoStart = -2;     // markers, but no start marker

std::size_t At(int index) { return static_cast<std::size_t>(index); }

std::string Bytes(std::uint64_t size) {
  return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

std::string Meaning(int index) {
  if (index == kStartMarker) return "start";
  if (index == kFinishMarker) return "finish";
  return "outcome " + std::to_string(index);
}

// What varnel reports for an outcome, in words.
std::string OutcomeWords(int outcome) {
  switch (outcome) {
    case 0:
      return "0, sent";
    case 1:
      return "1, the dial-up connection failed";
    case 2:
      return "2, connecting to the SMTP server failed";
    case 3:
      return "3, sending the message failed";
    case 4:
      return "4, a name was not found";
    case kOutcomeNeverStarted:
      return "10, sending never started";
    default:
      return std::to_string(outcome);
  }
}

// "0 or 1", "0, 1 or 4".
std::string Either(const std::set<int>& outcomes) {
  std::string text;
  std::size_t i = 0;
  for (const int outcome : outcomes) {
    text += (i == 0 ? "" : i + 1 == outcomes.size() ? " or " : ", ") + std::to_string(outcome);
    ++i;
  }
  return text;
}

// What the sender meant, in words.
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

// What a marker is to the monitor, for a directory of its name.
const char* Role(int index) {
  if (index == kStartMarker) return "the start marker";
  if (index == kFinishMarker) return "the finish marker";
  return "an outcome marker";
}

bool AnyFile(const Look& look) {
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (look[index].file() && look[index].access != Access::kPendingDelete) return true;
  }
  return false;
}

// A file that is there to the monitor: present, and not merely waiting for
// its last handle to close.
bool Live(const Entry& entry) { return entry.file() && entry.access != Access::kPendingDelete; }

// A file made anew or first seen: absent (or not a file) before.
bool Appeared(const Entry& before, const Entry& after) { return Live(after) && !Live(before); }

std::string FinishName() { return MarkerName(kFinishMarker); }

// The name and meaning columns of a marker's line: "E5.$$$  start      ".
std::string MarkerLabel(int index) {
  std::string label = MarkerName(index) + "  " + Meaning(index);
  label.resize(std::max<std::size_t>(label.size(), 17), ' ');
  return label + "  ";
}

}  // namespace

std::string Seconds(std::int64_t ms) {
  const std::string sign = ms < 0 ? "-" : "";
  ms = ms < 0 ? -ms : ms;
  return sign + std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
}

void Tracer::Begin(const Look& look, const std::array<bool, 7>& young, std::vector<Line>& lines) {
  std::array<bool, 7> fresh{};
  for (const int index : kProtocolOrder) {
    const Entry& entry = look[index];
    if (entry.kind == Entry::Kind::kAbsent) continue;
    std::string what = entry.kind == Entry::Kind::kDirectory ? "a directory"
                       : entry.kind == Entry::Kind::kOther   ? "not a regular file"
                                                             : Bytes(entry.size);
    if (entry.access == Access::kPendingDelete) {
      what += ", deleted but still held open by a process";
    } else if (entry.file()) {
      fresh[At(index)] = young[At(index)];
      what += young[At(index)] ? ", just made" : ", left by an earlier run?";
    }
    lines.push_back(Line{0, MarkerLabel(index) + "here when the trace began, " + what});
  }
  told_ = look;
  last_ = look;
  if (settings_.child || AnyFile(look)) OpenRun(0, look, fresh);
  Probed(look, 0, lines);
  for (int index = 1; index <= kFinishMarker; ++index) OddKind(index, look[index]);
  JudgeOddKinds(0, lines);
}

void Tracer::ChildStarted(std::int64_t now) { child_started_ = now; }

void Tracer::Observe(const Look& look, std::int64_t now, std::vector<Line>& lines) {
  if (done_) return;
  if (folder_lost_) {
    folder_lost_ = false;
    lines.push_back(Line{now, "the folder can be read again"});
  }
  // The changes, told in the order in which the sender makes markers;
  // removals last.
  for (const int index : kProtocolOrder) {
    if (look[index].kind != Entry::Kind::kAbsent) Tell(index, look[index], now, lines);
  }
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (look[index].kind == Entry::Kind::kAbsent) Tell(index, look[index], now, lines);
  }
  Probed(look, now, lines);

  if (run_ && run_->cleanup < 0) {
    bool gone = false;
    for (int index = 1; index <= kFinishMarker; ++index) {
      // Deleted, or deleted while a process still holds it open; a file
      // turned into a directory is the sender's doing.
      const Entry& after = look[index];
      gone = gone || (Live(last_[index]) && (after.kind == Entry::Kind::kAbsent ||
                                             after.access == Access::kPendingDelete));
    }
    if (settings_.child) {
      // varnel's clean-up is its last act: it began with the first marker
      // that went after the last one made. One that somebody else removed
      // earlier ends nothing.
      bool made = false;
      for (int index = 1; index <= kFinishMarker; ++index) {
        const Entry& before = last_[index];
        const Entry& after = look[index];
        made = made || Appeared(before, after) ||
               (Live(before) && Live(after) && before.stamp != after.stamp);
      }
      if (gone && (run_->gone < 0 || made)) {
        run_->gone = now;
        run_->seen = last_;
      } else if (made) {
        run_->gone = -1;
      }
      for (int index = 1; index <= kFinishMarker; ++index) {
        Track(index, last_[index], look[index], now);
      }
      if (run_->made[At(kFinishMarker)] == now) {
        for (const int detail : {2, 3}) run_->size_at_finish[At(detail)] = look[detail].size;
      }
      run_->history.Add(now, look);
      if (run_->gone < 0) run_->seen = look;
    } else if (gone) {
      // The sender never removes a marker: one that goes is varnel's
      // clean-up, which removes every marker present in one pass.
      run_->cleanup = now;
      for (int index = 1; index <= kFinishMarker; ++index) {
        survivors_[At(index)] =
            Live(look[index]) && Live(last_[index]) && look[index].stamp == last_[index].stamp;
      }
      EndRun(now, false, lines);
      Outside(look, now, true, lines);
    } else {
      for (int index = 1; index <= kFinishMarker; ++index) {
        Track(index, last_[index], look[index], now);
      }
      if (run_->made[At(kFinishMarker)] == now) {
        for (const int detail : {2, 3}) run_->size_at_finish[At(detail)] = look[detail].size;
      }
      run_->history.Add(now, look);
      run_->seen = look;
    }
  } else if (!run_) {
    Outside(look, now, false, lines);
  }
  JudgeOddKinds(now, lines);
  if (lingering() && now >= linger_until_) EndLinger(look, now, lines);
  if (!settings_.child && settings_.runs == 1 && !any_marker_ && now >= kNoMarkerMs) {
    lines.push_back(Line{now, "no marker appeared within " + Seconds(kNoMarkerMs) +
                                  " s: a varnel started with the trace reported 10"});
    done_ = true;
  }
  last_ = look;
  last_ms_ = now;
}

// Tells the change of marker `index` since it was last told, if it is one
// a person would count: a text that grows is told at most every
// kGrowthLineMs, a new last-write time without a new size not at all.
void Tracer::Tell(int index, const Entry& after, std::int64_t now, std::vector<Line>& lines) {
  using Kind = Entry::Kind;
  const Entry before = told_[index];
  std::string told;
  if (before.kind == after.kind) {
    if (after.kind == Kind::kFile && after.access == Access::kPendingDelete &&
        before.access != Access::kPendingDelete) {
      told = "deleted, but still held open by a process: it stays until that process closes it";
    } else if (after.kind != Kind::kFile || after.size == before.size ||
               now - told_at_[At(index)] < kGrowthLineMs) {
      return;
    } else {
      told = after.size > before.size ? "grew to " + Bytes(after.size)
                                      : "shrank to " + Bytes(after.size);
    }
  } else if (after.kind == Kind::kAbsent) {
    if (before.kind == Kind::kFile && last_[index].kind == Kind::kFile &&
        last_[index].size != before.size) {
      lines.push_back(Line{now, MarkerLabel(index) + "grew to " + Bytes(last_[index].size)});
    }
    told = before.kind == Kind::kDirectory ? "directory removed" : "removed";
  } else if (after.kind == Kind::kDirectory) {
    told = before.kind == Kind::kAbsent ? "appeared as a directory" : "turned into a directory";
  } else if (after.kind == Kind::kOther) {
    told = "appeared, not a regular file (a FIFO, socket or device)";
  } else {
    told =
        (before.kind == Kind::kAbsent ? "appeared, " : "turned into a file, ") + Bytes(after.size);
  }
  lines.push_back(Line{now, MarkerLabel(index) + told});
  told_[index] = after;
  told_at_[At(index)] = now;
  OddKind(index, after);
}

// A marker that is a directory or not a regular file, judged once the look
// is through: it may open a run.
void Tracer::OddKind(int index, const Entry& entry) {
  if (entry.kind != Entry::Kind::kDirectory && entry.kind != Entry::Kind::kOther) return;
  const std::string text =
      entry.kind == Entry::Kind::kDirectory
          ? MarkerName(index) + " is a directory: varnel never takes it for " + Role(index) +
                ", and never deletes it"
          : MarkerName(index) +
                " is not a regular file: varnel takes it for a marker and deletes it, and "
                "opens it to echo its text if it is the outcome";
  odd_kinds_.emplace_back("kind" + std::to_string(index), text);
}

void Tracer::JudgeOddKinds(std::int64_t now, std::vector<Line>& lines) {
  for (const auto& [key, text] : odd_kinds_) {
    if (run_ && run_->cleanup < 0) {
      Note(key, text);
    } else {
      LateBreach(key, text, now, lines);
    }
  }
  odd_kinds_.clear();
}

// What a change of marker `index` means for the run under way.
void Tracer::Track(int index, const Entry& before, const Entry& after, std::int64_t now) {
  Run& run = *run_;
  const std::size_t at = At(index);
  const bool rewritten = Live(before) && Live(after) && before.stamp != after.stamp;
  if (Appeared(before, after) || rewritten) any_marker_ = true;
  if (Appeared(before, after) || (rewritten && run.origin[at] != Origin::kFresh)) {
    // New, or made anew over a marker left by an earlier run: this
    // sending's.
    run.origin[at] = Origin::kFresh;
    run.made[at] = now;
  } else if (rewritten && IsDetailMarker(index) && run.made[At(kFinishMarker)] >= 0) {
    run.late_text.push_back(TextChange{index, now, before.size, after.size});
  } else if (rewritten && index == kStartMarker && run.made[At(kFinishMarker)] >= 0) {
    if (run.restarted < 0) run.restarted = now;
  }
}

// The detail files that the look tried to open.
void Tracer::Probed(const Look& look, std::int64_t now, std::vector<Line>& lines) {
  for (const int index : {2, 3}) {
    const Entry& entry = look[index];
    if (entry.access == Access::kUntried || entry.access == Access::kPendingDelete) continue;
    const trace::Access before = probed_[index].access;
    if (entry.access != before) {
      const char* told = entry.access == Access::kHeld     ? "held open without read sharing"
                         : entry.access == Access::kDenied ? "cannot be opened for reading"
                         : before != Access::kUntried      ? "can be opened again"
                                                           : nullptr;
      if (told != nullptr) lines.push_back(Line{now, MarkerLabel(index) + told});
    }
    probed_[index] = entry;
    if (run_ && run_->cleanup < 0 && entry.access != Access::kReadable &&
        run_->access[At(index)] == Access::kUntried) {
      run_->access[At(index)] = entry.access;
    }
  }
}

void Tracer::OpenRun(std::int64_t now, const Look& look, const std::array<bool, 7>& fresh) {
  run_.emplace();
  Run& run = *run_;
  run.number = runs_ended_ + 1;
  run.began = now;
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (!Live(look[index])) continue;
    any_marker_ = true;
    run.origin[At(index)] = fresh[At(index)] ? Origin::kFresh : Origin::kStale;
    run.made[At(index)] = fresh[At(index)] ? now : -1;
  }
  if (run.made[At(kFinishMarker)] >= 0) {
    for (const int detail : {2, 3}) run.size_at_finish[At(detail)] = look[detail].size;
  }
  if (now > 0) {
    // Until the look before, the markers made in this one were not there.
    Look before = look;
    for (int index = 1; index <= kFinishMarker; ++index) {
      if (fresh[At(index)]) before[index] = Entry{};
    }
    run.history.Add(std::min(last_ms_, now - 1), before);
  }
  run.history.Add(now, look);
  run.seen = look;
  survivors_ = {};
  pending_finish_ = -1;
  linger_until_ = -1;
}

// A look with no run under way: after a run, or before the first. Until
// kCleanUpMs after the look that saw the clean-up begin (`cleanup_look`),
// what is still there may be the clean-up half done.
void Tracer::Outside(const Look& look, std::int64_t now, bool cleanup_look,
                     std::vector<Line>& lines) {
  std::array<bool, 7> made{};
  bool any = false;
  for (int index = 1; index <= kFinishMarker; ++index) {
    const Entry& before = last_[index];
    const Entry& after = look[index];
    const std::size_t at = At(index);
    if (survivors_[at] && Live(after) && after.stamp == before.stamp &&
        (cleanup_look || now < linger_since_ + kCleanUpMs)) {
      continue;  // the clean-up may still be deleting it
    }
    if (survivors_[at]) {
      survivors_[at] = false;
      if (Live(after) && after.stamp == before.stamp) {
        LateBreach("kept" + std::to_string(index),
                   MarkerName(index) +
                       " was not deleted by varnel's clean-up: it stays, and the next run of "
                       "varnel takes it as its own",
                   now, lines);
        continue;
      }
    }
    made[at] = Live(after) && (!Live(before) || before.stamp != after.stamp);
    any = any || made[at];
  }
  if (!any) return;
  if (!lingering()) {
    Kept(now, lines);
    if (!settings_.child) OpenRun(now, look, made);
    return;
  }
  if (!settings_.child && made[At(kStartMarker)]) {
    // The next sending has begun; a finish marker made since the clean-up
    // is taken for its own (it may make the finish marker first).
    const std::int64_t finish = pending_finish_;
    if (finish >= 0 && Live(look[kFinishMarker])) made[At(kFinishMarker)] = true;
    Kept(now, lines);
    OpenRun(now, look, made);
    if (finish >= 0 && run_->made[At(kFinishMarker)] >= 0) run_->made[At(kFinishMarker)] = finish;
    return;
  }
  const std::string since = settings_.child
                                ? Seconds(now - linger_since_) + " s after varnel ended"
                                : Seconds(now - linger_since_) + " s after varnel's clean-up";
  for (const int index : kProtocolOrder) {
    if (!made[At(index)]) continue;
    if (index == kFinishMarker && !settings_.child) {
      lines.push_back(Line{now, MarkerLabel(index) + "made " + since +
                                    ", before any start marker: left for the next run"});
      pending_finish_ = now;
      continue;
    }
    std::string text = MarkerName(index) + " appeared " + since;
    if (index == kStartMarker && child_status_ == kOutcomeNeverStarted) {
      text += ", after varnel had given up waiting for it";
    }
    LateBreach("late" + std::to_string(index),
               text + ": it stays, and the next run of varnel takes it as its own", now, lines);
  }
}

// The markers that the trace's varnel left when it ended, in `look`.
void Tracer::Outlived(const Look& look) {
  Run& run = *run_;
  for (int index = 1; index <= kFinishMarker; ++index) {
    const Entry& entry = look[index];
    if (!Live(entry)) continue;
    const Entry& seen = run.seen[index];
    // There, unchanged, in the last look before the clean-up began.
    const bool kept = Live(seen) && seen.stamp == entry.stamp;
    survivors_[At(index)] = false;
    Note("left" + std::to_string(index),
         MarkerName(index) +
             (kept ? " is still here after varnel ended: its clean-up did not delete it"
                   : " appeared after varnel's clean-up") +
             ", and the next run of varnel takes it as its own");
  }
}

void Tracer::ChildEnded(const Look& look, std::int64_t now, int status, std::vector<Line>& lines) {
  if (done_) return;
  // The look as varnel left the folder, told like any other.
  Observe(look, now, lines);
  child_ended_ = now;
  child_status_ = status;
  if (!run_) return;
  // Interrupted, varnel made no clean-up: what it left is not the sender's.
  const bool outcome = status == kOutcomeNeverStarted || (status >= 0 && status <= 4);
  if (!outcome) {
    EndRun(now, true, lines);
    done_ = true;
    return;
  }
  run_->cleanup = run_->gone >= 0 ? run_->gone : now;
  Outlived(look);
  EndRun(now, false, lines);
}

void Tracer::FolderLost(std::int64_t now, std::vector<Line>& lines) {
  if (folder_lost_) return;
  folder_lost_ = true;
  lines.push_back(Line{now,
                       "the folder cannot be read any more (removed, renamed or made "
                       "unreadable): nothing can be told of the markers until it can"});
}

void Tracer::Stop(std::int64_t now, std::vector<Line>& lines) {
  if (done_) return;
  if (run_) EndRun(now, true, lines);
  if (lingering()) EndLinger(last_, now, lines);
  Kept(now, lines);
  done_ = true;
}

std::int64_t Tracer::deadline() const {
  if (done_) return -1;
  if (lingering()) return linger_until_;
  if (!settings_.child && settings_.runs == 1 && !any_marker_) return kNoMarkerMs;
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

// The replays of varnel's run that fit what was seen up to `until`: with
// the trace's varnel, from its start within kStartLatencyMs and with
// pauses up to kPauseDriftMs long; otherwise from any phase at which it
// finds the start marker.
Tracer::Prediction Tracer::Predict(std::int64_t until) const {
  const Run& run = *run_;
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  std::vector<std::int64_t> pauses = {1000};
  if (settings_.child && child_started_ >= 0) {
    lo = child_started_;
    hi = lo + kStartLatencyMs;
    pauses.push_back(1000 + kPauseDriftMs);
  } else {
    const std::int64_t start =
        run.made[At(kStartMarker)] >= 0 ? run.made[At(kStartMarker)] : run.began;
    lo = start - 999;
    hi = start;
  }
  Prediction prediction;
  for (const std::int64_t pause : pauses) {
    for (const std::int64_t first : FirstPolls(run.history, lo, hi, pause, until)) {
      const Replay replay = ReplayRun(run.history, first, pause, until);
      if (!replay.ended) continue;
      prediction.outcomes.insert(replay.outcome);
      if (prediction.earliest < 0 || replay.decided < prediction.earliest) {
        prediction.earliest = replay.decided;
      }
      prediction.latest = std::max(prediction.latest, replay.decided);
    }
  }
  prediction.placed = !prediction.outcomes.empty();
  return prediction;
}

// What this sending's own markers, made up to `until`, say.
int Tracer::Meant(std::int64_t until) const {
  const Run& run = *run_;
  const auto made = [&](int index) {
    return run.made[At(index)] >= 0 && run.made[At(index)] <= until;
  };
  bool any = false;
  for (int index = 1; index <= kFinishMarker; ++index) any = any || made(index);
  if (!any) return kOutcomeNeverStarted;
  if (!made(kStartMarker)) return kNoStart;
  if (!made(kFinishMarker)) return kUnfinished;
  return OutcomeOf(made);
}

// Why varnel reports what it does, where that is not what the sender meant
// or depends on its poll.
std::string Tracer::Causes(const Prediction& prediction, int meant) const {
  const Run& run = *run_;
  std::vector<std::string> causes;
  const std::int64_t start = run.made[At(kStartMarker)];
  if (prediction.outcomes.count(kOutcomeNeverStarted) != 0 || meant == kNoStart) {
    if (start < 0 && run.origin[At(kStartMarker)] == Origin::kNone) {
      causes.push_back("the sender made no start marker " + MarkerName(kStartMarker));
    } else if (start >= 0 && settings_.child && child_started_ >= 0) {
      causes.push_back(MarkerName(kStartMarker) + " appeared " + Seconds(start - child_started_) +
                       " s after varnel started, at the end of its 20-second start wait");
    }
  }
  // The markers of an earlier run that varnel met when it decided.
  const std::int64_t decided = prediction.earliest >= 0 ? prediction.earliest : run.began;
  const Kinds at = run.history.At(decided);
  std::vector<std::string> stale;
  for (const int index : kProtocolOrder) {
    const Entry::Kind kind = at[At(index)];
    if (run.origin[At(index)] != Origin::kNone &&
        (run.made[At(index)] < 0 || run.made[At(index)] > decided) &&
        (kind == Entry::Kind::kFile || kind == Entry::Kind::kOther)) {
      stale.push_back(MarkerName(index));
    }
  }
  if (!stale.empty()) {
    std::string names;
    for (std::size_t i = 0; i < stale.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == stale.size() ? " and " : ", ") + stale[i];
    }
    causes.push_back(names + (stale.size() == 1 ? " was" : " were") + " left by an earlier run");
  }
  const std::int64_t finish = run.made[At(kFinishMarker)];
  for (int index = kFirstOutcomeMarker; index <= kLastOutcomeMarker && finish >= 0; ++index) {
    const std::int64_t made = run.made[At(index)];
    if (made > finish) {
      causes.push_back(MarkerName(index) + " appeared " + Seconds(made - finish) +
                       " s after the finish marker " + FinishName());
    }
  }
  if (start >= 0 && finish >= 0 && start > finish && causes.empty()) {
    causes.push_back("the finish marker " + FinishName() + " came before the start marker");
  }
  std::string text;
  for (std::size_t i = 0; i < causes.size(); ++i) text += (i == 0 ? "" : "; ") + causes[i];
  return text;
}

void Tracer::EndRun(std::int64_t now, bool stopped, std::vector<Line>& lines) {
  Run& run = *run_;
  std::int64_t until = run.cleanup >= 0 ? run.cleanup - 1 : now;
  if (settings_.child && child_ended_ >= 0) until = std::min(until, child_ended_);
  const Prediction prediction = Predict(until);
  const int meant = Meant(until);
  const bool reported =
      settings_.child && child_ended_ >= 0 &&
      (child_status_ == kOutcomeNeverStarted || (child_status_ >= 0 && child_status_ <= 4));
  const std::string name = "run " + std::to_string(run.number);
  const std::int64_t end = run.cleanup >= 0 ? run.cleanup : now;

  const std::string stop = settings_.child && child_ended_ >= 0
                               ? " still going when varnel ended, "
                               : " still going when the trace stopped, ";
  std::string text = name + (stopped ? stop : " ended after ") + Seconds(end - run.began) +
                     (stopped ? " s after it began: " : " s: ");
  int outcome = -1;
  if (reported) {
    outcome = child_status_;
    text += "varnel reported " + OutcomeWords(outcome);

  } else if (settings_.child && child_ended_ >= 0) {
    text += "varnel ended with status " + std::to_string(child_status_) + ", not an outcome";
  } else if (prediction.outcomes.size() == 1) {
    // Without a clean-up seen, no varnel may be there to report it.
    outcome = *prediction.outcomes.begin();
    text += (stopped ? "varnel would report " : "varnel reports ") + OutcomeWords(outcome);
  } else if (prediction.outcomes.size() > 1) {
    text += (stopped ? "varnel would report " : "varnel reports ") + Either(prediction.outcomes) +
            ", depending on when it polls";
  } else {
    text += stopped ? "varnel has not taken an outcome yet" : "varnel's outcome cannot be told";
  }
  if (outcome >= kFirstOutcomeMarker && outcome <= kLastOutcomeMarker && prediction.latest >= 0) {
    // The other outcome markers there when varnel took the outcome.
    const Kinds at = run.history.At(prediction.latest);
    std::vector<std::string> beaten;
    for (int index = outcome + 1; index <= kLastOutcomeMarker; ++index) {
      if (at[At(index)] == Entry::Kind::kFile) beaten.push_back(MarkerName(index));
    }
    for (std::size_t i = 0; i < beaten.size(); ++i) {
      text += (i == 0                   ? " (" + MarkerName(outcome) + " wins over "
               : i + 1 == beaten.size() ? " and "
                                        : ", ") +
              beaten[i];
    }
    if (!beaten.empty()) text += ")";
  }
  if (IsDetailMarker(outcome)) {
    const Entry& detail = run.seen[outcome];
    const trace::Access access = run.access[At(outcome)];
    text += "; " + MarkerName(outcome) +
            (access == Access::kHeld || access == Access::kDenied ? " cannot be opened: no text"
             : detail.size == 0                                   ? " is empty: no text"
                                : " holds " + Bytes(detail.size) + " of text") +
            " to echo";
  }
  if (reported && prediction.outcomes.size() == 1 && outcome == *prediction.outcomes.begin()) {
    text += " (as the trace predicted)";
  }
  lines.push_back(Line{now, text});

  if (reported && prediction.outcomes.count(child_status_) == 0) {
    lines.push_back(Line{
        now, name + ": MISMATCH varnel reported " + std::to_string(child_status_) +
                 (prediction.placed ? " where the trace predicted " + Either(prediction.outcomes)
                                    : " where no run of varnel fits what the trace saw") +
                 ": its polls were held up, or a change came too fast to see"});
  }
  const std::string verb = reported ? "reported " : stopped ? "would report " : "reports ";
  if (prediction.outcomes.size() > 1) {
    std::set<int> others = prediction.outcomes;
    std::string what = "what varnel reports";
    if (others.size() == 2 && others.count(0) != 0) {
      others.erase(0);
      what = "whether varnel reports " + std::to_string(*others.begin());
    }
    const std::string causes = Causes(prediction, meant);
    Note("phase", what + " depended on the moment of its poll (" + Either(prediction.outcomes) +
                      (causes.empty() ? "" : "; " + causes) + ")" +
                      (reported ? ": it reported " + std::to_string(child_status_) : ""));
  } else if (prediction.outcomes.size() == 1 && meant != *prediction.outcomes.begin() &&
             !(stopped && meant == kUnfinished)) {
    const std::string causes = Causes(prediction, meant);
    Note("meant", "varnel " + verb + std::to_string(*prediction.outcomes.begin()) + ", " +
                      MeantWords(meant) + (causes.empty() ? "" : ": " + causes));
  }
  for (const TextChange& change : run.late_text) {
    // A text complete before varnel can first have read it is echoed whole.
    if (change.index != outcome && prediction.outcomes.count(change.index) == 0) continue;
    if (prediction.placed && change.ms <= prediction.earliest) continue;
    const std::int64_t after = change.ms - run.made[At(kFinishMarker)];
    const std::string sizes = " (" + Bytes(run.size_at_finish[At(change.index)]) +
                              " at the finish, " + Bytes(change.after) + " " + Seconds(after) +
                              " s later)";
    if (change.ms <= prediction.latest || !prediction.placed) {
      Note("text" + std::to_string(change.index),
           "what varnel echoes of " + MarkerName(change.index) +
               " depended on the moment of its poll: the text changed after the finish marker " +
               FinishName() + sizes);
    } else {
      Note("text" + std::to_string(change.index), MarkerName(change.index) +
                                                      " changed after varnel had read it" + sizes +
                                                      ": varnel echoed the text as it was before");
    }
  }
  for (const int index : {2, 3}) {
    const trace::Access access = run.access[At(index)];
    if (index != outcome || (access != Access::kHeld && access != Access::kDenied)) continue;
    Note("access" + std::to_string(index),
         MarkerName(index) +
             (access == Access::kHeld ? " was held open without read sharing"
                                      : " could not be opened for reading") +
             " after the finish marker " + FinishName() + ": varnel echoes none of its text" +
             (access == Access::kHeld ? " and may not delete it" : ""));
  }
  if (run.restarted >= 0 && run.cleanup >= 0 && run.restarted < run.cleanup) {
    Note("restart", MarkerName(kStartMarker) + " was made anew " +
                        Seconds(run.restarted - run.made[At(kFinishMarker)]) +
                        " s after the finish marker " + FinishName() +
                        ", before varnel's clean-up: the clean-up deletes it, and the sending it "
                        "began loses its start marker");
  }
  // "protocol kept" waits for the end of the watch after the run, in which
  // a late marker can still break it.
  if (run.found.empty() && stopped) lines.push_back(Line{now, name + ": protocol kept so far"});
  if (run.found.empty() && !stopped) kept_pending_ = run.number;
  for (const std::string& found : run.found) {
    std::string breach = name + ": BREACH ";
    breach += found;
    lines.push_back(Line{now, breach});
    broken_ = true;
  }
  last_run_ = run.number;
  ++runs_ended_;
  run_.reset();
  probed_ = Look{};
  if (stopped) return;
  linger_since_ = now;
  // Without varnel of its own, the trace watches at least until its
  // clean-up must be over, to tell a marker that it could not delete.
  linger_until_ =
      now + (settings_.child ? settings_.linger : std::max(settings_.linger, kCleanUpMs));
}

// The end of the watch after a run: what is still left then stays for the
// next run.
void Tracer::EndLinger(const Look& look, std::int64_t now, std::vector<Line>& lines) {
  if (pending_finish_ >= 0 && Live(look[kFinishMarker]) && !run_) {
    LateBreach("late" + std::to_string(kFinishMarker),
               FinishName() + " appeared " + Seconds(pending_finish_ - linger_since_) +
                   " s after varnel's clean-up and no sending followed it within " +
                   Seconds(settings_.linger) +
                   " s: it stays, and the next run of varnel takes the outcome at once",
               now, lines);
  }
  for (int index = 1; index <= kFinishMarker && !run_; ++index) {
    if (look[index].access != Access::kPendingDelete) continue;
    LateBreach("pending" + std::to_string(index),
               MarkerName(index) +
                   " is still held open by a process after varnel deleted it: the sender "
                   "cannot make it anew until that process closes it",
               now, lines);
  }
  pending_finish_ = -1;
  linger_until_ = -1;
  Kept(now, lines);
  if (settings_.child || (settings_.runs != 0 && runs_ended_ >= settings_.runs)) done_ = true;
}

// The verdict on the last run, once nothing more can break it.
void Tracer::Kept(std::int64_t now, std::vector<Line>& lines) {
  if (kept_pending_ == 0) return;
  lines.push_back(Line{now, "run " + std::to_string(kept_pending_) + ": protocol kept"});
  kept_pending_ = 0;
}

void Tracer::Note(const std::string& key, const std::string& text) {
  if (run_ && run_->noted.insert(key).second) run_->found.push_back(text);
}

// A breach found once its run has ended: told on a line of its own.
void Tracer::LateBreach(const std::string& key, const std::string& text, std::int64_t now,
                        std::vector<Line>& lines) {
  if (run_ && run_->cleanup < 0) {
    Note(key, text);
    return;
  }
  const std::string name = last_run_ > 0 ? "run " + std::to_string(last_run_) + ": " : "";
  if (!late_noted_.insert(name + key).second) return;
  kept_pending_ = 0;
  lines.push_back(Line{now, name + "BREACH " + text});
  broken_ = true;
}

}  // namespace varnel::trace
