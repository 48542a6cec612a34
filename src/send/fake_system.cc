/*
 * Implements the System interface in memory for varnel-send's tests, with files in a public map
 * and a microsecond clock, `now`, that moves only inside Wait. Put and Remove change the map and
 * queue notices for marker files; TakeNotices hands them over and WatchFolder drops those queued
 * before it. Varnel and the sender start only through StartVarnel and StartSender and end at their
 * scripted times or when stopped. Wait jumps the clock to the caller's timeout or the next
 * scripted event, whichever is first, runs due changes, and reports one wake per call. Events
 * keeps a timed log for the test to compare.
 */
#include "send/fake_system.h"

#include <algorithm>
#include <stdexcept>

namespace varnel::send {

namespace {

// The marker a path names, if it is one: "/sms/E4.$$$" is 4.
int MarkerIndexOf(const std::string& path) {
  // A marker needs at least six characters: 'E', one digit, then ".$$$". For "/sms/E4.$$$" (size
  // 11), the last four are ".$$$", index 5 is 'E' and index 6 is '4', giving 4.
  if (path.size() < 6 || path.compare(path.size() - 4, 4, ".$$$") != 0 ||
      path[path.size() - 6] != 'E') {
    return 0;
  }
  // Any character but '1' to '6' falls outside 1..6 and gives 0, which callers read as "no
  // marker".
  const int index = path[path.size() - 5] - '0';
  return index >= 1 && index <= 6 ? index : 0;
}

}  // namespace

void FakeSystem::Told(const std::string& path, trace::Notice::What what) {
  // Paths that are not markers change the files but queue no notice.
  if (const int index = MarkerIndexOf(path)) notices_.push_back(trace::Notice{index, what});
}

void FakeSystem::Put(const std::string& path, std::int64_t ago_ms) {
  // Existence is checked before the assignment: a new path is told as made, an existing one as
  // written. Either way the text is emptied and the stamp set by the folder's clock.
  Told(path, files.count(path) != 0 ? trace::Notice::What::kWritten : trace::Notice::What::kMade);
  files[path] = File{trace::Entry::Kind::kFile, FolderMs() - ago_ms, ""};
}

void FakeSystem::Remove(const std::string& path) {
  // Only a path that was there is told as removed.
  if (files.erase(path) != 0) Told(path, trace::Notice::What::kRemoved);
}

// Appends to what the caller already holds and empties the queue, so each notice is handed over
// once.
bool FakeSystem::TakeNotices(std::vector<trace::Notice>& notices) {
  notices.insert(notices.end(), notices_.begin(), notices_.end());
  notices_.clear();
  return true;
}

void FakeSystem::Event(const std::string& what) {
  // `now` is in microseconds: at 2500000 the event reads "2500 ms: ...".
  events.push_back(std::to_string(now / 1000) + " ms: " + what);
}

// A watch tells only what changes once it is set up.
trace::Watcher::Watch FakeSystem::WatchFolder(const std::string& /*folder*/) {
  // Notices queued before the watch are dropped.
  notices_.clear();
  Watch watch;
  watch.wakes = true;
  watch.notices = true;
  return watch;
}

trace::Entry FakeSystem::Look(const std::string& path) {
  trace::Entry entry;
  const auto found = files.find(path);
  // A missing path gives a default Entry.
  if (found == files.end()) return entry;
  entry.kind = found->second.kind;
  entry.size = found->second.text.size();
  entry.stamp = found->second.stamp;
  return entry;
}

// 03:00:00 at time 0, on the day of wall_ms.
std::string FakeSystem::LocalTime() {
  // At now = 3723000000 (3723 s), seconds is 14523, which prints as 04:02:03.
  const std::int64_t seconds = 3 * 3600 + now / 1000000;
  // Pads to two digits: 7 becomes "107", then "07".
  auto two = [](std::int64_t value) { return std::to_string(100 + value).substr(1); };
  return "2026-12-14 " + two(seconds / 3600 % 24) + ":" + two(seconds / 60 % 60) + ":" +
         two(seconds % 60) + ".000";
}

bool FakeSystem::WriteOut(std::string_view line) {
  trace_lines.append(line);
  return true;
}

std::string FakeSystem::ResolveProgram(const std::string& program) {
  const auto found = programs.find(program);
  return found == programs.end() ? std::string() : found->second;
}

std::string FakeSystem::WhyCannotRun(const std::string& program) {
  const auto found = cannot_run.find(program);
  if (found != cannot_run.end()) return found->second;
  // A reason in cannot_run wins; otherwise a known program is runnable and any other is "not
  // found".
  return programs.count(program) != 0 ? std::string() : "not found";
}

std::string FakeSystem::CheckAppend(const std::string& path) {
  return unwritable.count(path) != 0 ? "permission denied" : std::string();
}

bool FakeSystem::Append(const std::string& path, std::string_view text) {
  if (unwritable.count(path) != 0) return false;
  // A missing path is made here with a stamp of 0, and no notice is queued.
  files[path].text.append(text);
  return true;
}

bool FakeSystem::ReadWhole(const std::string& path, std::string& content) {
  const auto found = files.find(path);
  if (found == files.end()) return false;
  content = found->second.text;
  return true;
}

std::string FakeSystem::OpenTraceOutput(const std::string& path) {
  trace_path_ = path;
  // The path is kept, and the answer is CheckAppend's.
  return CheckAppend(path);
}

System::Lock FakeSystem::TakeLock(const std::string& path, std::string& why) {
  // Recorded even on failure, so that WriteLock and ReleaseLock act on this path.
  lock_path_ = path;
  if (lock_fails) {
    why = "permission denied";
    return Lock::kFailed;
  }
  if (lock_held) return Lock::kHeld;
  lock_taken = true;
  Event("lock taken");
  return Lock::kTaken;
}

std::string FakeSystem::ReadLock(const std::string& path) {
  const auto found = files.find(path);
  return found == files.end() ? std::string() : found->second.text;
}

bool FakeSystem::WriteLock(std::string_view text, std::int64_t& stamp) {
  stamp = FolderMs();
  files[lock_path_] = File{trace::Entry::Kind::kFile, stamp, std::string(text)};
  return true;
}

void FakeSystem::ReleaseLock() {
  lock_released = true;
  // Erased directly, not through Remove, so no notice is queued.
  files.erase(lock_path_);
  Event("lock released");
}

bool FakeSystem::RemoveFile(const std::string& path) {
  const auto found = files.find(path);
  // Directories and paths in `undeletable` are refused; a removal that succeeds queues its notice
  // through Remove.
  if (found == files.end() || found->second.kind == trace::Entry::Kind::kDirectory ||
      undeletable.count(path) != 0) {
    return false;
  }
  Remove(path);
  return true;
}

std::string FakeSystem::StartVarnel(const std::vector<std::string>& command, Process& started) {
  // Only the first word is checked, so `command` must not be empty.
  if (programs.count(command.front()) == 0) return "not found";
  varnel_started_at_ = now;
  // The scripted end time is copied; -1 means varnel never ends by itself.
  varnel_ended_at = varnel.ends_at;
  started = Process{100, "v"};
  Event("varnel started");
  return std::string();
}

std::string FakeSystem::StartSender(const std::vector<std::string>& /*command*/, Process& started,
                                    std::string& note) {
  if (!sender_problem.empty()) return sender_problem;
  sender_started_at_ = now;
  sender_ended_at = sender.ends_at;
  started = Process{200, "s"};
  note = sender_note;
  Event("sender started");
  return std::string();
}

bool FakeSystem::VarnelEnded(int& status) {
  // -1 or a time not yet reached both mean varnel still runs.
  if (varnel_ended_at < 0 || now < varnel_ended_at) return false;
  status = varnel.status;
  return true;
}

// varnel ends at once, as a console's Ctrl+C ends it.
void FakeSystem::StopVarnel(bool hard) {
  Event(hard ? "varnel ended at once" : "varnel stopped");
  // The event is logged even when varnel has already ended, which keeps its earlier status.
  if (varnel_ended_at >= 0 && varnel_ended_at <= now) return;
  varnel_ended_at = now;
  varnel.status = hard ? 137 : 130;
}

void FakeSystem::EndSender(bool hard) {
  Event(hard ? "sender ended at once" : "sender asked to end");
  // Logged first, then left running when it has already ended, is immortal, or is asked softly
  // while it ignores requests.
  if (SenderEnded() || sender.immortal || (!hard && sender.ignores_requests)) return;
  sender_ended_at = now;
}

Moment FakeSystem::NextEvent() const {
  Moment next = give_up_at;
  if (!changes.empty()) next = std::min(next, changes.begin()->first);
  if (stops_told_ < stops.size()) next = std::min(next, stops[stops_told_]);
  if (!told_varnel_end_ && varnel_ended_at >= 0) next = std::min(next, varnel_ended_at);
  if (!told_sender_end_ && sender_ended_at >= 0) next = std::min(next, sender_ended_at);
  // A child end already past is clamped to `now`, so the clock never moves back: with now 5000 and
  // an untold end at 3000, the answer is 5000.
  return std::max(next, now);
}

System::Wake FakeSystem::Wait(Moment us) {
  // A negative timeout counts as 0. With now 1000, us 500000 and a change at 200000, the clock
  // stops at 200000.
  const Moment until = std::min(now + std::max<Moment>(us, 0), NextEvent());
  // A run that would reach the test's limit throws, so a loop that never ends fails the test.
  if (until >= give_up_at) throw std::runtime_error("varnel-send waited past the test's end");
  now = until;
  bool changed = false;
  while (!changes.empty() && changes.begin()->first <= now) {
    // The change is copied and erased before it runs, so it can add changes of its own without
    // breaking the loop; equal times run in insertion order.
    const auto change = changes.begin()->second;
    changes.erase(changes.begin());
    change(*this);
    changed = true;
  }
  // One wake per call, stop first; a second due event is told on the next call, for which
  // NextEvent returns `now` and no time passes.
  if (stops_told_ < stops.size() && stops[stops_told_] <= now) {
    ++stops_told_;
    Event("stop");
    return Wake::kStop;
  }
  if (!told_varnel_end_ && varnel_ended_at >= 0 && now >= varnel_ended_at) {
    told_varnel_end_ = true;
    return Wake::kChildEnded;
  }
  if (!told_sender_end_ && SenderEnded()) {
    told_sender_end_ = true;
    return Wake::kChildEnded;
  }
  // kChange only when a scripted change ran in this call.
  return changed ? Wake::kChange : Wake::kTimeout;
}

}  // namespace varnel::send
