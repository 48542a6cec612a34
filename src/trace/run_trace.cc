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
      case kDirOption:
      case kBesideOption:
        if (value.empty()) {
          return fail(cli::OptionName(rules[found.rule]) + " needs " + rules[found.rule].value);
        }
        if (found.rule == kDirOption) {
          options.dir = value;
          options.dir_given = true;
        } else {
          options.beside = value;
        }
        break;
      case kRunsOption:
        if (!cli::ReadNumber(value, 1, 1000000, number)) {
          return fail("--runs needs a number of runs from 1 to 1000000, not '" + value + "'");
        }
        options.runs = static_cast<int>(number);
        break;
      case kIntervalOption:
        if (!cli::ReadNumber(value, 1, 60000, number)) {
          return fail("--interval needs milliseconds from 1 to 60000, not '" + value + "'");
        }
        options.interval = number;
        break;
      case kLingerOption:
        if (!cli::ReadNumber(value, 0, 3600, number)) {
          return fail("--linger needs seconds from 0 to 3600, not '" + value + "'");
        }
        options.linger = number * 1000;
        break;
      case kOutputOption:
        if (value.empty()) return fail("--output needs a file");
        options.output = value;
        options.output_given = true;
        break;
      case kVerdictOption:
        if (value.empty()) return fail("--verdict needs a file");
        options.verdict = value;
        break;
      case kClockOption:
        options.clock = true;
        break;
      case kFreshOption:
        options.fresh = true;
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

namespace {

// varnel-trace's loop: the session, varnel started and waited for, and
// a stop passed on to varnel first: a second stop ends it at once.
int Trace(System& system, const Options& options, bool child, const std::string& program) {
  Session session(system, options, child, program);
  // varnel runs whatever becomes of the trace's lines.
  if (!session.Begin() && !child) {
    system.WriteError("varnel-trace: cannot write its lines" +
                      (options.output.empty() ? std::string() : " to '" + options.output + "'") +
                      "\n");
    return kUsage;
  }
  int status = kKept;
  bool running = false;
  if (child) {
    session.VarnelStarting();
    const std::string problem = system.StartChild(options.command);
    if (!problem.empty()) {
      // In the trace's file too; on standard error, once.
      if (options.output_given) session.VarnelNotStarted(problem);
      system.WriteError("varnel-trace: cannot run '" + options.command.front() + "': " + problem +
                        "\n");
      return problem.rfind("not found", 0) == 0 ? kNotFound : kCannotRun;
    }
    session.VarnelStarted();
    running = true;
  }
  int stops = 0;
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
    if (session.lines_lost() && !child) return kUsage;
  }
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
