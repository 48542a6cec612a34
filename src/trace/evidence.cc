#include "trace/evidence.h"

#include <algorithm>

#include "markers/markers.h"

namespace varnel::trace {

namespace {

// How far a last-write time may stray from the moment of its write: the
// two seconds of a FAT volume's stamps, and a write stamped at its close.
constexpr std::int64_t kStampDoubtMs = 2000;

bool IsFile(Entry::Kind kind) { return kind == Entry::Kind::kFile; }

// A file deleted but still held open is gone, as far as a sending goes.
Entry Mapped(const Entry& entry) {
  return entry.access == Access::kPendingDelete ? Entry{} : entry;
}

bool Remade(const Entry& before, const Entry& after) {
  return before.kind == Entry::Kind::kFile && after.kind == Entry::Kind::kFile &&
         before.size == after.size && before.stamp != after.stamp;
}

}  // namespace

int Evidence::Add(Fact fact) {
  fact.lo = std::min(fact.lo, fact.hi);
  if (fact.what == Fact::What::kRemoved) fact.held = Held(fact);
  const int number = static_cast<int>(facts_.size());
  facts_.push_back(fact);
  last_[At(fact.index)] = number;
  const bool sizes = fact.what == Fact::What::kMade || fact.what == Fact::What::kWritten;
  if (sizes && fact.size == kSizeUnknown && fact.kind != Entry::Kind::kDirectory) {
    unsized_[At(fact.index)] = number;
  } else if (fact.what == Fact::What::kRemoved) {
    unsized_[At(fact.index)] = -1;
  }
  if (fact.what != Fact::What::kClosed) known_[At(fact.index)] = fact.kind;
  return number;
}

void Evidence::Begin(const std::array<Sight, 7>& look, const Watcher::Watch& watch,
                     Moment watched) {
  watch_ = watch;
  told_ = watch.notices;
  read_ = watched - watch.slack;
  for (int index = 1; index <= kFinishMarker; ++index) {
    const Sight& sight = look[At(index)];
    const Entry entry = Mapped(sight.entry);
    if (entry.kind != Entry::Kind::kAbsent) {
      Fact fact{index, Fact::What::kMade, entry.kind, kBeforeTrace, sight.ended};
      if (entry.file()) {
        fact.size = IsFile(entry.kind) ? entry.size : kSizeUnknown;
        fact.stamp = entry.stamp;
        fact.age_ms = sight.age_ms;
      }
      Add(fact);
    }
    known_[At(index)] = entry.kind;
    seen_[At(index)] = entry;
    seen_at_[At(index)] = sight.begun;
    since_[At(index)] = told_ ? read_ : sight.begun;
  }
}

void Evidence::See(int index, const Sight& sight) {
  const std::size_t at = At(index);
  const Entry entry = Mapped(sight.entry);
  if (sight.entry.access == Access::kPendingDelete) pending_[at] = true;
  // A notice tells a file made, whatever it is: a look shows what.
  if (told_ && entry.kind == Entry::Kind::kOther && IsFile(known_[at]) && last_[at] >= 0 &&
      facts_[static_cast<std::size_t>(last_[at])].what == Fact::What::kMade) {
    facts_[static_cast<std::size_t>(last_[at])].kind = Entry::Kind::kOther;
    known_[at] = Entry::Kind::kOther;
  }
  if (told_) {
    SeenLate(index, sight);
    Sighted(index, sight);
    Sized(index, sight);
  } else if (IsFile(known_[at]) && Remade(seen_[at], entry)) {
    MadeAnew(index, sight);
  } else {
    if (entry.kind != known_[at]) {
      Fact fact{index, Fact::What::kMade, entry.kind, since_[at] + 1, sight.ended};
      if (entry.kind == Entry::Kind::kAbsent) {
        fact.what = Fact::What::kRemoved;
        fact.pending = pending_[at];
        pending_[at] = false;
      }
      Add(fact);
    }
    Sized(index, sight);
  }
  if (!told_) since_[at] = sight.begun;
  if (entry.kind != seen_[at].kind || entry.size != seen_[at].size ||
      entry.stamp != seen_[at].stamp) {
    state_seen_[at] = sight.ended;
  }
  seen_[at] = entry;
  seen_at_[at] = sight.begun;
}

// Kept to narrow the window of a notice read next: the latest look that
// still showed the known kind, the earliest that showed another.
void Evidence::Sighted(int index, const Sight& sight) {
  const std::size_t at = At(index);
  if (has_changed_[at]) return;
  if (Mapped(sight.entry).kind == known_[at]) {
    unchanged_[at] = sight.begun;
    has_unchanged_[at] = true;
  } else {
    changed_[at] = sight.ended;
    has_changed_[at] = true;
  }
}

// Seen by looks alone, a file of the same size with a new last-write time
// was made anew between the two looks: over the one there, or, where a
// clean-up was seen since the last look at it, after the clean-up removed
// it.
void Evidence::MadeAnew(int index, const Sight& sight) {
  const Entry entry = Mapped(sight.entry);
  const Moment lo = since_[At(index)] + 1;
  if (cleanup_in_look_ || RemovalSince(lo)) {
    Add(Fact{index, Fact::What::kRemoved, Entry::Kind::kAbsent, lo, sight.ended});
    Add(Fact{index, Fact::What::kMade, entry.kind, lo, sight.ended});
  } else {
    Fact write{index, Fact::What::kWritten, entry.kind, lo, sight.ended};
    write.replaced = true;
    Add(write);
  }
  facts_.back().size = entry.size;
  facts_.back().stamp = entry.stamp;
  unsized_[At(index)] = -1;
}

// Whether a removal was seen to end after `lo`.
bool Evidence::RemovalSince(Moment lo) const {
  for (std::size_t f = facts_.size(); f-- > 0 && facts_[f].hi >= lo;) {
    if (facts_[f].what == Fact::What::kRemoved) return true;
  }
  return false;
}

void Evidence::Looking(const std::array<Sight, 7>& look) {
  cleanup_in_look_ = false;
  for (int index = 1; index <= kFinishMarker; ++index) {
    const bool gone = Mapped(look[At(index)].entry).kind == Entry::Kind::kAbsent;
    cleanup_in_look_ = cleanup_in_look_ || (IsFile(known_[At(index)]) && gone);
  }
}

// What a look shows of a file's size and last-write time: a write between
// it and the look before, which a notice may have told already, and the
// file's size after the fact that made or wrote it last.
void Evidence::Sized(int index, const Sight& sight) {
  const std::size_t at = At(index);
  const Entry entry = Mapped(sight.entry);
  const Entry& before = seen_[at];
  if (!entry.file() || known_[at] != entry.kind || last_[at] < 0) return;
  const bool wrote = before.file() && (before.size != entry.size || before.stamp != entry.stamp);
  // A making or write told since the last look is what the look saw; else
  // the look found a write that no notice told (through another name, or
  // told later).
  if (unsized_[at] < 0 && wrote && told_) {
    looked_[at] = true;
    looked_sight_[at] = sight;
    looked_lo_[at] = seen_at_[at] + 1;
    return;
  }
  int fact = unsized_[at];
  if (fact < 0 && wrote) {
    fact = Add(Fact{index, Fact::What::kWritten, entry.kind, seen_at_[at] + 1, sight.ended});
  }
  if (fact >= 0) SizeFrom(fact, sight, wrote, seen_at_[at]);
}

// Fact `fact` left the file as `sight` saw it; `wrote`: the look found it
// changed since the one that began at `after`.
void Evidence::SizeFrom(int fact, const Sight& sight, bool wrote, Moment after) {
  const Entry entry = Mapped(sight.entry);
  unsized_[At(facts_[At(fact)].index)] = -1;
  Fact& sized = facts_[static_cast<std::size_t>(fact)];
  // A write told late came after the last look that showed the file as
  // it was before it.
  if (wrote && sized.what == Fact::What::kWritten) {
    sized.lo = std::min(std::max(sized.lo, after + 1), sized.hi);
  }
  const bool stamped = sized.stamp != entry.stamp;
  sized.size = IsFile(entry.kind) ? entry.size : kSizeUnknown;
  sized.stamp = entry.stamp;
  if (stamped && sized.lo > kBeforeTrace) Calibrate(sized, sight);
}

// A write a look found, once the notices read after it are in: told by
// them, a file made anew, or one no notice tells.
void Evidence::Looked(int index) {
  const std::size_t at = At(index);
  if (!looked_[at]) return;
  looked_[at] = false;
  if (notified_[at] > 0) return;
  const Sight& sight = looked_sight_[at];
  const int fact =
      Add(Fact{index, Fact::What::kWritten, Mapped(sight.entry).kind, looked_lo_[at], sight.ended});
  SizeFrom(fact, sight, true, looked_lo_[at] - 1);
  if (watch_.writes_late) ++untold_[at];
}

// The folder's clock against this machine's: a file made or written within
// [lo, hi] whose last-write time was `age_ms` old when the look ended.
void Evidence::Calibrate(const Fact& fact, const Sight& sight) {
  const std::int64_t least = (sight.ended - fact.hi) / 1000 - sight.age_ms - kStampDoubtMs;
  const std::int64_t most = (sight.ended - fact.lo) / 1000 - sight.age_ms + kStampDoubtMs;
  if (!has_lead_) {
    lead_least_ = least;
    lead_most_ = most;
    has_lead_ = true;
    return;
  }
  // Stamps that disagree (a copy that keeps the times of its source) widen
  // the doubt; stamps that agree narrow it.
  if (least > lead_most_ || most < lead_least_) {
    lead_least_ = std::min(lead_least_, least);
    lead_most_ = std::max(lead_most_, most);
  } else {
    lead_least_ = std::max(lead_least_, least);
    lead_most_ = std::min(lead_most_, most);
  }
}

bool Evidence::FolderClock(std::int64_t& least, std::int64_t& most) const {
  least = lead_least_;
  most = lead_most_;
  return has_lead_;
}

void Evidence::TakeNotice(const Notice& notice, Moment ended) {
  const std::size_t at = At(notice.index);
  const Moment lo = std::max(since_[at], read_) + 1;
  const bool file_there = IsFile(known_[at]);
  if (Handles(notice)) return;
  if (notice.what == Notice::What::kClosed) {
    if (file_there) Add(Fact{notice.index, Fact::What::kClosed, known_[at], lo, ended, notices_++});
    return;
  }
  // A file moved or linked over one there is that marker written anew.
  const bool replaced = notice.what == Notice::What::kMade && file_there;
  if (notice.what == Notice::What::kWritten || replaced) {
    if (!file_there) return;
    const bool late = watch_.writes_late && !replaced;
    if (late && !looked_[at] && untold_[at] > 0) {
      --untold_[at];
      ++notices_;
      return;
    }
    if (late && !looked_[at]) {
      CommitLate(notice.index, late_ended_[at]);
      late_write_[at] = true;
      late_ended_[at] = ended;
      late_told_[at] = notices_++;
      return;
    }
    CommitLate(notice.index, late_ended_[at]);
    Fact write{notice.index, Fact::What::kWritten, known_[at], lo, ended, notices_++};
    write.late = late;
    write.replaced = replaced;
    // Told late, it came any time after the file's making.
    if (late) write.lo = FirstOfFile(notice.index);
    const int fact = Add(write);
    // A write a look has already found is that one, told now.
    if (looked_[at] && !replaced) {
      looked_[at] = false;
      Fact& told = facts_[At(fact)];
      told.hi = std::max(std::min(told.hi, looked_sight_[at].ended), told.lo);
      SizeFrom(fact, looked_sight_[at], true, looked_lo_[at] - 1);
    }
    return;
  }
  Entry::Kind kind = Entry::Kind::kFile;
  if (notice.what == Notice::What::kMadeDirectory) kind = Entry::Kind::kDirectory;
  if (notice.what == Notice::What::kRemoved) kind = Entry::Kind::kAbsent;
  if (kind == known_[at]) return;
  untold_[at] = 0;
  if (kind != Entry::Kind::kAbsent) {
    opened_[at] = closed_[at] = 0;
    writer_after_[at] = false;
  }
  CommitLate(notice.index, late_ended_[at]);
  Fact fact{notice.index, kind == Entry::Kind::kAbsent ? Fact::What::kRemoved : Fact::What::kMade,
            kind,         lo,
            ended,        notices_++};
  fact.late = kind == Entry::Kind::kAbsent && watch_.removals_at_last_close;
  if (kind == Entry::Kind::kAbsent) {
    fact.pending = pending_[at];
    pending_[at] = false;
  }
  Add(fact);
  ++notified_[at];
}

// A write told late, as a fact: it came any time after the file's making,
// before its notice, and before `by`.
void Evidence::CommitLate(int index, Moment by) {
  const std::size_t at = At(index);
  if (!late_write_[at]) return;
  late_write_[at] = false;
  Fact write{index,
             Fact::What::kWritten,
             known_[at],
             FirstOfFile(index),
             std::min(late_ended_[at], by),
             late_told_[at]};
  write.late = true;
  Add(write);
}

// The next look at a name with a write told late: the file as the look
// before showed it, size and last-write time, means that look saw the
// write already; changed, this look shows it, after the look before
// (Sized); gone, only the notice tells it. Either way the write keeps its
// place in the notices' order.
void Evidence::SeenLate(int index, const Sight& sight) {
  const std::size_t at = At(index);
  if (!late_write_[at]) return;
  const Entry entry = Mapped(sight.entry);
  const Entry& before = seen_[at];
  const bool same =
      entry.file() && before.file() && entry.size == before.size && entry.stamp == before.stamp;
  if (same) {
    CommitLate(index, state_seen_[at]);
  } else if (!entry.file()) {
    CommitLate(index, late_ended_[at]);
  } else {
    CommitLate(index, sight.ended);
  }
}

// Counts the opens and closes of a marker's file, to tell whether some
// handle was still open when it went: true for a notice that tells nothing
// else. A close after its removal, of a file that had no other handle
// open, tells that the handle was a reader's; of one open for writing,
// that its writer still held it.
bool Evidence::Handles(const Notice& notice) {
  const std::size_t at = At(notice.index);
  const bool file_there = IsFile(known_[at]);
  if (notice.what == Notice::What::kOpened) {
    if (file_there) ++opened_[at];
    return true;
  }
  if (notice.what != Notice::What::kClosed && notice.what != Notice::What::kClosedUnwritten) {
    return false;
  }
  ++closed_[at];
  const bool gone = known_[at] == Entry::Kind::kAbsent && last_[at] >= 0 &&
                    facts_[static_cast<std::size_t>(last_[at])].what == Fact::What::kRemoved;
  if (!gone) return notice.what == Notice::What::kClosedUnwritten;
  Fact& removal = facts_[static_cast<std::size_t>(last_[at])];
  if (notice.what == Notice::What::kClosed) writer_after_[at] = true;
  removal.held = writer_after_[at] || Held(removal);
  return true;
}

// Whether someone may still have held the file that `removal` removes.
bool Evidence::Held(const Fact& removal) const {
  if (removal.pending) return true;
  bool written = false;  // the file was made or written while the trace watched
  bool closed = false;   // and closed after its last write
  for (int f = last_[At(removal.index)]; f >= 0; --f) {
    const Fact& fact = facts_[static_cast<std::size_t>(f)];
    if (fact.index != removal.index) continue;
    if (fact.what == Fact::What::kClosed && !written) closed = true;
    if (fact.what == Fact::What::kWritten || fact.what == Fact::What::kMade) {
      written = written || fact.lo > kBeforeTrace;
      if (fact.what == Fact::What::kMade) break;
    }
  }
  const std::size_t at = At(removal.index);
  if (watch_.closes_told && told_) return written && (!closed || opened_[at] > closed_[at]);
  // Removed once its last handle closed: told after a marker that varnel
  // deletes after it, in the same reading of the notices.
  if (!watch_.removals_at_last_close || removal.told < 0) return false;
  for (std::size_t f = facts_.size(); f-- > 0 && facts_[f].told >= first_told_;) {
    const Fact& fact = facts_[f];
    if (fact.what == Fact::What::kRemoved && fact.index > removal.index) return true;
  }
  return false;
}

// The earliest a write of the file at marker `index` can have come: after
// its making.
Moment Evidence::FirstOfFile(int index) const {
  for (int i = last_[At(index)]; i >= 0; --i) {
    const Fact& fact = facts_[static_cast<std::size_t>(i)];
    if (fact.index == index && fact.what == Fact::What::kMade) return fact.lo;
  }
  return kBeforeTrace;
}

void Evidence::Notify(const std::vector<Notice>& notices, Moment begun, Moment ended,
                      bool complete) {
  if (!told_) return;
  notified_.fill(0);
  first_told_ = notices_;
  for (const Notice& notice : notices) TakeNotice(notice, ended);
  for (int index = 1; index <= kFinishMarker; ++index) {
    Narrow(index);
    Looked(index);
  }
  if (complete) {
    read_ = begun - watch_.slack;
    since_.fill(read_);
  } else {
    // Lost notices: from now on the looks tell the changes, each since
    // the last moment the notices were whole.
    for (int index = 1; index <= kFinishMarker; ++index) since_[At(index)] = read_;
  }
  told_ = complete;
}

// A name changed once since the looks before: those that still showed the
// old kind came before the change, the first that showed the new one
// after it.
void Evidence::Narrow(int index) {
  const std::size_t at = At(index);
  if (notified_[at] == 1) {
    Fact& fact = facts_[static_cast<std::size_t>(last_[at])];
    if (has_unchanged_[at]) fact.lo = std::max(fact.lo, unchanged_[at] + 1);
    if (has_changed_[at]) fact.hi = std::min(fact.hi, changed_[at]);
    // Looks and reads that take no measurable time leave a window of a
    // microsecond.
    fact.lo = std::min(fact.lo, fact.hi);
  }
  has_unchanged_[at] = false;
  has_changed_[at] = false;
}

std::vector<int> Evidence::Of(int index) const {
  std::vector<int> found;
  for (std::size_t i = 0; i < facts_.size(); ++i) {
    if (facts_[i].index == index) found.push_back(static_cast<int>(i));
  }
  return found;
}

std::vector<Order> Evidence::Orders() const {
  std::vector<Order> orders;
  // One marker's facts in the order learnt; a fact told late only after
  // its file's making.
  std::array<int, 7> previous{-1, -1, -1, -1, -1, -1, -1};
  std::array<int, 7> made{-1, -1, -1, -1, -1, -1, -1};
  std::vector<int> told;
  for (std::size_t i = 0; i < facts_.size(); ++i) {
    const Fact& fact = facts_[i];
    const int number = static_cast<int>(i);
    const std::size_t at = At(fact.index);
    const int before = fact.late ? made[at] : previous[at];
    if (before >= 0) orders.push_back(Order{before, number});
    previous[at] = number;
    if (fact.what == Fact::What::kMade) made[at] = number;
    if (fact.told >= 0) told.push_back(number);
  }
  NoticeOrders(told, orders);
  return orders;
}

// The notices' order, as told (a write told late is learnt at the next
// look, after notices told after it): a prompt notice after every fact told
// before it; a late one only before what is told after it.
void Evidence::NoticeOrders(std::vector<int> told, std::vector<Order>& orders) const {
  std::stable_sort(told.begin(), told.end(), [this](int a, int b) {
    return facts_[static_cast<std::size_t>(a)].told < facts_[static_cast<std::size_t>(b)].told;
  });
  int prompt = -1;
  std::vector<int> lates;
  for (const int number : told) {
    if (facts_[static_cast<std::size_t>(number)].late) {
      lates.push_back(number);
      continue;
    }
    if (prompt >= 0) orders.push_back(Order{prompt, number});
    for (const int late : lates) orders.push_back(Order{late, number});
    lates.clear();
    prompt = number;
  }
}

std::vector<int> Evidence::Forget(int first) {
  first = std::min(first, static_cast<int>(facts_.size()));
  std::vector<int> renumbered(facts_.size(), -1);
  std::array<int, 7> last{-1, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < first; ++i) {
    const Fact& fact = facts_[static_cast<std::size_t>(i)];
    if (fact.what == Fact::What::kMade || fact.what == Fact::What::kRemoved)
      last[At(fact.index)] = i;
  }
  std::vector<Fact> kept;
  for (int i = 0; i < static_cast<int>(facts_.size()); ++i) {
    if (i < first && last[At(facts_[static_cast<std::size_t>(i)].index)] != i) continue;
    renumbered[static_cast<std::size_t>(i)] = static_cast<int>(kept.size());
    kept.push_back(facts_[static_cast<std::size_t>(i)]);
  }
  facts_ = std::move(kept);
  const auto renumber = [&](int& fact) {
    if (fact >= 0) fact = renumbered[static_cast<std::size_t>(fact)];
  };
  for (int& fact : last_) renumber(fact);
  for (int& fact : unsized_) renumber(fact);
  return renumbered;
}

}  // namespace varnel::trace
