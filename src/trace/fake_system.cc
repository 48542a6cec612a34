#include "trace/fake_system.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace varnel::trace {

namespace {

// The marker a path names, if it is one: "/sms/E4.$$$" is 4.
int MarkerIndexOf(const std::string& path) {
  if (path.size() < 6 || path.compare(path.size() - 4, 4, ".$$$") != 0 ||
      path[path.size() - 6] != 'E') {
    return 0;
  }
  const int index = path[path.size() - 5] - '0';
  return index >= 1 && index <= 6 ? index : 0;
}

}  // namespace

void FakeSystem::Told(const std::string& path, Notice::What what) {
  const int index = MarkerIndexOf(path);
  if (tells_names && index != 0) notices.push_back(Notice{index, what});
}

void FakeSystem::Put(const std::string& path, std::uint64_t size) {
  Open(path, size);
  Close(path);
}

void FakeSystem::Open(const std::string& path, std::uint64_t size) {
  const auto found = entries.find(path);
  const bool there = found != entries.end() && found->second.kind == Entry::Kind::kFile;
  if (!there) Told(path, Notice::What::kMade);
  if (tells_closes) Told(path, Notice::What::kOpened);
  if (there) Told(path, Notice::What::kWritten);
  Write(path, size);
}

void FakeSystem::OpenToRead(const std::string& path) {
  if (tells_closes && Look(path).file()) Told(path, Notice::What::kOpened);
}

// inotify tells the close of a file after its removal too, under the name
// it had (seen on Linux 6.18).
void FakeSystem::CloseRead(const std::string& path) {
  if (tells_closes) Told(path, Notice::What::kClosedUnwritten);
}

void FakeSystem::MoveOver(const std::string& path, std::uint64_t size) {
  Told(path, Notice::What::kMade);
  Write(path, size);
}

// Stamps are wall-clock microseconds, unique to each write.
void FakeSystem::Write(const std::string& path, std::uint64_t size) {
  Entry& entry = entries[path];
  entry.kind = Entry::Kind::kFile;
  entry.size = size;
  entry.stamp = (wall_ms - stamp_lag_ms) * 1000 + now + (++seq_ % 1000);
}

void FakeSystem::WriteElsewhere(const std::string& path, std::uint64_t size) {
  if (entries.count(path) != 0) Write(path, size);
}

void FakeSystem::Close(const std::string& path) {
  if (tells_closes) Told(path, Notice::What::kClosed);
}

void FakeSystem::PutAged(const std::string& path, Moment ago, std::uint64_t size) {
  Put(path, size);
  entries[path].stamp -= ago;
}

void FakeSystem::PutOld(const std::string& path, std::uint64_t size) {
  Put(path, size);
  entries[path].stamp -= std::int64_t{3600} * 1000 * 1000;
}

void FakeSystem::PutDirectory(const std::string& path) {
  if (entries.count(path) != 0) Told(path, Notice::What::kRemoved);
  Told(path, Notice::What::kMadeDirectory);
  entries[path] =
      Entry{Entry::Kind::kDirectory, 0, wall_ms * 1000 + now + (++seq_ % 1000), Access::kUntried};
}

std::string FakeSystem::ResolveProgram(const std::string& program) {
  const auto found = programs.find(program);
  return found == programs.end() ? std::string() : found->second;
}

std::string FakeSystem::StartChild(const std::vector<std::string>& command) {
  started = command;
  if (!start_problem.empty()) return start_problem;
  started_at = now;
  if (on_start) on_start(*this);
  return std::string();
}

bool FakeSystem::ChildEnded(int& status) {
  if (!child_alive() || child_ends_at < 0 || now < child_ends_at) return false;
  child_reaped_ = true;
  status = child_status;
  return true;
}

void FakeSystem::StopChild(bool hard) {
  stops.push_back(std::string(hard ? "hard " : "soft ") + std::to_string(now / 1000));
  // The child ends at once, as varnel does on Ctrl+C.
  if (child_alive()) {
    child_ends_at = now;
    child_status = hard ? 137 : 130;
  }
}

std::string FakeSystem::OpenOutput(const std::string& path) {
  output_path = path;
  if (!output_problem.empty()) return output_problem;
  output_opened = true;
  return std::string();
}

bool FakeSystem::WriteWholeFile(const std::string& path, std::string_view text) {
  files[path] = std::string(text);
  return true;
}

void FakeSystem::Remove(const std::string& path) {
  if (entries.erase(path) != 0) Told(path, Notice::What::kRemoved);
}

std::string FakeSystem::CheckFolder(const std::string& folder) {
  watched = folder;
  return folder_problem;
}

System::Watch FakeSystem::WatchFolder(const std::string& /*folder*/) {
  Watch watch;
  watch.wakes = tells_of_changes;
  watch.notices = tells_of_changes && tells_names;
  watch.removals_at_last_close = removals_late;
  watch.writes_late = writes_late;
  watch.closes_told = tells_closes;
  notices.clear();
  return watch;
}

bool FakeSystem::TakeNotices(std::vector<Notice>& taken) {
  seen_at.push_back(now);
  taken.insert(taken.end(), notices.begin(), notices.end());
  notices.clear();
  const bool lost = std::exchange(loses_notices, false);
  return !lost;
}

Entry FakeSystem::Look(const std::string& path) {
  ++looks;
  const Moment cost = look_costs ? look_costs() : look_cost;
  if (cost > 0) {
    now += cost;
    ApplyUpTo(now);
  }
  seen_at.push_back(now);
  const auto found = entries.find(path);
  Entry entry = found == entries.end() ? Entry{} : found->second;
  if (entry.access != Access::kPendingDelete) entry.access = Access::kUntried;
  if (after_look) after_look(*this, path);
  return entry;
}

Access FakeSystem::TryOpen(const std::string& path, bool /*exact*/) {
  tried.push_back(std::to_string(now / 1000) + " " + path);
  const auto found = access.find(path);
  return found == access.end() ? Access::kReadable : found->second;
}

std::string FakeSystem::LocalTime() {
  return "2026-12-12 20:47:" + std::to_string(10 + now / 1000000) + "." +
         std::to_string(1000 + now / 1000 % 1000).substr(1);
}

void FakeSystem::ApplyUpTo(Moment time) {
  if (applying_) return;  // a change that looks at the folder applies nothing more
  applying_ = true;
  while (!changes.empty() && changes.begin()->first <= time) {
    const auto change = changes.begin()->second;
    changes.erase(changes.begin());
    change(*this);
  }
  applying_ = false;
}

System::Wake FakeSystem::Wait(Moment us) {
  waits.push_back(us / 1000);
  const Moment until = now + us;
  if (until > give_up_at) throw std::runtime_error("the trace waits without end");
  const Moment next = changes.empty() ? -1 : changes.begin()->first;
  const bool woken = tells_of_changes && next >= 0 && next <= until;
  // A busy machine gives the trace the processor late.
  const auto late = [this] {
    if (wake_delays) now += wake_delays();
    ApplyUpTo(now);
  };
  if (stop_at >= 0 && stop_at <= until && (!woken || stop_at < next)) {
    now = std::max(now, stop_at);
    stop_at = -1;
    late();
    return Wake::kStop;
  }
  if (child_alive() && child_ends_at >= 0 && child_ends_at <= until &&
      (!woken || child_ends_at < next)) {
    now = std::max(now, child_ends_at);
    late();
    return Wake::kChildEnded;
  }
  now = woken ? std::max(now, next) : until;
  late();
  return woken ? Wake::kChange : Wake::kTimeout;
}

bool FakeSystem::WriteOut(std::string_view line) {
  if (out.size() >= lines_before_refusal) return false;
  out.emplace_back(line);
  return true;
}

}  // namespace varnel::trace
