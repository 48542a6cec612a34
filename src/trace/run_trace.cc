#include "trace/run_trace.h"

#include <algorithm>
#include <array>

#include "cli/command_line.h"
#include "markers/directory.h"
#include "markers/markers.h"
#include "trace/tracer.h"

namespace varnel::trace {

namespace {

enum Option : std::size_t {
  kDir,
  kBeside,
  kRuns,
  kClock,
  kInterval,
  kOutput,
  kVerdict,
  kLinger,
  kHelp
};

std::vector<cli::OptionRule> Rules() {
  return {
      {'d', "dir", "a folder"},
      {'\0', "beside", "the path of varnel"},
      {'\0', "runs", "a number of runs"},
      {'\0', "clock", nullptr},
      {'\0', "interval", "a number of milliseconds"},
      {'o', "output", "a file"},
      {'\0', "verdict", "a file"},
      {'\0', "linger", "a number of seconds"},
      {'h', "help", nullptr},
  };
}

// "  12.345": seconds since the trace began, right-aligned.
std::string Stamp(std::int64_t ms) {
  const std::string text = Seconds(ms);
  return std::string(text.size() < 8 ? 8 - text.size() : 0, ' ') + text;
}

// Writes lines as they come, each in one write; false once the system has
// refused one, after which nothing more is written.
class Writer {
 public:
  Writer(System& system, bool clock) : system_(system), clock_(clock) {}

  bool Write(std::vector<Line>& lines) {
    for (const Line& line : lines) {
      if (!ok_) break;
      std::string text = Stamp(line.ms) + "  ";
      if (clock_) text += system_.LocalTime() + "  ";
      ok_ = system_.WriteOut(text + line.text + "\n");
    }
    lines.clear();
    return ok_;
  }

 private:
  System& system_;
  bool clock_;
  bool ok_ = true;
};

// The six markers, one after the other, so the folder may change during a
// look: against the order in which the sender makes them (finish,
// outcomes, start), a marker seen is then never seen older than one the
// sender made before it, and a detail text complete before the finish
// marker is seen complete beside it.
Look LookAt(System& system, const std::string& base, const Tracer& tracer) {
  Look found;
  for (const int index : {kFinishMarker, 4, 3, 2, 1, kStartMarker}) {
    found[index] = system.Look(MarkerPath(base, index));
  }
  for (const int index : {2, 3}) {
    if (tracer.WantsAccess(index, found)) {
      const Access access = system.TryOpen(MarkerPath(base, index), false);
      if (access != Access::kUntried) found[index].access = access;
    }
  }
  return found;
}

bool AnyGone(const Look& before, const Look& after) {
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (before[index].kind != Entry::Kind::kAbsent && after[index].kind == Entry::Kind::kAbsent) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string Usage() {
  return R"(Usage: varnel-trace [OPTIONS] -- PROGRAM [ARGUMENT...]
       varnel-trace [--dir DIR | --beside PROGRAM] [--runs N] [OPTIONS]
Watches the folder where varnel and the SMS-sending program meet and tells,
a line for each change as it happens, what the sender does with the markers
E1.$$$ to E6.$$$; after each run, the outcome varnel reports and whether the
sender kept the protocol that varnel relies on: a BREACH line wherever what
varnel reports depends on the moment of its poll, differs from what the
sending's own markers say, or a marker outlives varnel's clean-up. It only
looks: it never creates, changes, deletes or reads a marker.

With -- PROGRAM (varnel, as a scheduled script would run it), it runs the
program with its standard streams untouched, watches the folder that
program finds its markers in, tells what varnel reported and whether that
is what the trace predicted, watches 5 s more for markers made late, and
exits with the program's exit status. Its lines then go to standard error.

  -d, --dir DIR          watch DIR (default: the current directory, or the
                         folder of PROGRAM)
      --beside PROGRAM   watch the folder of PROGRAM (the varnel executable,
                         symbolic links followed)
      --runs N           end after N runs, watching 5 s past the last
      --linger S         watch S seconds after a run for late markers
                         (default 5)
  -o, --output FILE      append the lines to FILE
      --verdict FILE     write "kept" or "broken" to FILE at the end
      --clock            show the local time of each line too
      --interval MS      look every MS milliseconds during a run (default 20)
  -h, --help             show this help

Exit status: 0 every run kept the protocol, 1 a run broke it (or a marker was
a directory), 2 bad arguments, a folder that cannot be watched or an output
that cannot be written. With -- PROGRAM: the program's exit status; 125 the
trace could not start, 126 the program could not be run, 127 not found.
)";
}

Parsed ParseArguments(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& options = parsed.options;
  const std::vector<cli::OptionRule> rules = Rules();
  const cli::CommandLine line = cli::ReadCommandLine(args, rules, true);
  auto fail = [&](const std::string& message) {
    parsed.error = message;
    return parsed;
  };
  if (!line.error.empty()) return fail(line.error);
  for (const cli::FoundOption& found : line.options) {
    const std::string& value = found.value;
    long long number = 0;
    switch (found.rule) {
      case kDir:
      case kBeside:
        if (value.empty()) {
          return fail(cli::OptionName(rules[found.rule]) + " needs " + rules[found.rule].value);
        }
        if (found.rule == kDir) {
          options.dir = value;
          options.dir_given = true;
        } else {
          options.beside = value;
        }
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
      case kLinger:
        if (!cli::ReadNumber(value, 0, 3600, number)) {
          return fail("--linger needs seconds from 0 to 3600, not '" + value + "'");
        }
        options.linger = number * 1000;
        break;
      case kOutput:
        if (value.empty()) return fail("--output needs a file");
        options.output = value;
        options.output_given = true;
        break;
      case kVerdict:
        if (value.empty()) return fail("--verdict needs a file");
        options.verdict = value;
        break;
      case kClock:
        options.clock = true;
        break;
      default:
        options.help = true;
        break;
    }
  }
  options.command = line.command;
  if (options.command.empty() && !args.empty() && args.back() == "--") {
    return fail("-- needs the program to run");
  }
  if (options.dir_given && !options.beside.empty()) return fail("give --dir or --beside, not both");
  if (!options.command.empty() && options.runs != 0) {
    return fail("--runs is for a trace without a program: with one, it follows its one run");
  }
  return parsed;
}

int RunTrace(System& system, const std::vector<std::string>& args) {
  const Parsed parsed = ParseArguments(args);
  Options options = parsed.options;
  // A trace that was to run a program answers for itself with 125 even
  // when the options before the program are bad: 2 would pass for varnel's.
  const auto dashes = std::find(args.begin(), args.end(), "--");
  const bool child = !options.command.empty() || (dashes != args.end() && dashes + 1 != args.end());
  const int cannot = child ? kCannotTrace : kUsage;
  if (!parsed.error.empty()) {
    system.WriteError("varnel-trace: " + parsed.error + "; see varnel-trace --help\n");
    return cannot;
  }
  if (options.help) {
    system.WriteOut(Usage());
    return kKept;
  }
  const PathSyntax syntax = system.Syntax();
  // The folder the program finds its markers in: that of its own file,
  // symbolic links followed.
  std::string program;
  if (child) {
    // A program that cannot be resolved but is there (a file that cannot
    // be run, a directory) is left to the start to refuse with 126.
    program = system.ResolveProgram(options.command.front());
    if (program.empty() && system.Look(options.command.front()).kind == Entry::Kind::kAbsent) {
      system.WriteError("varnel-trace: cannot run '" + options.command.front() + "': not found\n");
      return kNotFound;
    }
    if (program.empty()) program = options.command.front();
    if (!options.dir_given && options.beside.empty()) {
      options.dir = ProgramDirectory(program, syntax);
    }
  }
  if (!options.beside.empty()) {
    const std::string resolved = system.ResolveProgram(options.beside);
    options.dir = ProgramDirectory(resolved.empty() ? options.beside : resolved, syntax);
  }
  const std::string why = system.CheckFolder(options.dir);
  if (!why.empty()) {
    system.WriteError("varnel-trace: cannot watch '" + options.dir + "': " + why + "\n");
    return cannot;
  }
  // The verdict's file is made at once, so that one that cannot be
  // written is told before anything runs.
  if (!options.verdict.empty() && !system.WriteWholeFile(options.verdict, "")) {
    system.WriteError("varnel-trace: cannot write '" + options.verdict + "'\n");
    return cannot;
  }
  if (options.output_given || child) {
    const std::string problem = system.OpenOutput(options.output);
    if (!problem.empty()) {
      system.WriteError("varnel-trace: cannot write '" + options.output + "': " + problem + "\n");
      return cannot;
    }
  }

  const std::string base = MarkerBaseIn(options.dir, syntax);
  const bool told_of_changes = system.WatchFolder(options.dir);
  Tracer::Settings settings;
  settings.runs = options.runs;
  settings.child = child;
  if (options.linger >= 0) settings.linger = options.linger;
  Tracer tracer(settings);

  // The first line comes once the first look is taken, so that a wrapper
  // can wait for it before it starts the sender.
  const std::int64_t began = system.Now();
  Look last = LookAt(system, base, tracer);
  std::array<bool, 7> young{};
  for (int index = 1; index <= kFinishMarker; ++index) {
    young[static_cast<std::size_t>(index)] =
        last[index].file() && system.AgeOf(last[index].stamp) < kFreshMs;
  }
  Writer writer(system, options.clock);
  if (!system.WriteOut("varnel-trace " VARNEL_VERSION ": watching " + options.dir + " every " +
                       std::to_string(options.interval) + " ms from " + system.LocalTime() +
                       "\n")) {
    system.WriteError("varnel-trace: cannot write its lines" +
                      (options.output.empty() ? std::string() : " to '" + options.output + "'") +
                      "\n");
    return cannot;
  }
  std::vector<Line> lines;
  tracer.Begin(last, young, lines);

  bool child_running = false;
  int status = kKept;
  if (child) {
    // Its start as the moment before it is asked for: varnel may poll
    // before StartChild returns.
    const std::int64_t now = system.Now() - began;
    const std::string problem = system.StartChild(options.command);
    if (!problem.empty()) {
      // In the trace's file too; on standard error, once.
      if (options.output_given)
        lines.push_back(Line{now, "cannot run " + program + ": " + problem});
      writer.Write(lines);
      system.WriteError("varnel-trace: cannot run '" + options.command.front() + "': " + problem +
                        "\n");
      return problem == "not found" ? kNotFound : kCannotRun;
    }
    child_running = true;
    tracer.ChildStarted(now);
    lines.push_back(Line{now, "started " + program});
  }
  writer.Write(lines);

  int stops = 0;
  while (!tracer.done()) {
    std::int64_t now = system.Now() - began;
    std::int64_t wait = tracer.busy() || !told_of_changes ? options.interval : kIdleLookMs;
    if (tracer.deadline() >= 0) {
      wait = std::max<std::int64_t>(0, std::min(wait, tracer.deadline() - now));
    }
    const System::Wake wake = system.Wait(wait);
    now = system.Now() - began;
    if (wake == System::Wake::kStop) {
      // Never leave varnel running: it has had the console's Ctrl+C as
      // the trace has, or is passed the signal now; a second stop ends it.
      if (child_running) {
        system.StopChild(++stops > 1);
        continue;
      }
      tracer.Stop(now, lines);
      writer.Write(lines);
      break;
    }
    int ended_with = 0;
    if (child_running && system.ChildEnded(ended_with)) {
      child_running = false;
      status = ended_with;
      lines.push_back(Line{now, "varnel ended with exit status " + std::to_string(status)});
      tracer.ChildEnded(LookAt(system, base, tracer), now, status, lines);
      if (stops > 0) tracer.Stop(now, lines);
    } else {
      const Look found = LookAt(system, base, tracer);
      // A folder that is gone or unreadable looks like markers that went;
      // it is asked about whenever one goes, and at every idle look.
      if ((AnyGone(last, found) || wake == System::Wake::kChange || !tracer.busy()) &&
          !system.FolderReadable(options.dir)) {
        tracer.FolderLost(now, lines);
      } else {
        tracer.Observe(found, now, lines);
        last = found;
      }
    }
    if (!writer.Write(lines) && !child) return kUsage;
  }
  if (!options.verdict.empty()) {
    system.WriteWholeFile(options.verdict, tracer.broken() ? "broken\n" : "kept\n");
  }
  if (child) return status;
  return tracer.broken() ? kBroken : kKept;
}

}  // namespace varnel::trace
