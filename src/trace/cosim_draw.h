// Worlds drawn from a seed: the system's flavour, the trace's form, the
// sendings with their programs' acts and their varnels' timings, and what
// else goes on in the folder. Most sendings keep the protocol with
// ordinary timing, so that the trace's usefulness shows too; the rest
// break it in the ways senders do, or meet what a busy machine does.
#ifndef VARNEL_TRACE_COSIM_DRAW_H_
#define VARNEL_TRACE_COSIM_DRAW_H_

#include <cstdint>

#include "trace/cosim_world.h"

namespace varnel::trace::cosim {

/// World `seed`, the same on every machine.
World Draw(std::uint32_t seed);

}  // namespace varnel::trace::cosim

#endif  // VARNEL_TRACE_COSIM_DRAW_H_
