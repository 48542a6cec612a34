// The co-simulation's system: a marker folder whose files are objects of
// their own (bytes, a last-write stamp on the file system's own clock, the
// handles open on them), changed by acts at exact microseconds, and told
// of as each system tells: inotify on Linux, ReadDirectoryChangesW on
// Windows, or not at all. On it, the trace's System interface, answered
// from the folder's state at the moment of each call, with every call and
// its answer kept, so that another world can be asked the same questions
// and be found to answer them alike.
//
// Nothing here comes from the trace: what each system does is taken from
// its own documentation (DeleteFile, ReadDirectoryChangesW, inotify(7),
// unlink(2)) and from this project's measurements (HACKING.md).
#ifndef VARNEL_TRACE_COSIM_SYSTEM_H_
#define VARNEL_TRACE_COSIM_SYSTEM_H_

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "trace/look.h"
// Notice, Moment and kBeforeTrace come with the interface they serve.
#include "trace/system.h"

namespace varnel::trace::cosim {

using Micros = std::int64_t;
constexpr Micros kMs = 1000;
constexpr Micros kSecond = 1000000;

/// How the world's system deletes files and tells of changes.
struct Flavour {
  /// POSIX: unlink takes the name at once, and a file still held is
  /// written unseen. Windows: DeleteFile on a file held with delete
  /// sharing leaves its name, "delete pending", until the last handle
  /// closes; without delete sharing it fails; sharing modes hold.
  bool windows = false;
  /// Which marker changed is told (inotify, or ReadDirectoryChangesW).
  bool notices = false;
  /// The trace is woken by a change (with notices, or by a change handle
  /// alone where the system cannot tell which name changed).
  bool wakes = false;
  /// Windows: the latest a notice of a name made or removed comes after
  /// its change; the world never draws one later.
  Micros notice_max = 0;

  /// "linux", "windows", "posix looks", "windows looks", "... + wakes".
  std::string Name() const;
};

/// Windows sharing of a handle: which opens of others it lets through.
struct Share {
  bool read = true;
  bool write = true;
  bool remove = true;  // FILE_SHARE_DELETE
};

/// Who acts in the world.
enum class Who {
  kSender,    // a sending's program (`sending` says which)
  kVarnel,    // a sending's varnel
  kLeftover,  // an earlier run, before the trace began
  kReader,    // another reader: an antivirus, a second trace's look
  kOther,     // another program, which deletes a marker
};

/// What one actor does to the folder at one moment.
struct Act {
  enum class What {
    kCreate,     // opens marker `index` for writing, made or emptied; `handle` names it
    kOpen,       // opens the file there for reading
    kWrite,      // appends `bytes` through `handle`
    kClose,      // closes `handle`
    kDelete,     // unlink or DeleteFile
    kMkdir,      // a directory in the marker's place
    kLinkWrite,  // appends `bytes` to the file there through a hard link elsewhere
  };
  Micros at = 0;
  What what = What::kCreate;
  int index = 0;
  Who who = Who::kSender;
  int sending = -1;
  int handle = -1;
  std::string bytes;
  Share share;
  /// Windows: how long after the act its notice of a name made or removed
  /// comes (in order with the others), and how long after a write it
  /// reaches the disk and is told (in no order with the others).
  Micros told_after = 0;
  Micros disk_after = 0;
  /// Set by the simulation: the system refused it.
  bool failed = false;
};

/// A file (or directory) of the folder, named or no longer.
struct Inode {
  bool directory = false;
  std::string bytes;
  std::int64_t stamp = 0;  // its last write on the file system's clock, in nanoseconds
  Who who = Who::kSender;  // its maker, or the one that last made it anew
  int sending = -1;
  int index = 0;         // the marker name it has or had
  bool named = true;     // in the folder, pending deletion or not
  bool pending = false;  // Windows: deleted, held open
  int opened = 0;        // handles open on it
};

/// A handle open on an inode.
struct OpenFile {
  int inode = -1;
  Who who = Who::kSender;
  int sending = -1;
  bool writes = false;
  Share share;
};

/// A change told, and when the trace can first read it.
struct Told {
  Micros at = 0;
  /// Windows: when the change was queued (a write, once on the disk), and
  /// how long after reading its place in the queue came. One queue: no
  /// notice is read before one queued earlier.
  Micros queued = 0;
  Micros delay = 0;
  Notice notice;
  int inode = -1;
  bool dropped = false;  // a write that never reached the disk before the file went
  std::size_t order = 0;
};

/// Why an act failed: the handle of whom stood in its way.
struct Refusal {
  bool by_handle = false;  // false: refused for another reason (no file, a directory)
  Who who = Who::kSender;
  int sending = -1;
};

/// The folder, its files and handles, and what its system told.
class FileSystem {
 public:
  FileSystem(const Flavour& flavour, Micros clock_offset)
      : flavour_(flavour), offset_(clock_offset) {
    names_.fill(-1);
  }

  /// Does `act` at act.at (never before an act already done): false where
  /// the system refuses it, with whose handle refused it in `refusal`.
  bool Apply(const Act& act, Refusal* refusal = nullptr);

  /// The entry of marker `index` as the trace's Look sees it.
  Entry Look(int index) const;
  /// Whether the trace's instant open for reading would succeed now.
  Access TryOpen(int index) const;
  /// varnel's test: an entry of that name that is not a directory (on
  /// Windows a file pending deletion still has its entry).
  bool Present(int index) const;
  /// The inode at marker `index`, -1 for none.
  int At(int index) const { return names_[static_cast<std::size_t>(index)]; }
  const Inode& inode(int id) const { return inodes_[static_cast<std::size_t>(id)]; }
  /// Up to `size` bytes from `from` of the file `handle` holds, as they are.
  std::string Read(int handle, std::size_t from, std::size_t size) const;
  bool IsOpen(int handle) const { return handles_.count(handle) != 0; }
  int InodeOf(int handle) const;

  /// Every change told, in the order made (the trace reads them by `at`).
  const std::vector<Told>& told() const { return told_; }
  /// The moments at which a marker name's entry changed.
  const std::vector<Micros>& changed() const { return changed_; }

 private:
  bool Create(const Act& act, Refusal* refusal);
  bool Open(const Act& act, Refusal* refusal);
  bool Write(const Act& act);
  bool Close(const Act& act);
  bool Delete(const Act& act, Refusal* refusal);
  bool Mkdir(const Act& act);
  bool LinkWrite(const Act& act);
  // The sharing of every open handle on `inode` lets an open with this
  // access and sharing through (Windows); else who stands in its way.
  bool Shares(int inode, bool reads, bool writes, bool removes, const Share& share,
              Refusal* refusal) const;
  void Tell(const Act& act, Notice::What what, int inode, bool ordered);
  void TellWrite(const Act& act, int inode);
  void Unname(int inode, const Act& act);
  int NewInode(const Act& act, bool directory);
  std::int64_t Stamp(Micros at) const { return (at + offset_) * 1000; }

  Flavour flavour_;
  Micros offset_;  // the file system's clock less the world's
  std::array<int, 7> names_{};
  std::vector<Inode> inodes_;
  std::map<int, OpenFile> handles_;
  std::vector<Told> told_;
  std::vector<Micros> changed_;
};

/// The world's whole history as the trace meets it: every act in the order
/// done (the scripted ones and varnel's), and what the system told.
struct History {
  std::uint32_t seed = 0;
  Flavour flavour;
  Micros clock_offset = 0;  // the file system's clock less the world's
  std::vector<Act> acts;
  std::vector<Told> told;  // by the moment the trace can read each
  std::vector<Micros> changed;
  /// The trace's varnel, where it runs one: started at child_start (when
  /// the trace asks for it), ended at child_end with child_status; -1: it
  /// never ends unless stopped.
  bool child = false;
  Micros child_start = -1;
  Micros child_end = -1;
  int child_status = 0;
  Micros stop_at = 0;     // when the world asks the trace to stop (Ctrl+C)
  std::int64_t wall = 0;  // the wall clock at the world's moment 0, in milliseconds
};

/// The n-th value of the world's sequence `stream`, drawn from the seed
/// alone (splitmix64), so that it is the same however much else is drawn.
std::uint64_t Drawn(std::uint32_t seed, std::uint64_t stream, std::uint64_t n);
/// A number from `lo` to `hi` made of a drawn value.
Micros Within(std::uint64_t value, Micros lo, Micros hi);

/// The moment the trace's n-th look is over, as long as each takes on a
/// busy machine: mostly microseconds, now and then milliseconds, once in a
/// while a good part of a second. The world's own numbers.
Micros LookCost(std::uint32_t seed, std::uint64_t n);
/// How late the trace's n-th wait ends, and the latest it ever does.
Micros WakeDelay(std::uint32_t seed, std::uint64_t n);
constexpr Micros kWakeDelayMax = 400 * kMs;

/// One question the trace asked of the system, and its answer.
struct Call {
  enum class Kind { kLook, kTryOpen, kNotices, kWait, kChildEnded, kStart, kStop };
  Kind kind = Kind::kLook;
  Micros at = 0;  // when it was answered
  int index = 0;
  Entry entry;              // kLook: the stamp is kept as `same_stamp`
  bool same_stamp = false;  // as the last look at that name showed
  Access access = Access::kUntried;
  std::vector<Notice> notices;
  System::Wake wake = System::Wake::kTimeout;
  Micros since = 0;  // kWait: when it began; `at` is when it ended
  Micros limit = 0;
  bool ended = false;  // kChildEnded; kStop: stopped hard
  int status = 0;
};

/// The world as the trace meets it, moving forward only: the folder at the
/// moment of each question, the notices not yet read, the trace's varnel
/// and the world's request that the trace stop.
class View {
 public:
  explicit View(const History& history);
  void AdvanceTo(Micros at);
  const FileSystem& folder() const { return folder_; }
  /// The trace's look at `index` now, and whether its stamp is the one the
  /// last look at that name showed.
  Entry Look(int index, bool& same_stamp);
  Access TryOpen(int index) const { return folder_.TryOpen(index); }
  /// The notices the trace can read by `at` and has not, in order.
  std::vector<Notice> Take(Micros at);
  /// What first ends a wait from `since` to `limit`, by rank at the same
  /// moment (a stop, the child's end, a change told), and when; kTimeout
  /// at `limit` when nothing does.
  System::Wake FirstWake(Micros since, Micros limit, Micros& when) const;
  /// A wait ended at `at` by `wake`: a stop is told once, and a change
  /// rearms a change handle that tells no names.
  void Woken(System::Wake wake, Micros at);
  /// The trace starts its varnel now.
  void Start() { started_ = true; }
  /// The trace stops its varnel at `at`: it ends at once, by a signal.
  void Stop(Micros at, bool hard);
  /// Whether the trace's varnel has ended by `at` (reaped then), and with
  /// which status.
  bool Ended(Micros at, int& status);

 private:
  bool Running() const { return started_ && !reaped_; }
  Micros ChildEnd() const { return stopped_at_ >= 0 ? stopped_at_ : history_.child_end; }
  Micros FirstChange(Micros since, Micros limit) const;

  const History& history_;
  FileSystem folder_;
  std::size_t done_ = 0;   // acts done
  std::size_t taken_ = 0;  // notices taken
  Micros rearmed_ = 0;
  std::array<std::int64_t, 7> stamps_{};
  std::array<bool, 7> seen_{};
  bool started_ = false;
  bool reaped_ = false;
  bool stop_told_ = false;
  Micros stopped_at_ = -1;
  int stop_status_ = 0;
};

/// The trace's system, answered from a history. Every answer is kept in
/// `calls`.
class WorldSystem : public System {
 public:
  explicit WorldSystem(const History& history) : history_(history), view_(history) {}

  std::vector<Call> calls;
  std::vector<std::string> out;  // each line the trace wrote
  std::string verdict;           // its --verdict file
  bool started_on_time = true;   // it started varnel at the moment the world did

  PathSyntax Syntax() override { return PathSyntax{}; }
  std::string ResolveProgram(const std::string& program) override;
  bool Finds(const std::string& program) override { return !ResolveProgram(program).empty(); }
  std::string NotFoundHint(const std::string& /*program*/) override { return std::string(); }
  std::string CheckFolder(const std::string& /*folder*/) override { return std::string(); }
  Watch WatchFolder(const std::string& folder) override;
  bool TakeNotices(std::vector<Notice>& notices) override;
  Envelope VarnelEnvelope() override;
  Entry Look(const std::string& path) override;
  bool FolderReadable(const std::string& /*folder*/) override { return true; }
  Access TryOpen(const std::string& path, bool exact) override;
  std::string StartChild(const std::vector<std::string>& command) override;
  bool ChildEnded(int& status) override;
  void StopChild(bool hard) override;
  Moment Now() override { return now_; }
  std::int64_t AgeOf(std::int64_t stamp) override;
  std::string LocalTime() override { return "2026-12-14 03:00:00.000"; }
  Wake Wait(Moment us) override;
  std::string OpenOutput(const std::string& /*path*/) override { return std::string(); }
  bool WriteOut(std::string_view line) override;
  bool WriteWholeFile(const std::string& path, std::string_view text) override;
  void WriteError(std::string_view line) override { out.emplace_back(line); }

 private:
  const History& history_;
  View view_;
  Micros now_ = 0;
  std::uint64_t looks_ = 0;
  std::uint64_t waits_ = 0;
};

/// Whether a world of `history` answers every call in `calls` as it was
/// answered: the trace, asking the same questions at the same moments,
/// would see nothing different. Stamps are compared by whether they
/// changed since the last look at their name, not by value: the file
/// system's clock may be offset from the trace's by any amount (a share),
/// and a writer may set a file's times, so they tell no moment.
bool AnswersAlike(const std::vector<Call>& calls, const History& history);

/// The marker a path names: "/sms/E4.$$$" is 4; 0 for none.
int MarkerIndexOf(const std::string& path);

}  // namespace varnel::trace::cosim

#endif  // VARNEL_TRACE_COSIM_SYSTEM_H_
