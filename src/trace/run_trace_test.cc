// varnel-trace's run: its arguments, the folder, how it waits and writes.
#include "trace/run_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/fake_system.h"
#include "trace/tracer.h"

namespace varnel::trace {
namespace {

// Moments count microseconds, so kMs is one millisecond and 900 * kMs is 0.9 s.
constexpr Moment kMs = 1000;

TEST(TraceArgumentsTest, EveryOptionInItsSpellings) {
  // Spaced and "=" spellings are mixed in one call; "--linger 2" is read as seconds and kept as
  // 2000 milliseconds.
  const Parsed parsed =
      ParseArguments({"--beside", "/opt/sms/varnel", "--runs=1", "--clock", "--interval", "5", "-o",
                      "t.log", "--verdict=v", "--linger", "2"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.beside, "/opt/sms/varnel");
  EXPECT_EQ(parsed.options.runs, 1);
  EXPECT_TRUE(parsed.options.clock);
  EXPECT_EQ(parsed.options.interval, 5);
  EXPECT_EQ(parsed.options.output, "t.log");
  EXPECT_EQ(parsed.options.verdict, "v");
  EXPECT_EQ(parsed.options.linger, 2000);
  // Without -d the folder is "." and the interval is kDefaultIntervalMs.
  EXPECT_EQ(ParseArguments({"-d", "x"}).options.dir, "x");
  EXPECT_EQ(ParseArguments({}).options.dir, ".");
  EXPECT_EQ(ParseArguments({}).options.interval, kDefaultIntervalMs);
  EXPECT_TRUE(ParseArguments({"-h"}).options.help);
  // Everything after -- is the command, options of its own included.
  EXPECT_EQ(ParseArguments({"--clock", "--", "varnel", "--clock", "-h"}).options.command,
            (std::vector<std::string>{"varnel", "--clock", "-h"}));
}

TEST(TraceArgumentsTest, BesideAProgramMeansTheFolderItFindsItsMarkersIn) {
  // A syntax in the DOS style, so that backslash paths and drive letters are cut as such.
  PathSyntax dos;
  dos.style = PathSyntax::Style::kDos;
  // The program as the system resolves it (a symbolic link followed), cut
  // by the monitor's own rule; as written when it cannot be resolved.
  const std::vector<std::tuple<std::string, std::string, PathSyntax, std::string>> cases = {
      {"/opt/varnel/varnel", "/opt/varnel/varnel", PathSyntax{}, "/opt/varnel"},
      {"/usr/bin/varnel", "/opt/varnel-1.3/varnel", PathSyntax{}, "/opt/varnel-1.3"},
      {"/varnel", "/varnel", PathSyntax{}, "/"},
      {"varnel", "", PathSyntax{}, "."},
      {"gone/varnel", "", PathSyntax{}, "gone"},
      {R"(C:\Tools\varnel.exe)", R"(C:\Tools\varnel.exe)", dos, R"(C:\Tools)"},
      {R"(C:\varnel.exe)", R"(C:\varnel.exe)", dos, R"(C:\)"},
      {"varnel.exe", R"(D:\SMS\varnel.exe)", dos, R"(D:\SMS)"},
  };
  for (const auto& [program, resolved, syntax, dir] : cases) {
    FakeSystem system;
    system.syntax = syntax;
    // A case with an empty resolution has no entry in the fake's programs, so the program cannot
    // be resolved and is cut as written.
    if (!resolved.empty()) system.programs[program] = resolved;
    // Stopping at 0 ms ends the trace right after it begins to watch: only the folder it chose is
    // checked.
    system.stop_at = 0 * kMs;
    RunTrace(system, {"--beside", program});
    EXPECT_EQ(system.watched, dir) << program;
  }
}

TEST(TraceArgumentsTest, ARunProgramIsWatchedInItsOwnFolder) {
  // The name "varnel" resolves to /opt/sms/varnel, whose folder is the one expected to be watched.
  FakeSystem system;
  system.programs["varnel"] = "/opt/sms/varnel";
  system.child_ends_at = 100 * kMs;
  system.child_status = 4;
  // The fake child ends at 100 ms with status 4, and the trace returns that status rather than one
  // of its own.
  EXPECT_EQ(RunTrace(system, {"--linger", "0", "--", "varnel", "a b"}), 4);
  EXPECT_EQ(system.watched, "/opt/sms");
  EXPECT_EQ(system.started, (std::vector<std::string>{"varnel", "a b"}));
  // Its lines go to standard error unless --output says otherwise.
  EXPECT_EQ(system.output_path, "");
  // The output is opened even with an empty path, which is how standard error is meant here.
  EXPECT_TRUE(system.output_opened);
}

TEST(TraceUsageTest, BadArgumentsOrAFolderThatCannotBeWatchedGiveOneLineAndStatus2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frobnicate"}, "varnel-trace: unknown option '--frobnicate'; see varnel-trace --help\n"},
      {{"--runs", "0"},
       "varnel-trace: --runs needs a number of runs from 1 to 1000000, not '0'; "
       "see varnel-trace --help\n"},
      {{"--interval", "fast"},
       "varnel-trace: --interval needs milliseconds from 1 to 60000, "
       "not 'fast'; see varnel-trace --help\n"},
      {{"--dir", "a", "--beside", "b/varnel"},
       "varnel-trace: give --dir or --beside, not both; "
       "see varnel-trace --help\n"},
      {{"--dir="}, "varnel-trace: --dir needs a folder; see varnel-trace --help\n"},
      {{"--clock=yes"}, "varnel-trace: --clock takes no value; see varnel-trace --help\n"},
      {{"sms"}, "varnel-trace: unexpected argument 'sms'; see varnel-trace --help\n"},
      {{"--dir", "/gone"}, "varnel-trace: cannot watch '/gone': it does not exist\n"},
  };
  for (const auto& [args, message] : cases) {
    FakeSystem system;
    // Only the "/gone" case gets a folder problem, so the last case passes parsing and fails at
    // the watch.
    if (args.back() == "/gone") system.folder_problem = "it does not exist";
    EXPECT_EQ(RunTrace(system, args), kUsage) << args.front();
    // Each case ends before anything runs: no program is started, nothing is written to standard
    // output and no wait is made.
    EXPECT_TRUE(system.started.empty());
    EXPECT_EQ(system.error, message);
    EXPECT_TRUE(system.out.empty());
    EXPECT_TRUE(system.waits.empty());
  }
}

TEST(TraceUsageTest, ATraceThatCannotStartItsProgramSaysSoWithItsOwnStatus) {
  struct Failure {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Failure> failures = {
      {"an unknown option before the program",
       {"--frobnicate", "--", "varnel"},
       kCannotTrace,
       "varnel-trace: unknown option '--frobnicate'; see varnel-trace --help\n"},
      {"bad usage",
       {"--runs", "2", "--", "varnel"},
       kCannotTrace,
       "varnel-trace: --runs is for a trace without a program: with one, it follows its one "
       "run; see varnel-trace --help\n"},
      {"no such program",
       {"--", "varnal"},
       kNotFound,
       "varnel-trace: cannot run 'varnal': not found\n"},
      {"an output that cannot be written",
       {"-o", "/no/t.log", "--", "varnel"},
       kCannotTrace,
       "varnel-trace: cannot write '/no/t.log': no such folder\n"},
      {"a program the system refuses",
       {"--", "varnel"},
       kCannotRun,
       "varnel-trace: cannot run 'varnel': permission denied\n"},
  };
  for (const Failure& failure : failures) {
    FakeSystem system;
    system.programs["varnel"] = "/sms/varnel";
    // The output fails to open unless this is cleared, so only the -o case and the cases that fail
    // earlier keep it; the two start failures clear it so that their start is reached.
    system.output_problem = "no such folder";
    // A program not found is told by its start, as one that cannot run.
    if (failure.status == kCannotRun || failure.status == kNotFound) {
      system.output_problem.clear();
      system.start_problem = failure.status == kNotFound ? "not found" : "permission denied";
    }
    EXPECT_EQ(RunTrace(system, failure.args), failure.status) << failure.what;
    EXPECT_EQ(system.error, failure.message) << failure.what;
    // Every failure comes before the loop's first wait.
    EXPECT_TRUE(system.waits.empty()) << failure.what;
  }
}

TEST(TraceRunTest, ItsOwnVarnelEndsWithItAndItsStatusIsVarnels) {
  // Ctrl+C: the console has told varnel too; a second one ends it at once.
  FakeSystem system;
  system.programs["varnel"] = "/sms/varnel";
  // The stop comes at 500 ms, while the start marker made at 100 ms still stands with no clean-up.
  system.stop_at = 500 * kMs;
  system.changes.emplace(100 * kMs, [](FakeSystem& s) { s.Put("/sms/E5.$$$"); });
  EXPECT_EQ(RunTrace(system, {"--verdict", "v", "--", "varnel"}), 130);
  // That stop reaches the child once, as a soft stop at 500 ms, and the trace's status is the
  // child's 130.
  EXPECT_EQ(system.stops, (std::vector<std::string>{"soft 500"}));
  std::string all;
  // The lines are joined so that each phrase can be found wherever it falls.
  for (const std::string& line : system.out) all += line;
  EXPECT_NE(all.find("varnel ended with exit status 130"), std::string::npos) << all;
  EXPECT_NE(all.find("run 1 still going when varnel ended"), std::string::npos) << all;
  // A run cut short by the stop leaves the verdict file reading interrupted.
  EXPECT_EQ(system.files["v"], "interrupted\n");
}

TEST(TraceRunTest, TheVerdictFileSaysWhetherTheSenderBrokeTheProtocol) {
  FakeSystem system;
  system.programs["varnel"] = "/sms/varnel";
  // Start marker at 100 ms, E6 at 300 ms, both removed at 900 ms when varnel ends; the E1 at 1500
  // ms is 600 ms after varnel's end.
  system.changes.emplace(100 * kMs, [](FakeSystem& s) { s.Put("/sms/E5.$$$"); });
  system.changes.emplace(300 * kMs, [](FakeSystem& s) { s.Put("/sms/E6.$$$"); });
  system.changes.emplace(900 * kMs, [](FakeSystem& s) {
    s.Remove("/sms/E5.$$$");
    s.Remove("/sms/E6.$$$");
  });
  system.child_ends_at = 900 * kMs;
  system.changes.emplace(1500 * kMs, [](FakeSystem& s) { s.Put("/sms/E1.$$$"); });
  EXPECT_EQ(RunTrace(system, {"--verdict", "v", "--", "varnel"}), 0);
  // The same run without the late E1 reads kept (see ItsVarnelRunsWhateverBecomesOfItsLines), so
  // the marker made during the linger is what makes it broken.
  EXPECT_EQ(system.files["v"], "broken\n");
  // It watched 5 s past varnel's end, no longer.
  EXPECT_EQ(system.now, 900 * kMs + kLinger);
}

TEST(TraceUsageTest, HelpNamesEveryOption) {
  FakeSystem system;
  // Help succeeds with kKept and gives its whole text as one line on standard output.
  EXPECT_EQ(RunTrace(system, {"--help"}), kKept);
  ASSERT_EQ(system.out.size(), 1U);
  for (const char* option : {"--dir", "--beside", "--runs", "--clock", "--interval", "--output",
                             "--verdict", "--linger", "--help", "-- PROGRAM"}) {
    EXPECT_NE(system.out[0].find(option), std::string::npos) << option;
  }
  EXPECT_EQ(system.error, "");
}

TEST(TraceRunTest, WatchesTheCurrentDirectoryByDefault) {
  FakeSystem system;
  // The marker is already there before the first look, so it is told as found at 0.000 s.
  system.Put("./E5.$$$");
  system.stop_at = 10 * kMs;
  // Stopped in the middle of a run: it cannot tell that run kept.
  EXPECT_EQ(RunTrace(system, {}), kUnclear);
  EXPECT_EQ(system.watched, ".");
  ASSERT_GE(system.out.size(), 2U);
  // rfind from position 0 tests that the first line begins with the program's name.
  EXPECT_EQ(system.out[0].rfind("varnel-trace ", 0), 0U);
  // The header names the folder and the default interval of 20 ms.
  EXPECT_NE(system.out[0].find(" watching . every 20 ms from 2026-12-12 20:47:10.000"),
            std::string::npos);
  EXPECT_EQ(
      system.out[1],
      "   0.000  E5.$$$  start      here when the trace began, 0 bytes, written 0.000 s before\n");
}

TEST(TraceRunTest, ItsFirstLineComesOnceItHasLooked) {
  // A wrapper starts the sender once this line is out: a marker made then
  // must not pass for one left by an interrupted run. A first line that
  // cannot be written ends the trace with status 2.
  FakeSystem system;
  // Even the first line is refused.
  system.lines_before_refusal = 0;
  EXPECT_EQ(RunTrace(system, {"--dir", "/sms"}), kUsage);
  // One full look, six markers, was taken before the refused first line, and no wait followed it.
  EXPECT_EQ(system.looks, 6);
  EXPECT_TRUE(system.waits.empty());
  EXPECT_EQ(system.error, "varnel-trace: cannot write its lines\n");
}

TEST(TraceRunTest, IdleItWaitsForChangesDuringARunItLooksAtTheInterval) {
  // Each pass uses the same changes, once with a fake that tells of changes and once with one that
  // does not.
  for (const bool told : {true, false}) {
    FakeSystem system;
    system.tells_of_changes = told;
    system.changes.emplace(3000 * kMs, [](FakeSystem& s) { s.Put("/sms/E5.$$$"); });
    system.changes.emplace(3100 * kMs, [](FakeSystem& s) { s.Remove("/sms/E5.$$$"); });
    system.stop_at = 12000 * kMs;
    RunTrace(system, {"--dir", "/sms", "--interval", "7", "--linger", "4"});
    // Told of changes, an idle trace waits kIdleLookMs; untold, it can only look at the interval.
    const std::int64_t idle = told ? kIdleLookMs : 7;
    // Idle until the start marker, at the interval while it is there and
    // for the 4 s after the clean-up in which a late marker still matters,
    // idle again after.
    EXPECT_EQ(system.waits.front(), idle);
    EXPECT_EQ(system.waits.back(), idle);
    int busy = 0;
    for (const std::int64_t wait : system.waits) busy += wait == 7 ? 1 : 0;
    // Told: from 3000 ms to 3100 ms plus the 4 s linger is 4100 ms at 7 ms, rounded up, (4100 + 6)
    // / 7 = 586 waits; untold, all 12000 ms go at the interval, 12000 / 7 = 1714.
    EXPECT_EQ(busy, told ? (4100 + 6) / 7 : 12000 / 7) << told;
  }
}

TEST(TraceRunTest, WithTheClockEachLineTellsTheLocalTimeToo) {
  FakeSystem system;
  // The marker appears at 1500 ms and the trace stops at 2000 ms, so the second line is the
  // marker's start.
  system.changes.emplace(1500 * kMs, [](FakeSystem& s) { s.Put("/sms/E5.$$$"); });
  system.stop_at = 2000 * kMs;
  RunTrace(system, {"--dir", "/sms", "--clock"});
  ASSERT_GE(system.out.size(), 2U);
  // The local time follows the stamp of seconds since the trace began, both taken at the same 1.5
  // s.
  EXPECT_EQ(system.out[1],
            "   1.500  2026-12-12 20:47:11.500  E5.$$$  start      appeared, 0 bytes\n");
}

TEST(TraceRunTest, EndsWhenStandardOutputRefuses) {
  FakeSystem system;
  // Only the first two lines are taken: the header and the marker's appearance at 100 ms.
  system.lines_before_refusal = 2;
  for (int t = 1; t <= 50; ++t) {
    // Each odd tenth of a second makes the marker and each even one removes it, up to 5 s, far
    // more changes than lines allowed.
    system.changes.emplace((t * 100) * kMs, [t](FakeSystem& s) {
      if (t % 2 == 1) s.Put("/sms/E5.$$$");
      if (t % 2 == 0) s.Remove("/sms/E5.$$$");
    });
  }
  EXPECT_EQ(RunTrace(system, {"--dir", "/sms"}), kUsage);
  EXPECT_EQ(system.out.size(), 2U);
  // The removal at 200 ms gives the third line; its refusal ends the trace with kUsage at that
  // moment.
  EXPECT_EQ(system.now, 200 * kMs);  // no look after the refused line
}

TEST(TraceRunTest, ItsVarnelRunsWhateverBecomesOfItsLines) {
  // Standard error closed or full: varnel runs all the same, its status is
  // the trace's, and the verdict is still written.
  for (const std::size_t refused_after : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    FakeSystem system;
    // Refusal comes before the header, after it, or after three lines.
    system.lines_before_refusal = refused_after;
    system.programs["varnel"] = "/sms/varnel";
    system.changes.emplace(100 * kMs, [](FakeSystem& s) { s.Put("/sms/E5.$$$"); });
    system.changes.emplace(300 * kMs, [](FakeSystem& s) { s.Put("/sms/E6.$$$"); });
    system.changes.emplace(900 * kMs, [](FakeSystem& s) {
      s.Remove("/sms/E5.$$$");
      s.Remove("/sms/E6.$$$");
    });
    system.child_ends_at = 900 * kMs;
    // Whenever the lines stop, the child is still started once and its status 0 is returned.
    EXPECT_EQ(RunTrace(system, {"--verdict", "v", "--", "varnel"}), 0) << refused_after;
    EXPECT_EQ(system.started, (std::vector<std::string>{"varnel"}));
    // Exactly the lines written before the refusal reach standard output; with 0 even the header
    // is lost.
    EXPECT_EQ(system.out.size(), refused_after);
    // Without a late marker the run reads kept, and the verdict file is written in every pass.
    EXPECT_EQ(system.files["v"], "kept\n");
  }
}

}  // namespace
}  // namespace varnel::trace
