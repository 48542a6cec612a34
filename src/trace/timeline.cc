#include "trace/timeline.h"

#include <algorithm>

#include "markers/markers.h"

namespace varnel::trace {

void Timeline::Begin(const std::array<Sight, 7>& look, bool told, Moment watched, Moment slack,
                     bool removals_late) {
  told_ = told;
  removals_late_ = removals_late;
  slack_ = slack;
  read_ = watched - slack;
  for (int index = 1; index <= kFinishMarker; ++index) {
    const Sight& sight = look[At(index)];
    if (sight.entry.kind != Entry::Kind::kAbsent) {
      AddChange(index, sight.entry.kind, kBeforeTrace, sight.ended);
    }
    known_[At(index)] = sight.entry.kind;
    since_[At(index)] = told ? read_ : sight.begun;
    entry_[At(index)] = sight.entry;
    entry_since_[At(index)] = sight.begun;
  }
}

void Timeline::See(int index, const Sight& sight) {
  const std::size_t at = At(index);
  const Entry before = entry_[at];
  const Entry& after = sight.entry;
  // A change came after the look before, which still showed the old state.
  const bool written = before.kind == Entry::Kind::kFile && after.kind == Entry::Kind::kFile &&
                       (before.size != after.size || before.stamp != after.stamp);
  // Seen by looks alone, a file of the same size with a new last-write time
  // was made anew: removed and made again between the two looks.
  const bool remade = written && !told_ && before.size == after.size;
  if (written && !remade) {
    rewrites_.push_back(
        Rewrite{index, entry_since_[at] + 1, sight.ended, before.size, after.size, -1, !told_});
  }
  entry_[at] = after;
  entry_since_[at] = sight.begun;
  if (told_) {
    // Kept to narrow the window of a notice read next.
    if (after.kind == known_[at]) {
      if (!has_changed_[at]) {
        unchanged_[at] = sight;
        has_unchanged_[at] = true;
      }
    } else if (!has_changed_[at]) {
      changed_[at] = sight;
      has_changed_[at] = true;
    }
    return;
  }
  if (remade && known_[at] == Entry::Kind::kFile) {
    AddChange(index, Entry::Kind::kAbsent, since_[at] + 1, sight.ended);
    known_[at] = Entry::Kind::kAbsent;
  }
  if (after.kind != known_[at]) {
    AddChange(index, after.kind, since_[at] + 1, sight.ended);
    known_[at] = after.kind;
  }
  since_[at] = sight.begun;
}

void Timeline::Notify(const std::vector<Notice>& notices, Moment begun, Moment ended,
                      bool complete) {
  if (!told_) return;
  std::array<int, 7> count{};
  std::array<int, 7> made{-1, -1, -1, -1, -1, -1, -1};
  for (const Notice& notice : notices) {
    const std::size_t at = At(notice.index);
    Entry::Kind kind = Entry::Kind::kFile;
    // A close writes nothing: a sender held up between making a marker
    // and closing it, its close told after other changes, has not
    // written it anew.
    if (notice.what == Notice::What::kClosed) {
      closed_[at] = true;
      continue;
    }
    // A file moved or linked over one there is that marker written anew.
    const bool replaced = notice.what == Notice::What::kMade && known_[at] == Entry::Kind::kFile;
    if (notice.what == Notice::What::kWritten || replaced) {
      if (known_[at] == Entry::Kind::kFile) {
        rewrites_.push_back(Rewrite{notice.index, std::max(since_[at], read_) + 1, ended,
                                    kSizeUnknown, kSizeUnknown, last_told_, true, true, replaced,
                                    closed_[at]});
      }
      continue;
    }
    if (notice.what == Notice::What::kMadeDirectory) kind = Entry::Kind::kDirectory;
    if (notice.what == Notice::What::kRemoved) kind = Entry::Kind::kAbsent;
    if (kind == known_[at]) continue;
    const int change = AddChange(notice.index, kind, std::max(since_[at], read_) + 1, ended);
    changes_[static_cast<std::size_t>(change)].told = true;
    // A removal told late came before its notice, but not for certain
    // after the changes told before it; what is told after it came after.
    const bool late = removals_late_ && kind == Entry::Kind::kAbsent;
    if (last_told_ >= 0 && !late) orders_.push_back(Order{last_told_, change, true});
    last_told_ = change;
    known_[at] = kind;
    closed_[at] = false;
    ++count[at];
    made[at] = change;
  }
  // A name changed once since the looks before: those that still showed
  // the old kind came before the change, the first that showed the new
  // one after it.
  for (int index = 1; index <= kFinishMarker; ++index) {
    const std::size_t at = At(index);
    if (count[at] == 1) {
      Change& change = changes_[static_cast<std::size_t>(made[at])];
      if (has_unchanged_[at]) change.lo = std::max(change.lo, unchanged_[at].begun + 1);
      if (has_changed_[at] && changed_[at].entry.kind == change.kind) {
        change.hi = std::min(change.hi, changed_[at].ended);
      }
      // Looks and reads that take no measurable time leave a window of a
      // microsecond.
      change.lo = std::min(change.lo, change.hi);
    }
    has_unchanged_[at] = false;
    has_changed_[at] = false;
    // Lost notices: from now on the looks tell the changes, each since the
    // last moment the notices were whole.
    if (complete) since_[at] = begun - slack_;
  }
  if (complete) read_ = begun - slack_;
  told_ = complete;
}

std::vector<int> Timeline::Of(int index) const {
  std::vector<int> found;
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    if (changes_[i].index == index) found.push_back(static_cast<int>(i));
  }
  return found;
}

int Timeline::AddChange(int index, Entry::Kind kind, Moment lo, Moment hi) {
  const int change = static_cast<int>(changes_.size());
  changes_.push_back(Change{index, kind, std::min(lo, hi), hi});
  const int previous = last_[At(index)];
  if (previous >= 0) orders_.push_back(Order{previous, change, true});
  last_[At(index)] = change;
  return change;
}

}  // namespace varnel::trace
