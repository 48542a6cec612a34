#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markers/markers.h"

namespace varnel::sim {
namespace {

Options Parse(const std::vector<std::string>& args) {
  const Parsed parsed = ParseArguments(args, PathSyntax{});
  EXPECT_EQ(parsed.error, "");
  return parsed.options;
}

// The plan as text: "wait 1.5", "E5.$$$", "E3.$$$:<text>", "dir E5.$$$",
// "begin E3.$$$:<text>" (kept open; "begin!" without read sharing),
// "end E3.$$$:<text>", "input" (a line on standard input).
std::vector<std::string> Steps(const Options& options,
                               const std::optional<std::string>& detail = std::nullopt) {
  std::vector<std::string> steps;
  for (const Step& step : Plan(options, detail)) {
    const std::string text =
        MarkerName(step.marker) + (step.content.empty() ? "" : ":" + step.content);
    switch (step.kind) {
      case Step::Kind::kWait:
        steps.push_back("wait " + SecondsText(step.seconds));
        break;
      case Step::Kind::kCreate:
        steps.push_back(text);
        break;
      case Step::Kind::kCreateDirectory:
        steps.push_back("dir " + text);
        break;
      case Step::Kind::kBeginText:
        steps.push_back((step.share_read ? "begin " : "begin! ") + text);
        break;
      case Step::Kind::kEndText:
        steps.push_back("end " + text);
        break;
      case Step::Kind::kWaitInput:
        steps.push_back("input");
        break;
    }
  }
  return steps;
}

TEST(SimPlanTest, WithoutOptionsItStartsAtOnceHereAndSucceedsTwoSecondsLater) {
  const Options options = Parse({});
  EXPECT_EQ(options.dir, ".");
  EXPECT_EQ(Steps(options), (std::vector<std::string>{"E5.$$$", "wait 2", "E6.$$$"}));
}

TEST(SimArgumentsTest, EveryOptionInBothSpellings) {
  const Options options = Parse({"-d",
                                 "/m",
                                 "--start-delay=1.5",
                                 "--send-time",
                                 "0",
                                 "-o",
                                 "2,3",
                                 "--detail",
                                 "a",
                                 "--detail=b",
                                 "--stale",
                                 "1,6",
                                 "--no-finish",
                                 "-vn",
                                 "--late-outcome",
                                 "0.5",
                                 "--late-text=1",
                                 "--as-directory",
                                 "4,5",
                                 "--skip-start",
                                 "--wait-input"});
  EXPECT_EQ(options.dir, "/m");
  EXPECT_EQ(options.start_delay, 1.5);
  EXPECT_EQ(options.send_time, 0);
  EXPECT_EQ(options.outcomes, (std::vector<int>{2, 3}));
  EXPECT_EQ(options.detail_lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(options.stale, (std::vector<int>{1, 6}));
  EXPECT_FALSE(options.finish);
  EXPECT_TRUE(options.verbose);
  EXPECT_TRUE(options.dry_run);
  EXPECT_EQ(options.late_outcome, 0.5);
  EXPECT_EQ(options.late_text, 1);
  EXPECT_EQ(options.hold_text, -1);
  EXPECT_EQ(options.directories, (std::vector<int>{4, 5}));
  EXPECT_TRUE(options.skip_start);
  EXPECT_TRUE(options.wait_input);
}

TEST(SimArgumentsTest, BesideAProgramMeansItsDirectory) {
  PathSyntax dos;
  dos.style = PathSyntax::Style::kDos;
  EXPECT_EQ(Parse({"--beside", "/opt/varnel/varnel"}).dir, "/opt/varnel");
  EXPECT_EQ(Parse({"--beside", "/varnel"}).dir, "/");
  EXPECT_EQ(Parse({"--beside=varnel"}).dir, ".");
  EXPECT_EQ(ParseArguments({"--beside", "C:\\Tools\\varnel.exe"}, dos).options.dir, "C:\\Tools");
  EXPECT_EQ(ParseArguments({"--beside", "varnel.exe"}, dos).options.dir, ".");
}

TEST(SimArgumentsTest, OutcomeZeroMeansSuccess) {
  EXPECT_TRUE(Parse({"--outcome", "0"}).outcomes.empty());
}

TEST(SimArgumentsTest, BadArgumentsAreRefusedWithAMessage) {
  const std::vector<std::vector<std::string>> bad = {
      {"--outcome", "5"},
      {"--outcome", "2,,3"},
      {"--outcome"},
      {"-o", "12"},
      {"--stale", "7"},
      {"--stale", "x"},
      {"--start-delay", "-1"},
      {"--send-time", "2s"},
      {"--send-time", "1e9"},
      {"--dir"},
      {"--dir="},
      {"--frobnicate"},
      {"extra"},
      {"--no-start=yes"},
      {"--detail", "a", "--detail-file", "f"},
      {"--start-delay", "0x10"},
      {"--send-time", "nan"},
      {"--stale", "1,"},
      {"--as-directory", "7"},
      {"--late-text", "1"},
      {"-o", "1,4", "--hold-text", "1"},
      {"-o", "3", "--late-text", "1", "--hold-text", "1"},
      {"--late-outcome", "1"},
      {"--wait-input=yes"},
  };
  for (const auto& args : bad) {
    const Parsed parsed = ParseArguments(args, PathSyntax{});
    EXPECT_NE(parsed.error, "") << args[0];
  }
  EXPECT_NE(ParseArguments({"--frobnicate"}, PathSyntax{}).error.find("--frobnicate"),
            std::string::npos);
  EXPECT_EQ(ParseArguments({"--late-text", "1"}, PathSyntax{}).error,
            "--late-text needs a detail marker: -o 2 or -o 3");
}

TEST(SimPlanTest, TheOutcomeMarkerWithItsTextComesBeforeTheFinishMarker) {
  EXPECT_EQ(Steps(Parse({"--start-delay", "3", "--send-time", "1", "-o", "3"}), "why\r\n"),
            (std::vector<std::string>{"wait 3", "E5.$$$", "wait 1", "E3.$$$:why\r\n", "E6.$$$"}));
}

TEST(SimPlanTest, SuccessIsStartThenFinish) {
  EXPECT_EQ(Steps(Parse({"--send-time", "0"})), (std::vector<std::string>{"E5.$$$", "E6.$$$"}));
}

TEST(SimPlanTest, DetailFilesGetTheSampleWhenNoTextIsGiven) {
  const std::vector<Step> steps = Plan(Parse({"-o", "1,2,3,4", "--send-time", "0"}), std::nullopt);
  ASSERT_EQ(steps.size(), 6U);
  EXPECT_EQ(steps[1].content, "");
  EXPECT_EQ(steps[2].content, SampleDetail(2));
  EXPECT_EQ(steps[3].content, SampleDetail(3));
  EXPECT_EQ(steps[4].content, "");
  EXPECT_EQ(steps[5].marker, 6);
}

TEST(SimPlanTest, Rehearsals) {
  // Never start: only the stale markers, made at once.
  EXPECT_EQ(Steps(Parse({"--no-start", "--stale", "1,6", "--start-delay", "5"})),
            (std::vector<std::string>{"E1.$$$", "E6.$$$"}));
  // Never finish: start and outcome, no finish.
  EXPECT_EQ(Steps(Parse({"--no-finish", "-o", "4", "--send-time", "0"})),
            (std::vector<std::string>{"E5.$$$", "E4.$$$"}));
  // Started by a line on standard input: the stale markers at once, every
  // time from the line on.
  EXPECT_EQ(
      Steps(Parse({"--wait-input", "--stale", "1", "--start-delay", "3", "--send-time", "0"})),
      (std::vector<std::string>{"E1.$$$", "input", "wait 3", "E5.$$$", "E6.$$$"}));
  // Several outcome markers at once, in the order given, all before the finish.
  EXPECT_EQ(Steps(Parse({"-o", "4,2", "--send-time", "0"}), "t"),
            (std::vector<std::string>{"E5.$$$", "E4.$$$", "E2.$$$:t", "E6.$$$"}));
}

TEST(SimPlanTest, TheProtocolBrokenOnPurpose) {
  const std::string text = "first\r\nsecond\r\n";
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"--skip-start", "-o", "1"}, {"wait 2", "E1.$$$", "E6.$$$"}},
      {{"-o", "1,3", "--late-outcome", "0.3"},
       {"E5.$$$", "wait 2", "E6.$$$", "wait 0.3", "E1.$$$", "E3.$$$:" + text}},
      // The first line before the finish, the rest after it, in a file kept open.
      {{"-o", "3", "--late-text", "0.5"},
       {"E5.$$$", "wait 2", "begin E3.$$$:first\r\n", "E6.$$$", "wait 0.5",
        "end E3.$$$:second\r\n"}},
      {{"-o", "2", "--hold-text", "4"},
       {"E5.$$$", "wait 2", "begin! E2.$$$:" + text, "E6.$$$", "wait 4", "end E2.$$$"}},
      {{"--as-directory", "5,1", "--stale", "1", "--send-time", "0"},
       {"dir E1.$$$", "dir E5.$$$", "E6.$$$"}},
  };
  for (const auto& [args, steps] : cases) {
    EXPECT_EQ(Steps(Parse(args), text), steps) << args[0];
  }
  // A text of one line is cut in the middle.
  EXPECT_EQ(Steps(Parse({"-o", "3", "--late-text", "1", "--send-time", "0"}), "abcd\n"),
            (std::vector<std::string>{"E5.$$$", "begin E3.$$$:ab", "E6.$$$", "wait 1",
                                      "end E3.$$$:cd\n"}));
}

}  // namespace
}  // namespace varnel::sim
