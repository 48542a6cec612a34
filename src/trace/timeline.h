// What the trace knows of the marker folder over time. A look at a marker
// name takes time and comes when the trace gets the processor: a change it
// finds happened somewhere between the look before, which still showed the
// old state, and the end of this one. Where the system tells which name was
// made or removed (notices), the order of changes is known too, and so is
// a file made and removed between two looks.
#ifndef VARNEL_TRACE_TIMELINE_H_
#define VARNEL_TRACE_TIMELINE_H_

#include <array>
#include <cstdint>
#include <vector>

#include "trace/look.h"

namespace varnel::trace {

/// Microseconds on the trace's clock, which only goes forward; 0 is the
/// moment the trace began its first look.
using Moment = std::int64_t;

/// How far back "before the trace began" reaches for a marker that was
/// already there: a day. Only the order of things matters that far back.
constexpr Moment kBeforeTrace = -std::int64_t{24} * 3600 * 1000000;

/// What one look found at a marker name, and when: the look of that name
/// began at `begun` and ended at `ended`.
struct Sight {
  Entry entry;
  Moment begun = 0;
  Moment ended = 0;
};

/// A change the system told of, for a marker name. `kClosed`: a program
/// that had the file open for writing closed it.
struct Notice {
  enum class What { kMade, kMadeDirectory, kRemoved, kWritten, kClosed };
  int index = 0;
  What what = What::kMade;
};

/// A change of a marker name's kind, known to have happened within
/// [lo, hi]. The kind is what it was from then on.
struct Change {
  int index = 0;
  Entry::Kind kind = Entry::Kind::kAbsent;
  Moment lo = 0;
  Moment hi = 0;
  bool told = false;  // learnt from a notice: its place among the notices is known
};

/// A size that a notice alone does not tell.
constexpr std::uint64_t kSizeUnknown = ~std::uint64_t{0};

/// A file that stayed a file but was written (its size or last-write time
/// changed) within [lo, hi], after change `follows` where the system told
/// the order (-1: not known).
struct Rewrite {
  int index = 0;
  Moment lo = 0;
  Moment hi = 0;
  std::uint64_t before = kSizeUnknown;
  std::uint64_t after = kSizeUnknown;
  int follows = -1;
  /// Its window is its moment as far as the trace knows it: false for a
  /// write seen by looks while notices tell the order of writes.
  bool timed = true;
  bool told = false;      // learnt from a notice: after `follows`, before the next told change
  bool replaced = false;  // a file moved or linked over the one there
  bool closed = false;    // told after a close of the file since its making
  /// Told right after its own making, with no change between, but later
  /// than the making's window: the rest of that making, or a writing anew.
  bool finishing = false;
};

/// Change `before` happened before change `after`: strictly, or at the
/// latest at the same moment.
struct Order {
  int before = 0;
  int after = 0;
  bool strict = true;
};

/// The changes of the six marker names, by the order in which the trace
/// learnt of them, with the orders between them that are known.
class Timeline {
 public:
  /// The first look, when the trace began. What it found was made before
  /// it, at a moment the trace cannot know. `told` is true when notices
  /// follow, which the system began to gather at `watched`; a notice may
  /// reach the trace up to `slack` after the change it tells of. With
  /// `removals_late`, a removal may be told after changes that came after
  /// it (see System::Watch).
  void Begin(const std::array<Sight, 7>& look, bool told, Moment watched, Moment slack = 0,
             bool removals_late = false);
  /// A later look at marker `index`.
  void See(int index, const Sight& sight);
  /// Notices read by a call that began at `begun` and ended at `ended`, in
  /// the order the changes happened. `complete` is false when the system
  /// lost some: from then on only the looks count.
  void Notify(const std::vector<Notice>& notices, Moment begun, Moment ended, bool complete);

  const std::vector<Change>& changes() const { return changes_; }
  const std::vector<Rewrite>& rewrites() const { return rewrites_; }
  const std::vector<Order>& orders() const { return orders_; }
  /// The changes of marker `index`, oldest first.
  std::vector<int> Of(int index) const;
  /// The kind of marker `index` after the last change the trace knows of.
  Entry::Kind KindOf(int index) const { return known_[At(index)]; }
  /// True while the system's notices are taken for the order of changes.
  bool told() const { return told_; }

 private:
  static std::size_t At(int index) { return static_cast<std::size_t>(index); }
  int AddChange(int index, Entry::Kind kind, Moment lo, Moment hi);

  std::vector<Change> changes_;
  std::vector<Rewrite> rewrites_;
  std::vector<Order> orders_;
  std::array<Entry::Kind, 7> known_{};  // after the last change of each name
  std::array<Moment, 7> since_{};       // the name had that kind then, no later change known
  std::array<int, 7> last_{-1, -1, -1, -1, -1, -1, -1};  // the last change of each name
  std::array<Entry, 7> entry_{};         // the last entry seen of each name, for rewrites
  std::array<Moment, 7> entry_since_{};  // when a look last showed that entry
  // Looks taken since the last notices were read, by name: the earliest
  // that showed a kind other than the known one, and the latest that
  // showed the known one, for tightening the window of a lone notice.
  std::array<Sight, 7> unchanged_{};
  std::array<Sight, 7> changed_{};
  std::array<bool, 7> has_unchanged_{};
  std::array<bool, 7> has_changed_{};
  std::array<bool, 7> closed_{};  // a close told since the name's last told making
  bool told_ = false;
  bool removals_late_ = false;
  Moment slack_ = 0;
  Moment read_ = 0;     // changes told by the next notices came after this
  int last_told_ = -1;  // the last change learnt from a notice
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_TIMELINE_H_
