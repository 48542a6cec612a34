#include "trace/fake_system.h"

#include <algorithm>
#include <stdexcept>

namespace varnel::trace {

void FakeSystem::Put(const std::string& path, std::uint64_t size) {
  Entry& entry = entries[path];
  entry.kind = Entry::Kind::kFile;
  entry.size = size;
  entry.stamp = ++stamps_;
}

void FakeSystem::PutDirectory(const std::string& path) {
  entries[path] = Entry{Entry::Kind::kDirectory, 0, ++stamps_, Access::kUntried};
}

void FakeSystem::Remove(const std::string& path) { entries.erase(path); }

std::string FakeSystem::CheckFolder(const std::string& folder) {
  watched = folder;
  return folder_problem;
}

bool FakeSystem::WatchFolder(const std::string& /*folder*/) { return tells_of_changes; }

Entry FakeSystem::Look(const std::string& path) {
  ++looks;
  const auto found = entries.find(path);
  const Entry entry = found == entries.end() ? Entry{} : found->second;
  if (after_look) after_look(*this, path);
  return entry;
}

Access FakeSystem::TryOpen(const std::string& path) {
  tried.push_back(std::to_string(now) + " " + path);
  const auto found = access.find(path);
  return found == access.end() ? Access::kReadable : found->second;
}

std::string FakeSystem::LocalTime() {
  return "2026-12-12 20:47:" + std::to_string(10 + now / 1000) + "." +
         std::to_string(1000 + now % 1000).substr(1);
}

void FakeSystem::ApplyUpTo(std::int64_t time) {
  while (!changes.empty() && changes.begin()->first <= time) {
    const auto change = changes.begin()->second;
    changes.erase(changes.begin());
    change(*this);
  }
}

System::Wake FakeSystem::Wait(std::int64_t ms) {
  waits.push_back(ms);
  const std::int64_t until = now + ms;
  if (until > give_up_at) throw std::runtime_error("the trace waits without end");
  const std::int64_t next = changes.empty() ? -1 : changes.begin()->first;
  const bool woken = tells_of_changes && next >= 0 && next <= until;
  if (stop_at >= 0 && stop_at <= until && (!woken || stop_at < next)) {
    now = std::max(now, stop_at);
    stop_at = -1;
    return Wake::kStop;
  }
  now = woken ? std::max(now, next) : until;
  ApplyUpTo(now);
  return woken ? Wake::kChange : Wake::kTimeout;
}

bool FakeSystem::WriteOut(std::string_view line) {
  if (out.size() >= lines_before_refusal) return false;
  out.emplace_back(line);
  return true;
}

}  // namespace varnel::trace
