// What one look at the marker folder finds: the state of each of the six
// marker names.
#ifndef VARNEL_TRACE_LOOK_H_
#define VARNEL_TRACE_LOOK_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnel::trace {

/// Microseconds on the trace's clock, which only goes forward; 0 is the
/// moment the trace began its first look.
using Moment = std::int64_t;

/// How far back "before the trace began" reaches for a marker that was
/// already there: a day. Only the order of things matters that far back.
constexpr Moment kBeforeTrace = -std::int64_t{24} * 3600 * 1000000;

/// A change the system told of, for a marker name. `kClosed`: a program
/// that had the file open for writing closed it; `kOpened`: a program
/// opened it, for reading or writing; `kClosedUnwritten`: a program that
/// had it open for reading only closed it. The opens and closes are told
/// where the system tells closes (Linux).
struct Notice {
  enum class What { kMade, kMadeDirectory, kRemoved, kWritten, kClosed, kOpened, kClosedUnwritten };
  int index = 0;
  What what = What::kMade;
};

/// A size that a notice alone does not tell.
constexpr std::uint64_t kSizeUnknown = ~std::uint64_t{0};

/// Whether the monitor could open a detail file for reading at that moment.
enum class Access {
  kUntried,        // not tried: only a detail file is, and only after the finish marker
  kReadable,       // it opens
  kHeld,           // another process holds it open without read sharing (Windows)
  kDenied,         // the system refuses it for another reason (permissions)
  kPendingDelete,  // deleted, but still held open by a process (Windows)
};

/// The entry of one marker name.
struct Entry {
  // kOther: a FIFO, device or socket. The monitor takes it for a marker
  // (it is not a directory); the trace never opens it.
  enum class Kind { kAbsent, kFile, kDirectory, kOther };
  Kind kind = Kind::kAbsent;
  std::uint64_t size = 0;  // bytes, for a file
  std::int64_t stamp = 0;  // last-write time in the system's own units
  Access access = Access::kUntried;

  /// Present to the monitor: any entry but a directory.
  bool file() const { return kind == Kind::kFile || kind == Kind::kOther; }
  bool regular() const { return kind == Kind::kFile; }
  /// Same kind, size and last-write time; the access is not compared.
  bool SameAs(const Entry& other) const {
    return kind == other.kind && size == other.size && stamp == other.stamp;
  }
};

/// The entries of the six marker names, by index 1 to 6.
class Look {
 public:
  Entry& operator[](int index) { return entries_[static_cast<std::size_t>(index)]; }
  const Entry& operator[](int index) const { return entries_[static_cast<std::size_t>(index)]; }

 private:
  std::array<Entry, 7> entries_{};  // element 0 is unused
};

/// What one look found at a marker name, and when: the look of that name
/// began at `begun` and ended at `ended`. For a file, `age_ms` is how old
/// its last-write time was then, by this machine's clock.
struct Sight {
  Entry entry;
  Moment begun = 0;
  Moment ended = 0;
  std::int64_t age_ms = 0;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_LOOK_H_
