// One sending and the run of varnel that watched it, as the trace cut them
// out of what it saw: the facts they can meet, the markers made, and for
// each marker whose it may be. This is what the rules judge; the two forms
// of the trace differ only in how they cut it out (tracer.h).
#ifndef VARNEL_TRACE_SENDING_H_
#define VARNEL_TRACE_SENDING_H_

#include <array>
#include <vector>

#include "trace/envelope.h"
#include "trace/look.h"
#include "trace/model.h"

namespace varnel::trace {

/// A sending's markers come within a minute of its varnel's first poll: one
/// a minute old when a run begins is an earlier run's, as `varnel-send`
/// takes it.
constexpr Moment kSameSending = Moment{60} * 1000000;

/// Whose a marker may be, as bits.
enum Owner : unsigned {
  kThis = 1,     // this sending's
  kEarlier = 2,  // an earlier sending's, left or made late
  kNext = 4,     // the next sending's, made first
  kNone = 8,     // no marker of its own: a write of the marker there before
};

/// A marker made in the folder: a file (or an odd entry) at one of the six
/// names, from its making on.
struct Mark {
  int index = 0;
  int fact = -1;  // its making, in the sending's history
  /// The fact whose state of the name it is, as varnel's tests find it:
  /// its making, or for a marker made anew over an earlier run's (a write
  /// of the file there), that file's making.
  int state = -1;
  std::vector<int> writes;  // its file written after its making
  unsigned owners = kThis;  // whose it may be
  bool begun = false;       // there when the trace began
  /// Its writer may still have held the file when it went, so that what it
  /// wrote after then went unseen.
  bool held = false;
};

struct Sending {
  int number = 0;
  int first_fact = 0;  // the fact that began it, in the evidence (History::origin)
  History history;
  RunBounds bounds;
  Envelope envelope;
  std::vector<Mark> marks;
  /// The trace ran varnel: its start, end and exit status are known.
  bool child = false;
  Moment varnel_started = -1;
  Moment varnel_ended = -1;
  int status = -1;
  bool reported = false;  // varnel ended with one of its outcomes
  Moment began = 0;       // when the trace saw it begin
  Moment ended = 0;       // its clean-up, varnel's end, or the trace's stop
  Moment watched = 0;     // the end of the watch for markers made late
  bool stopped = false;   // cut short: by a stop, or a varnel that ended otherwise
  /// Left alone: no varnel cleaned up its markers, as one started with its
  /// sending would have by now.
  bool abandoned = false;
  /// Cut short with a start marker and no finish marker that have stood
  /// longer than that: a varnel may wait for the finish marker yet, or none
  /// watches them.
  bool idle = false;
  bool told = true;   // every change was told: none came and went between two looks
  bool lost = false;  // the folder could not be read for a while: what went on then, unseen
  /// The next sending was seen to begin: what it made is its own to tell.
  bool next_begun = false;
  /// Markers made anew in place since it began, as index bits: each sending
  /// makes each marker once, so one of those makings is another's.
  unsigned remade = 0;
  /// The worst access to each detail text after the finish marker.
  std::array<Access, 7> access{};
  /// When a look first found it readable again after that, -1 for never.
  std::array<Moment, 7> released{-1, -1, -1, -1, -1, -1, -1};
  /// The size of each detail text when last seen before varnel's end.
  std::array<std::uint64_t, 7> size{};
  /// Markers still there, deleted but held open, when the watch ended.
  std::vector<int> still_held;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_SENDING_H_
