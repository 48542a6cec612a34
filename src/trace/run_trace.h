// varnel-trace's run, from its arguments to its exit status.
#ifndef VARNEL_TRACE_RUN_TRACE_H_
#define VARNEL_TRACE_RUN_TRACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "trace/session.h"
#include "trace/system.h"

namespace varnel::trace {

/// Exit statuses of a trace that watches on its own. A trace that runs
/// varnel exits with varnel's status instead, or with kCannotTrace,
/// kCannotRun or kNotFound when it could not start it.
constexpr int kKept = 0;
constexpr int kBroken = 1;
constexpr int kUsage = 2;
constexpr int kUnclear = 3;
constexpr int kCannotTrace = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

/// The outcome of reading the command line: options, or an error message.
struct Parsed {
  Options options;
  std::string error;  // empty when the arguments were good
};

/// Reads the arguments (without the program name).
Parsed ParseArguments(const std::vector<std::string>& args);

/// The --help text.
std::string Usage();

/// Traces the folder that `args` name until the runs asked for are over or
/// the system asks it to stop; with a command, runs it and traces its one
/// run. Returns the exit status: kKept, kBroken or kUsage (bad arguments,
/// a folder that cannot be watched or an output that cannot be written,
/// told in one line on standard error); with a command, the command's.
int RunTrace(System& system, const std::vector<std::string>& args);

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_RUN_TRACE_H_
