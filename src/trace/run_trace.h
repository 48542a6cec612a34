// varnel-trace's run, from its arguments to its exit status.
#ifndef VARNEL_TRACE_RUN_TRACE_H_
#define VARNEL_TRACE_RUN_TRACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "trace/system.h"

namespace varnel::trace {

/// Exit statuses.
constexpr int kKept = 0;
constexpr int kBroken = 1;
constexpr int kUsage = 2;

/// How often the folder is looked at during a run unless --interval says
/// otherwise: often enough to tell the order of changes 50 ms apart.
constexpr std::int64_t kDefaultIntervalMs = 20;
/// How often an idle folder is looked at when the system tells of its
/// changes anyway: only in case a change goes untold.
constexpr std::int64_t kIdleLookMs = 1000;

/// What to watch, as given on the command line.
struct Options {
  std::string dir = ".";
  int runs = 0;  // 0: without end
  bool clock = false;
  std::int64_t interval = kDefaultIntervalMs;
  bool help = false;
};

/// The outcome of reading the command line: options, or an error message.
struct Parsed {
  Options options;
  std::string error;  // empty when the arguments were good
};

/// Reads the arguments (without the program name); `syntax` cuts the
/// directory off --beside.
Parsed ParseArguments(const std::vector<std::string>& args, const PathSyntax& syntax);

/// The --help text.
std::string Usage();

/// Traces the folder that `args` name until the runs asked for are over or
/// the system asks it to stop. Returns the exit status: kKept, kBroken or
/// kUsage (bad arguments or a folder that cannot be watched, told in one
/// line on standard error).
int RunTrace(System& system, const std::vector<std::string>& args);

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_RUN_TRACE_H_
