#include "trace/run_trace.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "cli/command_line.h"
#include "markers/directory.h"
#include "markers/markers.h"
#include "trace/tracer.h"
#include "trace/words.h"

namespace varnel::trace {

namespace {

enum Option : std::size_t {
  kDirOption,
  kBesideOption,
  kRunsOption,
  kClockOption,
  kIntervalOption,
  kOutputOption,
  kVerdictOption,
  kLingerOption,
  kFreshOption,
  kHelpOption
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
      {'\0', "fresh", nullptr},
      {'h', "help", nullptr},
  };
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
sending's own markers say, or a marker outlives varnel's clean-up, and an
UNCLEAR line wherever what it saw cannot tell. It only looks: it never
creates, changes, deletes or reads a marker.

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
      --fresh            the folder holds no marker of an earlier run: those
                         there when the trace begins are the sending's
  -o, --output FILE      append the lines to FILE
      --verdict FILE     write "kept", "broken", "unclear" or "interrupted" (a
                         run cut short by a stop) to FILE at the end
      --clock            show the local time of each line too
      --interval MS      look every MS milliseconds during a run (default 20)
  -h, --help             show this help

Exit status: 0 every run kept the protocol, 1 a run broke it (or a marker was
a directory), 3 no breach proven but one at least could not be told kept
(or was cut short by a stop),
2 bad arguments, a folder that cannot be watched or an output that cannot be
written. With -- PROGRAM: the program's exit status; 125 the trace could not
start, 126 the program could not be run, 127 not found.
)";
}

namespace {

// A number within [lo, hi], or the message that says it is not.
std::string Number(const std::string& value, long long lo, long long hi, const char* what,
                   long long& number) {
  if (cli::ReadNumber(value, lo, hi, number)) return std::string();
  return std::string(what) + " from " + std::to_string(lo) + " to " + std::to_string(hi) +
         ", not '" + value + "'";
}

// Takes one option into `options`: empty, or what is wrong with it.
std::string Take(const cli::FoundOption& found, const std::vector<cli::OptionRule>& rules,
                 Options& options) {
  const std::string& value = found.value;
  long long number = 0;
  std::string error;
  switch (found.rule) {
    case kDirOption:
    case kBesideOption:
      if (value.empty())
        return cli::OptionName(rules[found.rule]) + " needs " + rules[found.rule].value;
      (found.rule == kDirOption ? options.dir : options.beside) = value;
      options.dir_given = options.dir_given || found.rule == kDirOption;
      return std::string();
    case kRunsOption:
      error = Number(value, 1, 1000000, "--runs needs a number of runs", number);
      options.runs = static_cast<int>(number);
      return error;
    case kIntervalOption:
      error = Number(value, 1, 60000, "--interval needs milliseconds", number);
      options.interval = number;
      return error;
    case kLingerOption:
      error = Number(value, 0, 3600, "--linger needs seconds", number);
      options.linger = number * 1000;
      return error;
    case kOutputOption:
    case kVerdictOption:
      if (value.empty()) return cli::OptionName(rules[found.rule]) + " needs a file";
      (found.rule == kOutputOption ? options.output : options.verdict) = value;
      options.output_given = options.output_given || found.rule == kOutputOption;
      return std::string();
    default:
      (found.rule == kClockOption   ? options.clock
       : found.rule == kFreshOption ? options.fresh
                                    : options.help) = true;
      return std::string();
  }
}

}  // namespace

Parsed ParseArguments(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& options = parsed.options;
  const std::vector<cli::OptionRule> rules = Rules();
  const cli::CommandLine line = cli::ReadCommandLine(args, rules, true);
  parsed.error = line.error;
  for (std::size_t i = 0; i < line.options.size() && parsed.error.empty(); ++i) {
    parsed.error = Take(line.options[i], rules, options);
  }
  options.command = line.command;
  if (!parsed.error.empty()) return parsed;
  if (options.command.empty() && !args.empty() && args.back() == "--") {
    parsed.error = "-- needs the program to run";
  } else if (options.dir_given && !options.beside.empty()) {
    parsed.error = "give --dir or --beside, not both";
  } else if (!options.command.empty() && options.runs != 0) {
    parsed.error = "--runs is for a trace without a program: with one, it follows its one run";
  }
  return parsed;
}

namespace {

// varnel-trace's loop: the session, varnel started and waited for, and
// a stop passed on to varnel first: a second stop ends it at once.
// Starts the trace's varnel: -1 once it runs, else the trace's exit status,
// with the reason told.
int StartVarnel(System& system, const Options& options, Session& session) {
  session.VarnelStarting();
  const std::string problem = system.StartChild(options.command);
  if (problem.empty()) {
    session.VarnelStarted();
    return -1;
  }
  // In the trace's file too; on standard error, once.
  if (options.output_given) session.VarnelNotStarted(problem);
  system.WriteError("varnel-trace: cannot run '" + options.command.front() + "': " + problem +
                    "\n");
  return problem.rfind("not found", 0) == 0 ? kNotFound : kCannotRun;
}

// The waits and what follows each until the trace is over; false where it
// cannot write its lines and runs no varnel. `status` gets varnel's.
bool Watch(System& system, Session& session, bool running, int& status) {
  int stops = 0;
  const bool child = running;
  while (!session.done()) {
    const System::Wake wake = system.Wait(session.Due());
    if (wake == System::Wake::kStop) {
      // Never leave varnel running: it has had the console's Ctrl+C as the
      // trace has, or is passed the signal now; a second stop ends it.
      if (running) {
        system.StopChild(++stops > 1);
        continue;
      }
      session.Stop();
      break;
    }
    if (running && system.ChildEnded(status)) {
      running = false;
      session.VarnelEnded(status);
      if (stops > 0) session.Stop();
      continue;
    }
    session.Step(wake == System::Wake::kChange);
    if (session.lines_lost() && !child) return false;
  }
  return true;
}

int Trace(System& system, const Options& options, bool child, const std::string& program) {
  Session session(system, options, child, program);
  // varnel runs whatever becomes of the trace's lines.
  if (!session.Begin() && !child) {
    system.WriteError("varnel-trace: cannot write its lines" +
                      (options.output.empty() ? std::string() : " to '" + options.output + "'") +
                      "\n");
    return kUsage;
  }
  if (child) {
    const int refused = StartVarnel(system, options, session);
    if (refused >= 0) return refused;
  }
  int status = kKept;
  if (!Watch(system, session, child, status)) return kUsage;
  const Verdict verdict = session.verdict();
  if (!options.verdict.empty()) {
    system.WriteWholeFile(options.verdict, std::string(VerdictWord(verdict)) + "\n");
  }
  if (child) return status;
  return verdict == Verdict::kBroken ? kBroken : verdict == Verdict::kKept ? kKept : kUnclear;
}

// Finds where the trace is to look and opens what it writes to: -1 when it
// can go on, or else the exit status, with the reason told.
int Prepare(System& system, Options& options, bool child, std::string& program) {
  const int cannot = child ? kCannotTrace : kUsage;
  const PathSyntax syntax = system.Syntax();
  // The folder the program finds its markers in: that of its own file,
  // symbolic links followed.
  if (child) {
    // A program that cannot be resolved but is there (a file that cannot
    // be run, a directory) is left to the start to refuse with 126.
    program = system.ResolveProgram(options.command.front());
    if (program.empty() && !system.Finds(options.command.front())) {
      system.WriteError("varnel-trace: cannot run '" + options.command.front() + "': not found" +
                        system.NotFoundHint(options.command.front()) + "\n");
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
  return -1;
}

}  // namespace

int RunTrace(System& system, const std::vector<std::string>& args) {
  const Parsed parsed = ParseArguments(args);
  Options options = parsed.options;
  // A trace that was to run a program answers for itself with 125 even
  // when the options before the program are bad: 2 would pass for varnel's.
  const auto dashes = std::find(args.begin(), args.end(), "--");
  const bool child = !options.command.empty() || (dashes != args.end() && dashes + 1 != args.end());
  if (!parsed.error.empty()) {
    system.WriteError("varnel-trace: " + parsed.error + "; see varnel-trace --help\n");
    return child ? kCannotTrace : kUsage;
  }
  if (options.help) {
    system.WriteOut(Usage());
    return kKept;
  }
  std::string program;
  const int refused = Prepare(system, options, child, program);
  if (refused >= 0) return refused;
  return Trace(system, options, child, program);
}

}  // namespace varnel::trace
