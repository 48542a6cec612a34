// Starting a program as a child on POSIX systems, with the reason when it
// cannot be started: shared by varnel-trace and varnel-send.
#ifndef VARNEL_PROCESS_SPAWN_POSIX_H_
#define VARNEL_PROCESS_SPAWN_POSIX_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "process/signals-posix.h"

namespace varnel {

/// How a child is started.
struct ChildSetup {
  /// The system ends the child when this process ends, however it ends
  /// (Linux; elsewhere nothing).
  bool end_with_parent = false;
  /// The child leads a process group of its own, which the caller can end
  /// whole, and which a terminal's Ctrl+C does not reach.
  bool own_group = false;
};

/// A child started, or why not.
struct Spawned {
  pid_t pid = -1;
  std::string problem;  // empty when started; "not found..." when not there
};

/// Starts `command` (the program, found as LocateProgram finds it, then its
/// arguments) with this process's standard streams, environment and the
/// signal mask and dispositions it was started with (`signals`).
Spawned Spawn(const std::vector<std::string>& command, const StopSignals& signals,
              const ChildSetup& setup);

}  // namespace varnel

#endif  // VARNEL_PROCESS_SPAWN_POSIX_H_
