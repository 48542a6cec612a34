// What the trace learns of the marker folder, each change once, whichever
// tells it first: a look at the marker's name, or the system's notice. A
// change happened within a window: after the last look or reading of the
// notices that did not show it, and before the one that did. Where the
// system tells which name changed, the order of the notices is known too.
//
// What a system does differently enters here, from the properties of its
// watch, and nowhere else: a removal told only at the last close and a
// write told once it reaches the disk are not ordered after what was told
// before them; notices lost leave the changes to the looks; a close that is
// told shows that a writer let go of a file.
#ifndef VARNEL_TRACE_EVIDENCE_H_
#define VARNEL_TRACE_EVIDENCE_H_

#include <array>
#include <cstdint>
#include <vector>

#include "trace/look.h"
#include "trace/system.h"

namespace varnel::trace {

/// A change of one marker name.
struct Fact {
  enum class What {
    kMade,     // the name became present (kind says what), or a file was moved over it
    kRemoved,  // the name went
    kWritten,  // the file there was written: a new size or last-write time
    kClosed,   // a writer closed the file (where the system tells closes)
  };
  int index = 0;
  What what = What::kMade;
  Entry::Kind kind = Entry::Kind::kAbsent;  // the name's kind from then on
  Moment lo = 0;                            // it happened within [lo, hi], on the trace's clock
  Moment hi = 0;
  int told = -1;  // its notice's place among all notices; -1: seen by looks alone
  /// Its notice may come after later changes: it is not after what was
  /// told before it.
  bool late = false;
  bool replaced = false;  // made over the file there (moved or linked): written anew
  /// A look saw the file deleted but still held open by someone.
  bool pending = false;
  /// A removal of a file that someone may still have held open when it
  /// went: its writer, where no close was told since its last write, or
  /// anyone, where a look saw it pending or its removal waited for a close
  /// (told after a marker deleted after it).
  bool held = false;
  std::uint64_t size = kSizeUnknown;  // the size a look saw it leave, for a file
  std::int64_t stamp = 0;             // the last-write time a look saw it leave; 0 none
  std::int64_t age_ms = -1;           // at the trace's first look: how old that stamp was
};

/// Fact `before` happened before fact `after`.
struct Order {
  int before = 0;
  int after = 0;
};

class Evidence {
 public:
  /// The first look, at the trace's start. Notices were gathered from
  /// `watched` on, under `watch`.
  void Begin(const std::array<Sight, 7>& look, const Watcher::Watch& watch, Moment watched);
  /// A later look, `look`, begins: its names come next, by See.
  void Looking(const std::array<Sight, 7>& look);
  /// A later look at marker `index`.
  void See(int index, const Sight& sight);
  /// Notices read by a call between `begun` and `ended`, in the order the
  /// changes happened; `complete` false when the system lost some.
  void Notify(const std::vector<Notice>& notices, Moment begun, Moment ended, bool complete);

  const std::vector<Fact>& facts() const { return facts_; }
  /// What is known of the order of the facts: one marker's facts in the
  /// order learnt, and the notices' order where the watch makes it the
  /// order of the changes.
  std::vector<Order> Orders() const;
  /// The facts of marker `index`, oldest first.
  std::vector<int> Of(int index) const;
  /// The name's kind after the last fact known.
  Entry::Kind KindOf(int index) const { return known_[At(index)]; }
  /// True while the notices are whole: no change came and went unseen.
  bool told() const { return told_; }
  /// How far the folder's clock (the last-write times it gives) is ahead
  /// of this machine's, in milliseconds, as the files made while the
  /// trace watched show it; false when none shows it yet.
  bool FolderClock(std::int64_t& least, std::int64_t& most) const;
  const Watcher::Watch& watch() const { return watch_; }

  /// Drops the facts before fact `first` but the last making or removal
  /// of each marker, so that a trace that watches for months keeps only
  /// what a run can meet. Returns each old fact's new number, -1 for those
  /// dropped.
  std::vector<int> Forget(int first);

 private:
  static std::size_t At(int index) { return static_cast<std::size_t>(index); }
  int Add(Fact fact);
  void Sized(int index, const Sight& sight);
  void Sighted(int index, const Sight& sight);
  void MadeAnew(int index, const Sight& sight);
  void Calibrate(const Fact& fact, const Sight& sight);
  void SizeFrom(int fact, const Sight& sight, bool wrote, Moment after);
  void Looked(int index);
  void CommitLate(int index, Moment by);
  bool Handles(const Notice& notice);
  void NoticeOrders(std::vector<int> told, std::vector<Order>& orders) const;
  void SeenLate(int index, const Sight& sight);
  void Narrow(int index);
  void TakeNotice(const Notice& notice, Moment ended);
  Moment FirstOfFile(int index) const;
  bool Held(const Fact& removal) const;
  bool RemovalSince(Moment lo) const;

  Watcher::Watch watch_;
  bool told_ = false;
  std::vector<Fact> facts_;
  std::array<Entry::Kind, 7> known_{};  // after the last fact of each name
  std::array<Entry, 7> seen_{};         // the last entry a look saw of each name
  std::array<Moment, 7> seen_at_{};     // when that look began
  std::array<Moment, 7> since_{};       // no change of the name is known after this
  std::array<int, 7> last_{-1, -1, -1, -1, -1, -1, -1};  // each name's last fact
  // Looks since the notices were last read: the latest that still showed
  // the known kind, and the earliest that showed another, for narrowing
  // the window of a lone notice.
  std::array<Moment, 7> unchanged_{};
  std::array<Moment, 7> changed_{};
  std::array<bool, 7> has_unchanged_{};
  std::array<bool, 7> has_changed_{};
  std::array<int, 7> notified_{};  // changes of each name in the notices just read
  std::array<bool, 7> pending_{};  // a look saw the file deleted, still held open
  // A write a look found that no notice had told, held until the notices
  // read after the look: one that tells a write is the same write; one
  // that tells the name removed or made means the look saw a file made
  // anew. Its window begins at `looked_lo_`.
  std::array<bool, 7> looked_{};
  std::array<Sight, 7> looked_sight_{};
  std::array<Moment, 7> looked_lo_{};
  // Where writes are told late: writes looks found that no notice has told
  // yet. The notice that comes for one tells nothing new.
  std::array<int, 7> untold_{};
  // A write told late, held until the next look at its name: one that
  // shows the file as the look before it did, that look saw the write
  // already, and it came before the first look that showed the file so.
  std::array<bool, 7> late_write_{};
  // Where closes are told: the opens and closes of each marker's file
  // since its making, and whether a writer closed it after its removal.
  std::array<int, 7> opened_{};
  std::array<int, 7> closed_{};
  std::array<bool, 7> writer_after_{};
  std::array<Moment, 7> state_seen_{};  // when a look first showed the file as it is
  std::array<Moment, 7> late_ended_{};
  std::array<int, 7> late_told_{};
  // The last making or write of each name whose size no look has seen yet.
  std::array<int, 7> unsized_{-1, -1, -1, -1, -1, -1, -1};
  bool cleanup_in_look_ = false;  // the look under way finds a file gone
  Moment read_ = 0;               // a change told next came after this
  int notices_ = 0;               // notices taken so far
  int first_told_ = 0;            // the first of the notices being read
  // The folder's clock against this machine's, from files made while
  // watched: bounds of its lead, in milliseconds.
  std::int64_t lead_least_ = 0;
  std::int64_t lead_most_ = 0;
  bool has_lead_ = false;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_EVIDENCE_H_
