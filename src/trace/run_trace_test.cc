// varnel-trace's run: its arguments, the folder, how it waits and writes.
#include "trace/run_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/fake_system.h"

namespace varnel::trace {
namespace {

TEST(TraceArgumentsTest, EveryOptionInItsSpellings) {
  const Parsed parsed = ParseArguments(
      {"--beside", "/opt/sms/varnel", "--runs=1", "--clock", "--interval", "5"}, PathSyntax{});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.dir, "/opt/sms");
  EXPECT_EQ(parsed.options.runs, 1);
  EXPECT_TRUE(parsed.options.clock);
  EXPECT_EQ(parsed.options.interval, 5);
  EXPECT_EQ(ParseArguments({"-d", "x"}, PathSyntax{}).options.dir, "x");
  EXPECT_EQ(ParseArguments({}, PathSyntax{}).options.dir, ".");
  EXPECT_EQ(ParseArguments({}, PathSyntax{}).options.interval, kDefaultIntervalMs);
  EXPECT_TRUE(ParseArguments({"-h"}, PathSyntax{}).options.help);
}

TEST(TraceArgumentsTest, BesideAProgramMeansItsDirectoryByTheMonitorsRule) {
  PathSyntax dos;
  dos.style = PathSyntax::Style::kDos;
  const std::vector<std::tuple<std::string, PathSyntax, std::string>> cases = {
      {"/opt/varnel/varnel", PathSyntax{}, "/opt/varnel"},
      {"/varnel", PathSyntax{}, "/"},
      {"varnel", PathSyntax{}, "."},
      {R"(C:\Tools\varnel.exe)", PathSyntax{}, "."},
      {R"(C:\Tools\varnel.exe)", dos, R"(C:\Tools)"},
      {R"(C:\varnel.exe)", dos, R"(C:\)"},
      {"varnel.exe", dos, "."},
  };
  for (const auto& [program, syntax, dir] : cases) {
    EXPECT_EQ(ParseArguments({"--beside", program}, syntax).options.dir, dir) << program;
  }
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
    if (args.back() == "/gone") system.folder_problem = "it does not exist";
    EXPECT_EQ(RunTrace(system, args), kUsage) << args.front();
    EXPECT_EQ(system.error, message);
    EXPECT_TRUE(system.out.empty());
    EXPECT_TRUE(system.waits.empty());
  }
}

TEST(TraceUsageTest, HelpNamesEveryOption) {
  FakeSystem system;
  EXPECT_EQ(RunTrace(system, {"--help"}), kKept);
  ASSERT_EQ(system.out.size(), 1U);
  for (const char* option : {"--dir", "--beside", "--runs", "--clock", "--interval", "--help"}) {
    EXPECT_NE(system.out[0].find(option), std::string::npos) << option;
  }
  EXPECT_EQ(system.error, "");
}

TEST(TraceRunTest, WatchesTheCurrentDirectoryByDefault) {
  FakeSystem system;
  system.Put("./E5.$$$");
  system.stop_at = 10;
  EXPECT_EQ(RunTrace(system, {}), kBroken);  // a marker left before the trace began
  EXPECT_EQ(system.watched, ".");
  ASSERT_GE(system.out.size(), 2U);
  EXPECT_EQ(system.out[0].rfind("varnel-trace ", 0), 0U);
  EXPECT_NE(system.out[0].find(" watching . every 20 ms from 2026-12-12 20:47:10.000"),
            std::string::npos);
  EXPECT_EQ(system.out[1], "   0.000  E5.$$$  start      here when the trace began, 0 bytes\n");
}

TEST(TraceRunTest, ItsFirstLineComesOnceItHasLooked) {
  // A wrapper starts the sender once this line is out: a marker made then
  // must not pass for one left by an interrupted run.
  FakeSystem system;
  system.lines_before_refusal = 0;
  EXPECT_EQ(RunTrace(system, {"--dir", "/sms"}), kKept);
  EXPECT_EQ(system.looks, 6);
  EXPECT_TRUE(system.waits.empty());
}

TEST(TraceRunTest, IdleItWaitsForChangesDuringARunItLooksAtTheInterval) {
  for (const bool told : {true, false}) {
    FakeSystem system;
    system.tells_of_changes = told;
    system.changes.emplace(3000, [](FakeSystem& s) { s.Put("/sms/E5.$$$"); });
    system.changes.emplace(3100, [](FakeSystem& s) { s.Remove("/sms/E5.$$$"); });
    system.stop_at = 5000;
    RunTrace(system, {"--dir", "/sms", "--interval", "7"});
    const std::int64_t idle = told ? kIdleLookMs : 7;
    // Idle until the start marker, at the interval while it is there,
    // idle again once it is gone.
    EXPECT_EQ(system.waits.front(), idle);
    EXPECT_EQ(system.waits.back(), idle);
    int busy = 0;
    for (const std::int64_t wait : system.waits) busy += wait == 7 ? 1 : 0;
    EXPECT_EQ(busy, told ? 15 : 5000 / 7 + 1) << told;
  }
}

TEST(TraceRunTest, WithTheClockEachLineTellsTheLocalTimeToo) {
  FakeSystem system;
  system.changes.emplace(1500, [](FakeSystem& s) { s.Put("/sms/E5.$$$"); });
  system.stop_at = 2000;
  RunTrace(system, {"--dir", "/sms", "--clock"});
  ASSERT_GE(system.out.size(), 2U);
  EXPECT_EQ(system.out[1],
            "   1.500  2026-12-12 20:47:11.500  E5.$$$  start      appeared, 0 bytes\n");
}

TEST(TraceRunTest, EndsWhenStandardOutputRefuses) {
  FakeSystem system;
  system.lines_before_refusal = 2;
  for (int t = 1; t <= 50; ++t) {
    system.changes.emplace(t * 100, [t](FakeSystem& s) {
      if (t % 2 == 1) s.Put("/sms/E5.$$$");
      if (t % 2 == 0) s.Remove("/sms/E5.$$$");
    });
  }
  EXPECT_EQ(RunTrace(system, {"--dir", "/sms"}), kKept);
  EXPECT_EQ(system.out.size(), 2U);
  EXPECT_EQ(system.now, 200);  // no look after the refused line
}

}  // namespace
}  // namespace varnel::trace
