// How a real varnel runs: the bounds within which the trace replays it.
#ifndef VARNEL_TRACE_ENVELOPE_H_
#define VARNEL_TRACE_ENVELOPE_H_

#include "trace/look.h"

namespace varnel::trace {

/// How a real varnel runs, as measured on idle and busy machines
/// (bench/envelope.py), with room to spare: from its start to its first
/// test, each pause from one test to the next (a progress dot, one
/// SleepOneSecond and the wait for the processor), and the time from one
/// test to the next without a pause.
struct Envelope {
  Moment start_max = 0;
  Moment pause_min = 0;
  Moment pause_max = 0;
  Moment step_max = 0;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_ENVELOPE_H_
