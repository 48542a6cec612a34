// varnel-send's run, from its arguments to its end.
#ifndef VARNEL_SEND_RUN_SEND_H_
#define VARNEL_SEND_RUN_SEND_H_

#include <string>
#include <vector>

#include "send/system.h"

namespace varnel::send {

/// How varnel-send ends: with an exit status, or, stopped (Ctrl+C, a
/// termination request), as the stop would have ended it.
struct Ending {
  int status = 0;
  bool stopped = false;
};

/// How long the sender is given to end once asked (SIGTERM), before it is
/// ended at once, and how long after that it may take to go.
constexpr Moment kGrace = 2000000;
/// How long after varnel's end the sender may run before varnel-send says
/// that it waits for it.
constexpr Moment kTellWaiting = 1000000;

/// Runs the send that `args` (without the program name) ask for, or
/// prints the help or a log's summary.
Ending RunSend(System& system, const std::vector<std::string>& args);

}  // namespace varnel::send

#endif  // VARNEL_SEND_RUN_SEND_H_
