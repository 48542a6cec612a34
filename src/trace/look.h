// What one look at the marker folder finds: the state of each of the six
// marker names.
#ifndef VARNEL_TRACE_LOOK_H_
#define VARNEL_TRACE_LOOK_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnel::trace {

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

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_LOOK_H_
