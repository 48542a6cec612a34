// The signals that stop a program that runs others (varnel-trace,
// varnel-send), taken by its wait rather than by a handler, and given back
// to its children as the program was started with them.
//
// The signals that stop it are those that a console, a terminal's hangup
// or a service manager sends to stop a program: SIGINT (Ctrl+C), SIGQUIT
// (Ctrl+\), SIGHUP and SIGTERM. They and SIGCHLD, which tells of a child's
// end, stay blocked for the whole run and are taken by the wait, so that
// no handler ever interrupts the program. SIGPIPE is ignored: a reader
// that went away is a refused write.
#ifndef VARNEL_PROCESS_SIGNALS_POSIX_H_
#define VARNEL_PROCESS_SIGNALS_POSIX_H_

#include <signal.h>

#include <cstdint>

#include "process/fd-posix.h"

namespace varnel {

class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// In a child, between fork and exec (async-signal-safe): the signal
  /// mask and dispositions that the program was started with.
  void RestoreInChild() const;

  /// Waits up to `us` microseconds for a stop signal, a child's end
  /// (SIGCHLD) or, where `fd` is not -1, for `fd` to become readable (then
  /// `readable`). Returns the last stop signal taken, or 0.
  int Wait(std::int64_t us, int fd, bool& readable);

 private:
  static int Take(int signal);
  int TakePending();

  sigset_t waited_{};         // the stop signals taken, and SIGCHLD
  sigset_t original_mask_{};  // as the program was started, for a child
  struct sigaction original_actions_[6]{};
  Fd signals_;  // readable while a waited-for signal is pending (Linux)
};

/// Ends this process by `signal`, whose action is made the default: as if
/// it had come from outside, so that a caller sees what it would see of
/// the child that `signal` ended. Leaves no core file, which would take
/// the place of the child's. Returns only for a signal that does not end a
/// process by default.
void EndBySignal(int signal);

}  // namespace varnel

#endif  // VARNEL_PROCESS_SIGNALS_POSIX_H_
