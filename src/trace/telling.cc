/*
 * Turns what each look at the six marker names shows into trace lines, judging nothing. For each
 * marker, Teller keeps three things: the last state it told (told_), when it told it (told_at_)
 * and the last probe result (probed_). Each later call then tells only what differs from them.
 * Begin seeds that state from the first look and writes its lines at 0 ms. Tell then writes one
 * line per making or removal, and Growth and Probed compare later looks against the kept state.
 */
#include "trace/telling.h"

#include "markers/markers.h"
#include "trace/words.h"

namespace varnel::trace {

namespace {

// The order in which the sending program makes its markers: what was
// there at the start is told in it.
constexpr int kProtocolOrder[] = {kStartMarker, 1, 2, 3, 4, kFinishMarker};

// Arrays here are indexed by the marker index itself, as Sights is.
std::size_t At(int index) { return static_cast<std::size_t>(index); }

// A stamp in the future gives a negative age_ms, told as how far ahead it is: -1500 tells
// Age(1500) ahead of the clock.
std::string What(const Entry& entry, std::int64_t age_ms) {
  std::string what = entry.kind == Entry::Kind::kDirectory ? "a directory"
                     : entry.kind == Entry::Kind::kOther   ? "not a regular file"
                                                           : Bytes(entry.size);
  if (entry.access == Access::kPendingDelete) {
    what += ", deleted but still held open by a process";
  } else if (entry.file()) {
    what += age_ms >= 0 ? ", written " + Age(age_ms) + " before"
                        : ", its time stamp " + Age(-age_ms) + " ahead of the clock";
  }
  return what;
}

}  // namespace

// Rounds toward minus infinity, so negatives round down too: 1500 gives 1, and -1500 gives
// -((1500+999)/1000) = -2.
std::int64_t Ms(Moment moment) { return moment >= 0 ? moment / 1000 : -((-moment + 999) / 1000); }

void Teller::Begin(const Sights& look, std::vector<Line>& lines) {
  for (const int index : kProtocolOrder) {
    const Sight& sight = look[At(index)];
    // Records every name, absent ones too, so that Tell and Growth compare against the state at
    // the start.
    told_[At(index)] = sight.entry;
    if (sight.entry.kind == Entry::Kind::kAbsent) continue;
    lines.push_back(Line{
        0, MarkerLabel(index) + "here when the trace began, " + What(sight.entry, sight.age_ms)});
  }
  Probed(look, 0, lines);
}

void Teller::Tell(const Fact& fact, const Sights& look, Moment now, std::vector<Line>& lines) {
  using Kind = Entry::Kind;
  const int index = fact.index;
  const Entry& before = told_[At(index)];
  const Entry& seen = look[At(index)].entry;
  std::string told;
  // The look is recorded as told unless a branch below narrows it.
  Entry now_told = seen;
  if (fact.kind == Kind::kAbsent) {
    // The name is still in the look, so told_ keeps the pending entry and Growth tells the removal
    // once the name is gone.
    if (seen.access == Access::kPendingDelete) {
      told = "deleted, but still held open by a process: it stays until that process closes it";
    } else {
      told = before.kind == Kind::kDirectory ? "directory removed" : "removed";
      now_told = Entry{};
    }
  } else if (fact.kind == Kind::kDirectory) {
    told = before.kind == Kind::kAbsent ? "appeared as a directory" : "turned into a directory";
    now_told = Entry{Kind::kDirectory, 0, 0, Access::kUntried};
  } else if (fact.kind == Kind::kOther || seen.kind == Kind::kOther) {
    told = "appeared, not a regular file (a FIFO, socket or device)";
  } else {
    // Made and gone again between two looks: its size was never seen.
    const bool there = seen.kind == Kind::kFile && seen.access != Access::kPendingDelete;
    told = (before.kind == Kind::kDirectory ? "turned into a file" : "appeared") +
           (there ? ", " + Bytes(seen.size) : std::string());
    // Recorded as a file of size 0, so a later look that finds content is told by Growth as
    // growth.
    if (!there) now_told = Entry{Kind::kFile, 0, 0, Access::kUntried};
  }
  lines.push_back(Line{Ms(now), MarkerLabel(index) + told});
  told_[At(index)] = now_told;
  // Restarts the kGrowthLine interval: Growth tells no size change until 100000 µs after this
  // line.
  told_at_[At(index)] = now;
}

// A text that grows is told at most every kGrowthLine, a new last-write
// time without a new size not at all; a file held open after its deletion
// is told once it goes.
void Teller::Growth(const Sights& look, Moment now, std::vector<Line>& lines) {
  for (int index = 1; index <= kFinishMarker; ++index) {
    Entry& before = told_[At(index)];
    const Entry& after = look[At(index)].entry;
    // A removal that Tell only noted as pending is told when a look finally finds the name absent.
    if (before.access == Access::kPendingDelete && after.kind == Entry::Kind::kAbsent) {
      lines.push_back(Line{Ms(now), MarkerLabel(index) + "removed"});
      before = after;
      continue;
    }
    // Say a change was told at 50 ms and the look is at 120 ms: 70000 µs is under kGrowthLine, so
    // it is skipped and told at a later look.
    if (before.kind != Entry::Kind::kFile || after.kind != Entry::Kind::kFile ||
        after.access == Access::kPendingDelete || after.size == before.size ||
        now - told_at_[At(index)] < kGrowthLine) {
      continue;
    }
    lines.push_back(Line{Ms(now), MarkerLabel(index) +
                                      (after.size > before.size ? "grew to " : "shrank to ") +
                                      Bytes(after.size)});
    // Updated only when told, so sizes are always compared with the last size told.
    before = after;
    told_at_[At(index)] = now;
  }
}

void Teller::Probed(const Sights& look, Moment now, std::vector<Line>& lines) {
  for (const int index : {2, 3}) {
    const Entry& entry = look[At(index)].entry;
    // A look that did not open the file, or found it deleted, leaves the last probe result
    // standing.
    if (entry.access == Access::kUntried || entry.access == Access::kPendingDelete) continue;
    const Access before = probed_[At(index)].access;
    if (entry.access != before) {
      const char* told = entry.access == Access::kHeld     ? "held open without read sharing"
                         : entry.access == Access::kDenied ? "cannot be opened for reading"
                         : before != Access::kUntried      ? "can be opened again"
                                                           : nullptr;
      if (told != nullptr) lines.push_back(Line{Ms(now), MarkerLabel(index) + told});
    }
    probed_[At(index)] = entry;
  }
}

}  // namespace varnel::trace
