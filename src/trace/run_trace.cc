#include "trace/run_trace.h"

#include <algorithm>

#include "cli/command_line.h"
#include "markers/directory.h"
#include "markers/markers.h"
#include "trace/tracer.h"

namespace varnel::trace {

namespace {

enum Option : std::size_t { kDir, kBeside, kRuns, kClock, kInterval, kHelp };

std::vector<cli::OptionRule> Rules() {
  return {
      {'d', "dir", "a folder"},
      {'\0', "beside", "the path of varnel"},
      {'\0', "runs", "a number of runs"},
      {'\0', "clock", nullptr},
      {'\0', "interval", "a number of milliseconds"},
      {'h', "help", nullptr},
  };
}

// "  12.345": seconds since the trace began, right-aligned.
std::string Stamp(std::int64_t ms) {
  const std::string text = Seconds(ms);
  return std::string(text.size() < 8 ? 8 - text.size() : 0, ' ') + text;
}

// Writes lines as they come, each in one write; false once the system has
// refused one.
class Writer {
 public:
  Writer(System& system, bool clock) : system_(system), clock_(clock) {}

  bool Write(std::vector<Line>& lines) {
    for (const Line& line : lines) {
      std::string text = Stamp(line.ms) + "  ";
      if (clock_) text += system_.LocalTime() + "  ";
      if (!system_.WriteOut(text + line.text + "\n")) ok_ = false;
      if (!ok_) break;
    }
    lines.clear();
    return ok_;
  }

 private:
  System& system_;
  bool clock_;
  bool ok_ = true;
};

}  // namespace

std::string Usage() {
  return R"(Usage: varnel-trace [--dir DIR | --beside PROGRAM] [--runs N] [--clock]
                    [--interval MS]
Watches the folder where varnel and the SMS-sending program meet and tells,
a line for each change as it happens, what the sender does with the markers
E1.$$$ to E6.$$$; after each run, the outcome varnel reports and whether the
sender kept the protocol that varnel relies on. It only looks: it never
creates, changes or deletes a file.

  -d, --dir DIR          watch DIR (default: the current directory)
      --beside PROGRAM   watch the folder of PROGRAM (the varnel executable)
      --runs N           end after N runs; with 1, follow the one run of a
                         varnel started together with the trace, as send-sms
                         starts it (ends 10 s after varnel must have ended)
      --clock            show the local time of each line too
      --interval MS      look every MS milliseconds during a run (default 20)
  -h, --help             show this help

Exit status: 0 every run kept the protocol, 1 a run broke it (or a marker was
a directory), 2 bad arguments or a folder that cannot be watched.
)";
}

Parsed ParseArguments(const std::vector<std::string>& args, const PathSyntax& syntax) {
  Parsed parsed;
  Options& options = parsed.options;
  const std::vector<cli::OptionRule> rules = Rules();
  const cli::CommandLine line = cli::ReadCommandLine(args, rules);
  auto fail = [&](const std::string& message) {
    parsed.error = message;
    return parsed;
  };
  if (!line.error.empty()) return fail(line.error);
  bool dir_given = false;
  bool beside_given = false;
  for (const cli::FoundOption& found : line.options) {
    const std::string& value = found.value;
    long long number = 0;
    switch (found.rule) {
      case kDir:
      case kBeside:
        if (value.empty()) {
          return fail(cli::OptionName(rules[found.rule]) + " needs " + rules[found.rule].value);
        }
        options.dir = found.rule == kDir ? value : ProgramDirectory(value, syntax);
        (found.rule == kDir ? dir_given : beside_given) = true;
        break;
      case kRuns:
        if (!cli::ReadNumber(value, 1, 1000000, number)) {
          return fail("--runs needs a number of runs from 1 to 1000000, not '" + value + "'");
        }
        options.runs = static_cast<int>(number);
        break;
      case kInterval:
        if (!cli::ReadNumber(value, 1, 60000, number)) {
          return fail("--interval needs milliseconds from 1 to 60000, not '" + value + "'");
        }
        options.interval = number;
        break;
      case kClock:
        options.clock = true;
        break;
      default:
        options.help = true;
        break;
    }
  }
  if (dir_given && beside_given) return fail("give --dir or --beside, not both");
  return parsed;
}

int RunTrace(System& system, const std::vector<std::string>& args) {
  const PathSyntax syntax = system.Syntax();
  const Parsed parsed = ParseArguments(args, syntax);
  if (!parsed.error.empty()) {
    system.WriteError("varnel-trace: " + parsed.error + "; see varnel-trace --help\n");
    return kUsage;
  }
  const Options& options = parsed.options;
  if (options.help) {
    system.WriteOut(Usage());
    return kKept;
  }
  const std::string why = system.CheckFolder(options.dir);
  if (!why.empty()) {
    system.WriteError("varnel-trace: cannot watch '" + options.dir + "': " + why + "\n");
    return kUsage;
  }

  const std::string base = MarkerBaseIn(options.dir, syntax);
  const bool told_of_changes = system.WatchFolder(options.dir);
  Tracer tracer(options.runs, options.runs == 1);
  auto look = [&]() {
    // One marker after the other, so the folder may change during a look.
    // Against the order in which the sender makes them (finish, outcomes,
    // start): a marker seen is then never seen older than one the sender
    // made before it, and a detail text complete before the finish marker
    // is seen complete beside it.
    Look found;
    for (const int index : {kFinishMarker, 4, 3, 2, 1, kStartMarker}) {
      found[index] = system.Look(MarkerPath(base, index));
    }
    for (const int index : {2, 3}) {
      if (tracer.WantsAccess(index, found)) {
        found[index].access = system.TryOpen(MarkerPath(base, index));
      }
    }
    return found;
  };

  // The first line comes once the first look is taken, so that a wrapper
  // can wait for it before it starts the sender.
  const std::int64_t began = system.Now();
  const Look first = look();
  Writer writer(system, options.clock);
  if (!system.WriteOut("varnel-trace " VARNEL_VERSION ": watching " + options.dir + " every " +
                       std::to_string(options.interval) + " ms from " + system.LocalTime() +
                       "\n")) {
    return kKept;
  }
  std::vector<Line> lines;
  tracer.Begin(first, lines);
  bool writing = writer.Write(lines);
  while (writing && !tracer.done()) {
    std::int64_t now = system.Now() - began;
    std::int64_t wait = tracer.busy() || !told_of_changes ? options.interval : kIdleLookMs;
    if (tracer.deadline() >= 0)
      wait = std::max<std::int64_t>(0, std::min(wait, tracer.deadline() - now));
    const System::Wake wake = system.Wait(wait);
    now = system.Now() - began;
    if (wake == System::Wake::kStop) {
      tracer.Stop(now, lines);
    } else {
      tracer.Observe(look(), now, lines);
    }
    writing = writer.Write(lines);
    if (wake == System::Wake::kStop) break;
  }
  return tracer.broken() ? kBroken : kKept;
}

}  // namespace varnel::trace
