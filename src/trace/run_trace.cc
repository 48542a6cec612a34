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
      --verdict FILE     write "kept", "broken" or "unclear" to FILE at the end
      --clock            show the local time of each line too
      --interval MS      look every MS milliseconds during a run (default 20)
  -h, --help             show this help

Exit status: 0 every run kept the protocol, 1 a run broke it (or a marker was
a directory), 3 no breach proven but one at least could not be told kept,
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

bool AnyGone(const Sights& before, const Sights& after) {
  for (int index = 1; index <= kFinishMarker; ++index) {
    const auto at = static_cast<std::size_t>(index);
    if (before[at].entry.kind != Entry::Kind::kAbsent &&
        after[at].entry.kind == Entry::Kind::kAbsent) {
      return true;
    }
  }
  return false;
}

// A trace under way: the folder, the tracer, and the moments of its looks
// on its own clock, which counts from its first look.
class Session {
 public:
  Session(System& system, const Options& options, std::string program)
      : system_(system),
        options_(options),
        child_(!options.command.empty()),
        program_(std::move(program)),
        writer_(system, options.clock) {}

  int Run();

 private:
  Moment Now() { return system_.Now() - began_; }
  Sights LookAt();
  void TakeNotices();
  Sights LookNow();
  Sights Seen(const Sights& look);
  bool Begin();
  int StartChild();
  bool Step();

  System& system_;
  const Options& options_;
  bool child_;
  std::string program_;  // the program run, as resolved
  Writer writer_;
  std::string base_;
  System::Watch watch_;
  std::unique_ptr<Tracer> tracer_;
  Moment began_ = 0;
  Moment last_look_ = 0;
  Sights last_{};
  bool changed_ = false;  // a change was told since the last look
  bool child_running_ = false;
  int status_ = kKept;
  int stops_ = 0;
  std::vector<Line> lines_;
};

// The six markers, one after the other, each with the moments its look
// began and ended. Against the order in which the sender makes them
// (finish, outcomes, start), a marker seen is then never seen older than
// one the sender made before it, and a detail text complete before the
// finish marker is seen complete beside it.
Sights Session::LookAt() {
  Sights found;
  for (const int index : {kFinishMarker, 4, 3, 2, 1, kStartMarker}) {
    Sight& sight = found[static_cast<std::size_t>(index)];
    sight.begun = Now();
    sight.entry = system_.Look(MarkerPath(base_, index));
    sight.ended = Now();
  }
  Look look;
  for (int index = 1; index <= kFinishMarker; ++index) {
    look[index] = found[static_cast<std::size_t>(index)].entry;
  }
  for (const int index : {2, 3}) {
    if (tracer_ == nullptr || !tracer_->WantsAccess(index, look)) continue;
    const Access access = system_.TryOpen(MarkerPath(base_, index), false);
    if (access != Access::kUntried) found[static_cast<std::size_t>(index)].entry.access = access;
  }
  return found;
}

void Session::TakeNotices() {
  if (!watch_.notices) return;
  std::vector<Notice> notices;
  const Moment begun = Now();
  const bool complete = system_.TakeNotices(notices);
  const Moment ended = Now();
  if (!notices.empty() || !complete) changed_ = true;
  tracer_->Notify(notices, begun, ended, complete);
}

// The notices so far, then a look.
Sights Session::LookNow() {
  TakeNotices();
  changed_ = false;
  last_look_ = Now();
  return LookAt();
}

// The look, then the notices of what changed while the trace looked: each
// is known to the tracer in the order it came. A marker those notices tell
// made or removed since the look showed it is looked at once more, so
// that a file made while the trace looked is told with its size; once
// only, so that no stream of changes holds the trace here.
Sights Session::Seen(const Sights& look) {
  tracer_->See(look);
  TakeNotices();
  changed_ = false;
  if (!tracer_->Outdated(look)) return look;
  Sights again = LookAt();
  tracer_->See(again);
  TakeNotices();
  changed_ = false;
  return again;
}

bool Session::Begin() {
  base_ = MarkerBaseIn(options_.dir, system_.Syntax());
  Tracer::Settings settings;
  settings.runs = options_.runs;
  settings.child = child_;
  settings.fresh = options_.fresh;
  settings.envelope = system_.VarnelEnvelope();
  if (options_.linger >= 0) settings.linger = options_.linger * 1000;
  // The notices are gathered from before the first look on: a change the
  // look shows may be told again, but none it misses is lost.
  const Moment watching = system_.Now();
  watch_ = system_.WatchFolder(options_.dir);
  began_ = system_.Now();
  last_ = LookAt();
  tracer_ = std::make_unique<Tracer>(settings);
  std::array<std::int64_t, 7> ages{};
  for (int index = 1; index <= kFinishMarker; ++index) {
    const Entry& entry = last_[static_cast<std::size_t>(index)].entry;
    if (entry.file()) ages[static_cast<std::size_t>(index)] = system_.AgeOf(entry.stamp);
  }
  // The first line comes once the first look is taken, so that a wrapper
  // can wait for it before it starts the sender.
  if (!system_.WriteOut("varnel-trace " VARNEL_VERSION ": watching " + options_.dir + " every " +
                        std::to_string(options_.interval) + " ms from " + system_.LocalTime() +
                        "\n")) {
    system_.WriteError("varnel-trace: cannot write its lines" +
                       (options_.output.empty() ? std::string() : " to '" + options_.output + "'") +
                       "\n");
    return false;
  }
  tracer_->Begin(last_, ages, watch_.notices, watching - began_, watch_.slack, watch_.removals_at_last_close,
                 watch_.writes_late, lines_);
  return true;
}

// Starts the program; its start is taken as the moment before it is asked
// for: varnel may poll before the system says it has started.
int Session::StartChild() {
  const Moment now = Now();
  const std::string problem = system_.StartChild(options_.command);
  if (!problem.empty()) {
    // In the trace's file too; on standard error, once.
    if (options_.output_given) {
      lines_.push_back(Line{now / 1000, "cannot run " + program_ + ": " + problem});
    }
    writer_.Write(lines_);
    system_.WriteError("varnel-trace: cannot run '" + options_.command.front() + "': " + problem +
                       "\n");
    return problem.rfind("not found", 0) == 0 ? kNotFound : kCannotRun;
  }
  child_running_ = true;
  tracer_->ChildStarted(now);
  lines_.push_back(Line{now / 1000, "started " + program_});
  return kKept;
}

// One wait and what follows it; false once the trace is over. The folder
// is looked at every interval during a run, and otherwise once a second,
// or only when the system tells of a change; a change told brings the
// next look forward, to no less than an interval after the last, so that
// no stream of changes can hold the trace from looking.
bool Session::Step() {
  const Moment interval = options_.interval * 1000;
  Moment due = last_look_ + (tracer_->busy() || !watch_.wakes ? interval : kIdleLookMs * 1000);
  if (changed_) due = std::min(due, last_look_ + interval);
  if (tracer_->deadline() >= 0) due = std::min(due, tracer_->deadline());
  const System::Wake wake = system_.Wait(std::max<Moment>(0, due - Now()));
  if (wake == System::Wake::kStop) {
    // Never leave varnel running: it has had the console's Ctrl+C as the
    // trace has, or is passed the signal now; a second stop ends it.
    if (child_running_) {
      system_.StopChild(++stops_ > 1);
      return true;
    }
    tracer_->Stop(Now(), lines_);
    writer_.Write(lines_);
    return false;
  }
  int ended_with = 0;
  if (child_running_ && system_.ChildEnded(ended_with)) {
    child_running_ = false;
    status_ = ended_with;
    last_ = Seen(LookNow());
    tracer_->ChildEnded(last_, Now(), status_, lines_);
    if (stops_ > 0) tracer_->Stop(Now(), lines_);
  } else {
    if (wake == System::Wake::kChange && !watch_.notices) changed_ = true;
    TakeNotices();
    if (Now() >= due || (changed_ && Now() >= last_look_ + interval)) {
      const Sights look = LookNow();
      // A folder that is gone or unreadable looks like markers that went;
      // it is asked about whenever one goes, and at every idle look.
      if ((AnyGone(last_, look) || wake == System::Wake::kChange || !tracer_->busy()) &&
          !system_.FolderReadable(options_.dir)) {
        tracer_->FolderLost(Now(), lines_);
      } else {
        last_ = Seen(look);
        tracer_->Observe(last_, Now(), lines_);
      }
    }
  }
  if (!writer_.Write(lines_) && !child_) {
    status_ = kUsage;
    return false;
  }
  return !tracer_->done();
}

int Session::Run() {
  if (!Begin()) return child_ ? kCannotTrace : kUsage;
  if (child_) {
    const int started = StartChild();
    if (started != kKept) return started;
  }
  writer_.Write(lines_);
  while (Step()) {
  }
  if (!options_.verdict.empty()) {
    system_.WriteWholeFile(options_.verdict, tracer_->broken()    ? "broken\n"
                                             : tracer_->unclear() ? "unclear\n"
                                                                  : "kept\n");
  }
  if (child_ || status_ == kUsage) return status_;
  return tracer_->broken() ? kBroken : tracer_->unclear() ? kUnclear : kKept;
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
  Session session(system, options, program);
  return session.Run();
}

}  // namespace varnel::trace
