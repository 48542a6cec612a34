#include "trace/cosim_system.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace varnel::trace::cosim {

std::uint64_t Drawn(std::uint32_t seed, std::uint64_t stream, std::uint64_t n) {
  std::uint64_t z =
      (std::uint64_t{seed} << 32) + stream * 0x9E3779B97F4A7C15ULL + n * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

Micros Within(std::uint64_t value, Micros lo, Micros hi) {
  return lo + static_cast<Micros>(value % static_cast<std::uint64_t>(hi - lo + 1));
}

namespace {

bool Present(const Inode& inode) { return !inode.directory; }

}  // namespace

std::string Flavour::Name() const {
  std::string name = windows ? "windows" : notices ? "linux" : "posix";
  if (!notices) name += " looks";
  if (!notices && wakes) name += " + wakes";
  return name;
}

Micros LookCost(std::uint32_t seed, std::uint64_t n) {
  const std::uint64_t value = Drawn(seed, 1, n);
  const std::uint64_t percent = (value >> 40) % 100;
  if (percent < 1) return Within(value, 50 * kMs, 300 * kMs);
  if (percent < 4) return Within(value, kMs, 30 * kMs);
  return Within(value, 2, 300);
}

Micros WakeDelay(std::uint32_t seed, std::uint64_t n) {
  const std::uint64_t value = Drawn(seed, 2, n);
  const std::uint64_t percent = (value >> 40) % 100;
  if (percent < 1) return Within(value, 100 * kMs, kWakeDelayMax);
  if (percent < 4) return Within(value, 5 * kMs, 80 * kMs);
  return Within(value, 0, 2 * kMs);
}

int MarkerIndexOf(const std::string& path) {
  if (path.size() < 6 || path.compare(path.size() - 4, 4, ".$$$") != 0 ||
      path[path.size() - 6] != 'E') {
    return 0;
  }
  const int index = path[path.size() - 5] - '0';
  return index >= 1 && index <= 6 ? index : 0;
}

// ---------------------------------------------------------------------------
// The folder.

bool FileSystem::Apply(const Act& act, Refusal* refusal) {
  switch (act.what) {
    case Act::What::kCreate:
      return Create(act, refusal);
    case Act::What::kOpen:
      return Open(act, refusal);
    case Act::What::kWrite:
      return Write(act);
    case Act::What::kClose:
      return Close(act);
    case Act::What::kDelete:
      return Delete(act, refusal);
    case Act::What::kMkdir:
      return Mkdir(act);
    case Act::What::kLinkWrite:
      return LinkWrite(act);
  }
  return false;
}

int FileSystem::NewInode(const Act& act, bool directory) {
  Inode inode;
  inode.directory = directory;
  inode.stamp = Stamp(act.at);
  inode.who = act.who;
  inode.sending = act.sending;
  inode.index = act.index;
  inodes_.push_back(inode);
  const int id = static_cast<int>(inodes_.size()) - 1;
  names_[static_cast<std::size_t>(act.index)] = id;
  changed_.push_back(act.at + (flavour_.windows ? act.told_after : 0));
  return id;
}

// On Windows an open goes through where every handle already open shares
// what it asks for, and it shares what each of them has; a handle that
// writes is taken as one that does not read. See
// https://learn.microsoft.com/windows/win32/fileio/creating-and-opening-files
bool FileSystem::Shares(int inode, bool reads, bool writes, bool removes, const Share& share,
                        Refusal* refusal) const {
  if (!flavour_.windows) return true;
  for (const auto& [id, open] : handles_) {
    if (open.inode != inode) continue;
    const bool refuses = (reads && !open.share.read) || (writes && !open.share.write) ||
                         (removes && !open.share.remove) || (!open.writes && !share.read) ||
                         (open.writes && !share.write);
    if (!refuses) continue;
    if (refusal != nullptr) *refusal = Refusal{true, open.who, open.sending};
    return false;
  }
  return true;
}

// A notice of marker `what`: inotify queues it as the change happens;
// ReadDirectoryChangesW tells names made and removed in order, each a
// drawn moment after its change.
void FileSystem::Tell(const Act& act, Notice::What what, int inode, bool ordered) {
  if (!flavour_.notices) return;
  Told told;
  told.notice = Notice{act.index, what};
  told.inode = inode;
  told.order = told_.size();
  told.at = act.at;
  if (flavour_.windows && ordered) {
    told.queued = act.at;
    told.delay = act.told_after;
    told.at = act.at + act.told_after;
  }
  told_.push_back(told);
}

// A write: inotify tells it at once, unless the file has no name any more;
// Windows once it reaches the disk (FILE_NOTIFY_CHANGE_SIZE), after later
// changes maybe, and never if the file goes first.
void FileSystem::TellWrite(const Act& act, int inode) {
  const Inode& file = inodes_[static_cast<std::size_t>(inode)];
  if (!file.named) return;
  if (!flavour_.windows) {
    changed_.push_back(act.at);
    Tell(act, Notice::What::kWritten, inode, true);
    return;
  }
  changed_.push_back(act.at + act.disk_after);
  if (!flavour_.notices) return;
  Told told;
  told.notice = Notice{file.index, Notice::What::kWritten};
  told.inode = inode;
  told.order = told_.size();
  told.at = act.at + act.disk_after;
  told.queued = told.at;
  told_.push_back(told);
}

// The name goes, and its removal is told; a write of the file not yet on
// the disk is never told.
void FileSystem::Unname(int inode, const Act& act) {
  Inode& file = inodes_[static_cast<std::size_t>(inode)];
  names_[static_cast<std::size_t>(file.index)] = -1;
  file.named = false;
  file.pending = false;
  changed_.push_back(act.at + (flavour_.windows ? act.told_after : 0));
  Act removal = act;
  removal.index = file.index;
  Tell(removal, Notice::What::kRemoved, inode, true);
  for (Told& told : told_) {
    if (told.inode == inode && told.notice.what == Notice::What::kWritten && told.at > act.at) {
      told.dropped = true;
    }
  }
}

// Opens the marker for writing: a file made, or the one there emptied
// (O_TRUNC; CREATE_ALWAYS), which is then the opener's.
bool FileSystem::Create(const Act& act, Refusal* refusal) {
  int id = At(act.index);
  if (id >= 0) {
    Inode& there = inodes_[static_cast<std::size_t>(id)];
    if (there.directory || there.pending) return false;
    if (!Shares(id, false, true, false, act.share, refusal)) return false;
    there.bytes.clear();
    there.stamp = Stamp(act.at);
    there.who = act.who;
    there.sending = act.sending;
    if (!flavour_.windows) Tell(act, Notice::What::kOpened, id, true);
    // inotify tells a truncation as a write (IN_MODIFY); Windows a change
    // of size or of the last-write time once it reaches the disk.
    TellWrite(act, id);
  } else {
    id = NewInode(act, false);
    Tell(act, Notice::What::kMade, id, true);
    if (!flavour_.windows) Tell(act, Notice::What::kOpened, id, true);
  }
  handles_[act.handle] = OpenFile{id, act.who, act.sending, true, act.share};
  ++inodes_[static_cast<std::size_t>(id)].opened;
  return true;
}

bool FileSystem::Open(const Act& act, Refusal* refusal) {
  const int id = At(act.index);
  if (id < 0) return false;
  const Inode& there = inodes_[static_cast<std::size_t>(id)];
  if (there.directory || (flavour_.windows && there.pending)) return false;
  if (!Shares(id, true, false, false, act.share, refusal)) return false;
  handles_[act.handle] = OpenFile{id, act.who, act.sending, false, act.share};
  ++inodes_[static_cast<std::size_t>(id)].opened;
  if (!flavour_.windows) Tell(act, Notice::What::kOpened, id, true);
  return true;
}

bool FileSystem::Write(const Act& act) {
  const auto found = handles_.find(act.handle);
  if (found == handles_.end() || !found->second.writes) return false;
  if (act.bytes.empty()) return true;
  Inode& file = inodes_[static_cast<std::size_t>(found->second.inode)];
  file.bytes += act.bytes;
  file.stamp = Stamp(act.at);
  TellWrite(act, found->second.inode);
  return true;
}

// inotify tells each close (IN_CLOSE_WRITE of a file open for writing,
// IN_CLOSE_NOWRITE else), after the file's removal too, under the name it
// had (seen on Linux 6.18); Windows tells no close, but the last one of a
// file pending deletion takes its name.
bool FileSystem::Close(const Act& act) {
  const auto found = handles_.find(act.handle);
  if (found == handles_.end()) return false;
  const OpenFile open = found->second;
  handles_.erase(found);
  Inode& file = inodes_[static_cast<std::size_t>(open.inode)];
  --file.opened;
  if (!flavour_.windows) {
    Act close = act;
    close.index = file.index;
    Tell(close, open.writes ? Notice::What::kClosed : Notice::What::kClosedUnwritten, open.inode,
         true);
  }
  if (flavour_.windows && file.pending && file.opened == 0) Unname(open.inode, act);
  return true;
}

// unlink(2) takes the name at once; DeleteFile fails on a file that a
// handle holds without delete sharing, and leaves the name of one held
// with it until its last handle closes. See
// https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-deletefilew
bool FileSystem::Delete(const Act& act, Refusal* refusal) {
  const int id = At(act.index);
  if (id < 0) return false;
  Inode& there = inodes_[static_cast<std::size_t>(id)];
  if (there.directory) return false;
  if (flavour_.windows) {
    if (there.pending) return false;
    if (!Shares(id, false, false, true, Share{}, refusal)) return false;
    if (there.opened > 0) {
      there.pending = true;
      return true;
    }
  }
  Unname(id, act);
  return true;
}

bool FileSystem::Mkdir(const Act& act) {
  if (At(act.index) >= 0) return false;
  const int id = NewInode(act, true);
  Tell(act, Notice::What::kMadeDirectory, id, true);
  return true;
}

// Through a name in another folder: the file changes, and no notice of
// this folder tells it.
bool FileSystem::LinkWrite(const Act& act) {
  const int id = At(act.index);
  if (id < 0) return false;
  Inode& there = inodes_[static_cast<std::size_t>(id)];
  if (there.directory) return false;
  there.bytes += act.bytes;
  there.stamp = Stamp(act.at);
  return true;
}

Entry FileSystem::Look(int index) const {
  Entry entry;
  const int id = At(index);
  if (id < 0) return entry;
  const Inode& there = inodes_[static_cast<std::size_t>(id)];
  entry.stamp = there.stamp;
  if (there.directory) {
    entry.kind = Entry::Kind::kDirectory;
    return entry;
  }
  entry.kind = Entry::Kind::kFile;
  // A file pending deletion cannot be opened, not even for its
  // attributes: the folder's listing gives its time and no size.
  if (there.pending) {
    entry.access = Access::kPendingDelete;
    return entry;
  }
  entry.size = there.bytes.size();
  return entry;
}

Access FileSystem::TryOpen(int index) const {
  const int id = At(index);
  if (id < 0) return Access::kUntried;
  const Inode& there = inodes_[static_cast<std::size_t>(id)];
  if (there.directory) return Access::kDenied;
  if (there.pending) return Access::kPendingDelete;
  return Shares(id, true, false, false, Share{}, nullptr) ? Access::kReadable : Access::kHeld;
}

bool FileSystem::Present(int index) const {
  const int id = At(index);
  return id >= 0 && cosim::Present(inodes_[static_cast<std::size_t>(id)]);
}

int FileSystem::InodeOf(int handle) const {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? -1 : found->second.inode;
}

std::string FileSystem::Read(int handle, std::size_t from, std::size_t size) const {
  const int id = InodeOf(handle);
  if (id < 0) return std::string();
  const std::string& bytes = inodes_[static_cast<std::size_t>(id)].bytes;
  return from >= bytes.size() ? std::string() : bytes.substr(from, size);
}

// ---------------------------------------------------------------------------
// The world as the trace meets it.

// The trace asks to be told of changes at the world's moment 0: what
// changed before is never told.
View::View(const History& history)
    : history_(history), folder_(history.flavour, history.wall * kMs + history.clock_offset) {
  while (taken_ < history.told.size() && history.told[taken_].at < 0) ++taken_;
}

void View::AdvanceTo(Micros at) {
  while (done_ < history_.acts.size() && history_.acts[done_].at <= at) {
    folder_.Apply(history_.acts[done_++]);
  }
}

Entry View::Look(int index, bool& same_stamp) {
  const Entry entry = folder_.Look(index);
  const auto at = static_cast<std::size_t>(index);
  same_stamp = seen_[at] && entry.stamp == stamps_[at];
  seen_[at] = true;
  stamps_[at] = entry.stamp;
  return entry;
}

std::vector<Notice> View::Take(Micros at) {
  std::vector<Notice> notices;
  while (taken_ < history_.told.size() && history_.told[taken_].at <= at) {
    const Told& told = history_.told[taken_++];
    if (!told.dropped) notices.push_back(told.notice);
  }
  return notices;
}

Micros View::FirstChange(Micros since, Micros limit) const {
  if (!history_.flavour.wakes) return -1;
  if (history_.flavour.notices) {
    for (std::size_t i = taken_; i < history_.told.size(); ++i) {
      const Told& told = history_.told[i];
      if (told.at > limit) break;
      if (!told.dropped) return std::max(told.at, since);
    }
    return -1;
  }
  for (const Micros at : history_.changed) {
    if (at > rearmed_ && at <= limit) return std::max(at, since);
  }
  return -1;
}

System::Wake View::FirstWake(Micros since, Micros limit, Micros& when) const {
  const std::pair<System::Wake, Micros> candidates[] = {
      {System::Wake::kStop, stop_told_ ? -1 : history_.stop_at},
      {System::Wake::kChildEnded, Running() ? ChildEnd() : -1},
      {System::Wake::kChange, FirstChange(since, limit)},
  };
  System::Wake wake = System::Wake::kTimeout;
  when = limit;
  bool found = false;
  for (const auto& [kind, at] : candidates) {
    if (at < 0 || at > limit) continue;
    const Micros moment = std::max(at, since);
    // By rank at the same moment: only a sooner one goes before.
    if (found && moment >= when) continue;
    wake = kind;
    when = moment;
    found = true;
  }
  return wake;
}

void View::Woken(System::Wake wake, Micros at) {
  if (wake == System::Wake::kStop) stop_told_ = true;
  if (wake == System::Wake::kChange) rearmed_ = at;
}

void View::Stop(Micros at, bool hard) {
  if (!Running() || (ChildEnd() >= 0 && ChildEnd() <= at)) return;
  stopped_at_ = at;
  stop_status_ = hard ? 137 : 130;
}

bool View::Ended(Micros at, int& status) {
  if (!Running() || ChildEnd() < 0 || at < ChildEnd()) return false;
  reaped_ = true;
  status = stopped_at_ >= 0 ? stop_status_ : history_.child_status;
  return true;
}

// ---------------------------------------------------------------------------
// The trace's system.

std::string WorldSystem::ResolveProgram(const std::string& program) {
  return program == "varnel" || program == "/sms/varnel" ? "/sms/varnel" : std::string();
}

// What the system of this flavour tells of its notices. The slack is the
// latest the world ever tells a name made or removed; inotify queues each
// change as it happens, so a notice is never read later than the next read.
System::Watch WorldSystem::WatchFolder(const std::string& /*folder*/) {
  const Flavour& flavour = history_.flavour;
  Watch watch;
  watch.wakes = flavour.wakes;
  watch.notices = flavour.notices;
  watch.slack = flavour.windows && flavour.notices ? flavour.notice_max : 0;
  watch.removals_at_last_close = flavour.windows;
  watch.writes_late = flavour.windows && flavour.notices;
  watch.closes_told = !flavour.windows && flavour.notices;
  return watch;
}

// What the real system of this flavour answers (system-posix.cc,
// system-win32.cc): for the trace alone. The world's varnels keep to
// numbers of their own.
Envelope WorldSystem::VarnelEnvelope() {
  return history_.flavour.windows ? Envelope{3000000, 900000, 1500000, 250000}
                                  : Envelope{2000000, 1000000, 1500000, 250000};
}

bool WorldSystem::TakeNotices(std::vector<Notice>& notices) {
  view_.AdvanceTo(now_);
  Call call;
  call.kind = Call::Kind::kNotices;
  call.at = now_;
  call.notices = view_.Take(now_);
  notices.insert(notices.end(), call.notices.begin(), call.notices.end());
  calls.push_back(call);
  return true;
}

Entry WorldSystem::Look(const std::string& path) {
  now_ += LookCost(history_.seed, looks_++);
  view_.AdvanceTo(now_);
  Call call;
  call.kind = Call::Kind::kLook;
  call.at = now_;
  call.index = MarkerIndexOf(path);
  call.entry = view_.Look(call.index, call.same_stamp);
  calls.push_back(call);
  return call.entry;
}

Access WorldSystem::TryOpen(const std::string& path, bool /*exact*/) {
  view_.AdvanceTo(now_);
  Call call;
  call.kind = Call::Kind::kTryOpen;
  call.at = now_;
  call.index = MarkerIndexOf(path);
  call.access = view_.TryOpen(call.index);
  calls.push_back(call);
  return call.access;
}

std::string WorldSystem::StartChild(const std::vector<std::string>& /*command*/) {
  started_on_time = history_.child && now_ == history_.child_start;
  view_.Start();
  Call call;
  call.kind = Call::Kind::kStart;
  call.at = now_;
  calls.push_back(call);
  return std::string();
}

bool WorldSystem::ChildEnded(int& status) {
  Call call;
  call.kind = Call::Kind::kChildEnded;
  call.at = now_;
  call.ended = view_.Ended(now_, call.status);
  calls.push_back(call);
  if (call.ended) status = call.status;
  return call.ended;
}

void WorldSystem::StopChild(bool hard) {
  view_.Stop(now_, hard);
  Call call;
  call.kind = Call::Kind::kStop;
  call.at = now_;
  call.ended = hard;
  calls.push_back(call);
}

std::int64_t WorldSystem::AgeOf(std::int64_t stamp) {
  return ((history_.wall * kMs + now_) * 1000 - stamp) / 1000000;
}

System::Wake WorldSystem::Wait(Moment us) {
  // The world asked it to stop long ago: a trace that waits on is stuck.
  if (now_ > history_.stop_at + 600 * kSecond)
    throw std::runtime_error("the trace waits without end");
  Call call;
  call.kind = Call::Kind::kWait;
  call.since = now_;
  call.limit = now_ + us;
  Micros when = 0;
  call.wake = view_.FirstWake(call.since, call.limit, when);
  now_ = when + WakeDelay(history_.seed, waits_++);
  call.at = now_;
  view_.AdvanceTo(now_);
  view_.Woken(call.wake, now_);
  calls.push_back(call);
  return call.wake;
}

bool WorldSystem::WriteOut(std::string_view line) {
  out.emplace_back(line);
  return true;
}

bool WorldSystem::WriteWholeFile(const std::string& /*path*/, std::string_view text) {
  verdict = std::string(text);
  return true;
}

// ---------------------------------------------------------------------------
// Another world asked the same questions.

namespace {

bool SameEntry(const Entry& a, const Entry& b) {
  return a.kind == b.kind && a.size == b.size && a.access == b.access;
}

bool SameNotices(const std::vector<Notice>& a, const std::vector<Notice>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Notice& x, const Notice& y) {
    return x.index == y.index && x.what == y.what;
  });
}

// A wait ends alike when the same thing ends it, no later than it did and
// no earlier than the latest wake delay the world draws allows.
bool SameWait(View& view, const Call& call) {
  Micros when = 0;
  const System::Wake wake = view.FirstWake(call.since, call.limit, when);
  if (wake != call.wake || when > call.at || call.at - when > kWakeDelayMax) return false;
  view.AdvanceTo(call.at);
  view.Woken(wake, call.at);
  return true;
}

bool Alike(View& view, const Call& call) {
  if (call.kind == Call::Kind::kWait) return SameWait(view, call);
  view.AdvanceTo(call.at);
  switch (call.kind) {
    case Call::Kind::kLook: {
      bool same = false;
      return SameEntry(view.Look(call.index, same), call.entry) && same == call.same_stamp;
    }
    case Call::Kind::kTryOpen:
      return view.TryOpen(call.index) == call.access;
    case Call::Kind::kNotices:
      return SameNotices(view.Take(call.at), call.notices);
    case Call::Kind::kChildEnded: {
      int status = 0;
      const bool ended = view.Ended(call.at, status);
      return ended == call.ended && (!ended || status == call.status);
    }
    case Call::Kind::kStart:
      view.Start();
      return true;
    case Call::Kind::kStop:
      view.Stop(call.at, call.ended);
      return true;
    case Call::Kind::kWait:
      break;
  }
  return true;
}

}  // namespace

bool AnswersAlike(const std::vector<Call>& calls, const History& history) {
  View view(history);
  for (const Call& call : calls) {
    if (!Alike(view, call)) return false;
  }
  return true;
}

}  // namespace varnel::trace::cosim
