// The trace's rules, played against the in-memory system: each case is a
// sequence of changes of the marker folder, as a sending program and the
// monitor make them, and the verdict the trace must give.
#include "trace/tracer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "trace/fake_system.h"
#include "trace/run_trace.h"

namespace varnel::trace {
namespace {

std::string Marker(char index) { return std::string("/sms/E") + index + ".$$$"; }

// Schedules `script`: each step "TIME OP", where OP is +N (marker N
// appears, empty), +N:SIZE, ~N:SIZE (rewritten), dN (a directory), -N
// (removed), -* (every marker file removed, as the monitor's clean-up
// does), hN (held open without read sharing from now on), rN (readable
// again). Steps at time 0 are there when the trace begins.
void Schedule(FakeSystem& system, const std::vector<std::string>& script) {
  for (const std::string& step : script) {
    const std::size_t blank = step.find(' ');
    const std::int64_t time = std::stoll(step.substr(0, blank));
    const std::string op = step.substr(blank + 1);
    auto change = [op](FakeSystem& fake) {
      const std::string path = Marker(op[1]);
      const std::size_t colon = op.find(':');
      const std::uint64_t size = colon == std::string::npos ? 0 : std::stoull(op.substr(colon + 1));
      switch (op[0]) {
        case '+':
        case '~':
          fake.Put(path, size);
          break;
        case 'd':
          fake.PutDirectory(path);
          break;
        case 'h':
          fake.access[path] = Access::kHeld;
          break;
        case 'r':
          fake.access.erase(path);
          break;
        default:
          if (op[1] != '*') {
            fake.Remove(path);
            break;
          }
          for (char index = '1'; index <= '6'; ++index) {
            if (fake.Look(Marker(index)).file()) fake.Remove(Marker(index));
          }
      }
    };
    if (time == 0) {
      change(system);
    } else {
      system.changes.emplace(time, change);
    }
  }
}

struct Case {
  const char* name;
  std::vector<std::string> args;    // besides --dir /sms
  std::vector<std::string> script;  // see Schedule
  int status;
  std::vector<std::string> said;  // each in some line of the trace, in this order
  std::int64_t stop_at = 60000;   // when the trace is ended from outside, as by Ctrl+C
};

// Plays the case: the trace's exit status and its lines (the header left off).
std::pair<int, std::vector<std::string>> Play(FakeSystem& system, const Case& c) {
  Schedule(system, c.script);
  std::vector<std::string> args = {"--dir", "/sms"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const int status = RunTrace(system, args);
  std::vector<std::string> lines(system.out.begin() + (system.out.empty() ? 0 : 1),
                                 system.out.end());
  return {status, lines};
}

void Check(const Case& c, FakeSystem& system) {
  system.stop_at = c.stop_at;
  const auto [status, lines] = Play(system, c);
  std::string all;
  for (const std::string& line : lines) all += line;
  EXPECT_EQ(status, c.status) << all;
  std::size_t line = 0;
  for (const std::string& expected : c.said) {
    while (line < lines.size() && lines[line].find(expected) == std::string::npos) ++line;
    EXPECT_LT(line, lines.size()) << "not said (in this order): " << expected << "\n" << all;
  }
}

const std::vector<Case> kCases = {
    {"a run that keeps the protocol",
     {},
     {"100 +5", "2100 +3:112", "2300 +6", "3000 -*"},
     kKept,
     {"   0.100  E5.$$$  start      appeared, 0 bytes",
      "   2.100  E3.$$$  outcome 3  appeared, 112 bytes",
      "   2.300  E6.$$$  finish     appeared, 0 bytes", "   3.000  E3.$$$  outcome 3  removed",
      "   3.000  E6.$$$  finish     removed",
      "   3.000  run 1 ended after 2.900 s: at the finish, outcome 3,",
      "sending the message failed; E3.$$$ holds 112 bytes of text to echo",
      "   3.000  run 1: protocol kept"}},
    {"several outcome markers: the lowest wins",
     {},
     {"100 +5", "200 +4", "300 +3:7", "400 +2:1", "500 +6", "900 -*"},
     kKept,
     {"outcome 2, connecting to the SMTP server failed (E2.$$$ wins over E3.$$$ and E4.$$$); "
      "E2.$$$ holds 1 byte of text to echo",
      "protocol kept"}},
    {"an empty detail file",
     {},
     {"100 +5", "200 +2", "300 +6", "900 -*"},
     kKept,
     {"outcome 2, connecting to the SMTP server failed; E2.$$$ is empty: no text to echo"}},
    {"changes of one look are told in the protocol's order",
     {},
     {"100 +6", "100 +1", "100 +5", "900 -*"},
     kKept,
     {"E5.$$$  start      appeared", "E1.$$$  outcome 1  appeared", "E6.$$$  finish     appeared",
      "outcome 1, the dial-up connection failed", "protocol kept"}},
    {"an outcome marker after the finish marker",
     {},
     {"100 +5", "300 +6", "350 +1", "900 -*"},
     kBroken,
     {"E1.$$$  outcome 1  appeared", "run 1 ended after 0.800 s: at the finish, outcome 0, sent",
      "run 1: BREACH E1.$$$ appeared after the finish marker E6.$$$: varnel takes the outcome "
      "when it sees E6.$$$ (it looks once a second), so whether it reports this one is "
      "chance"}},
    {"a detail text still written after the finish marker",
     {},
     {"100 +5", "200 +3:10", "300 +6", "400 ~3:50", "900 -*"},
     kBroken,
     {"E3.$$$  outcome 3  grew to 50 bytes", "E3.$$$ holds 10 bytes of text to echo",
      "BREACH E3.$$$ changed after the finish marker E6.$$$ (10 bytes then, 50 bytes now)"}},
    {"a finish marker without a start marker",
     {},
     {"100 +1", "200 +6", "20000 -*"},
     kBroken,
     {"run 1 ended after 19.900 s: at the finish, outcome 1",
      "BREACH E6.$$$ appeared without the start marker E5.$$$"}},
    {"markers left by an interrupted run",
     {},
     {"0 +1", "0 +6", "500 -*"},
     kBroken,
     {"   0.000  E1.$$$  outcome 1  here when the trace began, 0 bytes",
      "   0.000  E6.$$$  finish     here when the trace began, 0 bytes",
      "BREACH E1.$$$ was here when the trace began, left by an interrupted run?",
      "The next run of varnel takes it as its own", "BREACH E6.$$$ was here when the trace began",
      "BREACH E6.$$$ appeared without the start marker E5.$$$"}},
    {"the next sender's start marker on the markers of a run not cleaned up",
     {},
     {"100 +5", "200 +2:9", "300 +6", "5000 ~5:0", "5100 -*"},
     kBroken,
     {"E5.$$$  start      changed, 0 bytes", "outcome 2",
      "BREACH E5.$$$ appeared again after the finish marker E6.$$$, before varnel's clean-up"}},
    {"a start marker that is a directory",
     {},
     {"100 d5", "300 +6", "20000 -*"},
     kBroken,
     {"E5.$$$  start      appeared as a directory",
      "BREACH E6.$$$ appeared without the start marker",
      "BREACH E5.$$$ is a directory: varnel never takes it for the start marker, and never "
      "deletes it"}},
    {"a directory outside any run",
     {"--runs", "1"},
     {"100 d2", "200 -2", "300 +5", "400 +6", "900 -*"},
     kBroken,
     {"E2.$$$  outcome 2  appeared as a directory", "E2.$$$  outcome 2  directory removed",
      "run 1: protocol kept"}},
    {"a detail file held without read sharing after the finish marker",
     {},
     {"100 +5", "200 +3:20", "200 h3", "300 +6", "800 r3", "900 -*"},
     kBroken,
     {"E6.$$$  finish     appeared", "E3.$$$  outcome 3  held open without read sharing",
      "E3.$$$  outcome 3  can be opened again",
      "outcome 3, sending the message failed; E3.$$$ cannot be opened: no text to echo",
      "BREACH E3.$$$ was held open without read sharing after the finish marker E6.$$$"}},
    {"held only before the finish marker: the monitor never meets it",
     {},
     {"100 +5", "200 +3:20", "200 h3", "250 r3", "300 +6", "900 -*"},
     kKept,
     {"E3.$$$ holds 20 bytes of text to echo", "protocol kept"}},
    {"ended from outside in the middle of a run",
     {"--runs", "3"},
     {"100 +5", "200 +4"},
     kKept,
     {"run 1 still going when the trace stopped, 0.400 s after it began: no finish marker, "
      "so no outcome",
      "run 1: protocol kept so far"},
     500},
    {"--runs 2 ends after the second run",
     {"--runs", "2"},
     {"100 +5", "200 +6", "300 -*", "400 +5", "500 +6", "600 -*", "700 +1"},
     kKept,
     {"run 1: protocol kept", "run 2 ended after 0.200 s: at the finish, outcome 0, sent",
      "run 2: protocol kept"}},
    // With --runs 1 the trace follows a monitor started with it.
    {"with the monitor: a run that keeps the protocol ends a second after the clean-up",
     {"--runs", "1"},
     {"1000 +5", "3000 +6", "3500 -*"},
     kKept,
     {"   4.500  run 1 ended after 2.500 s: at the finish, outcome 0, sent",
      "run 1: protocol kept"}},
    {"with the monitor: a start marker after its start wait",
     {"--runs", "1"},
     {"25000 +5", "26000 +6"},
     kBroken,
     {"  25.000  E5.$$$  start      appeared",
      "  30.000  run 1 left markers behind, 5.000 s after it began: at the finish, outcome 0, "
      "sent",
      "BREACH E5.$$$ appeared 25.000 s after the trace began, after varnel's 20-second start "
      "wait: a varnel started with the trace has reported 10"}},
    {"with the monitor: no marker at all",
     {"--runs", "1"},
     {},
     kBroken,
     {"  30.000  run 1: no marker appeared within varnel's 20-second start wait",
      "  30.000  run 1: BREACH E5.$$$ did not appear within varnel's 20-second start wait: "
      "varnel reports 10"}},
    {"with the monitor: its time-out cleans up a finish marker without a start",
     {"--runs", "1"},
     {"2000 +1", "2500 +6", "20000 -*"},
     kBroken,
     {"  21.000  run 1 ended after 18.000 s: at the finish, outcome 1",
      "BREACH E6.$$$ appeared without the start marker E5.$$$",
      "BREACH E5.$$$ did not appear within varnel's 20-second start wait"}},
    {"with the monitor: an outcome marker made after the clean-up",
     {"--runs", "1"},
     {"100 +5", "500 +6", "1000 -*", "1300 +1"},
     kBroken,
     {"   1.300  E1.$$$  outcome 1  appeared",
      "  10.500  run 1 left markers behind, 10.400 s after it began: at the finish, outcome 0, "
      "sent",
      "BREACH E1.$$$ appeared after varnel's clean-up: it stays, and the next run of varnel "
      "takes it as its own"}},
    {"with the monitor: a marker it could not delete",
     {"--runs", "1"},
     {"100 +5", "200 +3:5", "300 +6", "1000 -5", "1000 -6"},
     kBroken,
     {"  10.300  run 1 left markers behind",
      "BREACH E3.$$$ was still here 10.000 s after the finish marker E6.$$$"}},
};

class TracerTest : public testing::TestWithParam<Case> {};

TEST_P(TracerTest, GivesItsVerdict) {
  FakeSystem system;
  Check(GetParam(), system);
}

TEST_P(TracerTest, GivesTheSameVerdictWhenOnlyTheIntervalShowsChanges) {
  FakeSystem system;
  system.tells_of_changes = false;
  Check(GetParam(), system);
}

INSTANTIATE_TEST_SUITE_P(Cases, TracerTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           std::string name;
                           for (const char* c = param_info.param.name; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(TracerOutcomeTest, EachOutcomeOfARunThatKeepsTheProtocol) {
  const char* words[] = {"sent", "the dial-up connection failed",
                         "connecting to the SMTP server failed", "sending the message failed",
                         "a name was not found"};
  for (int outcome = 0; outcome <= 4; ++outcome) {
    FakeSystem system;
    std::vector<std::string> script = {"100 +5", "300 +6", "900 -*"};
    if (outcome != 0) script.push_back("200 +" + std::to_string(outcome) + ":4");
    Check(Case{"outcome",
               {"--runs", "1"},
               script,
               kKept,
               {"at the finish, outcome " + std::to_string(outcome) + ", " + words[outcome],
                "protocol kept"}},
          system);
  }
}

TEST(TracerOrderTest, ChangesFiftyMillisecondsApartAreToldInTheirOrder) {
  // Looked at only at the default interval (no notification; looks at
  // 100 ms and every 20 ms after), an outcome marker 50 ms after the finish
  // marker is seen after it. 10 ms after, both fall between two looks, and
  // the trace cannot tell their order.
  for (const int gap : {50, 10}) {
    FakeSystem system;
    system.tells_of_changes = false;
    Check(Case{"order",
               {"--runs", "1"},
               {"100 +5", "1005 +6", std::to_string(1005 + gap) + " +1", "2000 -*"},
               gap >= 50 ? kBroken : kKept,
               {gap >= 50 ? "BREACH E1.$$$ appeared after the finish marker" : "protocol kept"}},
          system);
  }
}

TEST(TracerOrderTest, ALookSeesNoMarkerOlderThanOneMadeAfterIt) {
  // The sender finishes the text of E2.$$$ and makes the finish marker
  // while the trace is in the middle of a look, right after it has looked
  // at E2.$$$: the finish marker must not be seen in that look beside the
  // text as it was before, which would pass for a text changed after it.
  FakeSystem system;
  Schedule(system, {"0 +5", "0 +2", "2000 -*"});
  system.after_look = [moved = false](FakeSystem& fake, const std::string& path) mutable {
    if (moved || fake.now < 100 || path != "/sms/E2.$$$") return;
    moved = true;
    fake.Put("/sms/E2.$$$", 8);
    fake.Put("/sms/E6.$$$");
  };
  EXPECT_EQ(RunTrace(system, {"--dir", "/sms", "--runs", "1"}), kBroken);  // the stale two
  std::string all;
  for (const std::string& line : system.out) all += line;
  EXPECT_EQ(all.find("changed after the finish marker"), std::string::npos) << all;
  EXPECT_NE(all.find("E2.$$$ holds 8 bytes of text to echo"), std::string::npos) << all;
}

TEST(TracerAccessTest, ADetailFileIsOpenedOnlyAfterTheFinishMarkerAndOnlyWhenItChanged) {
  FakeSystem system;
  system.stop_at = 60000;
  Schedule(system, {"100 +5", "200 +3:5", "300 +2:5", "400 +6", "500 ~3:9", "2000 -*"});
  EXPECT_EQ(RunTrace(system, {"--dir", "/sms", "--runs", "1", "--interval", "5"}), kBroken);
  EXPECT_EQ(system.tried,
            (std::vector<std::string>{"400 /sms/E2.$$$", "400 /sms/E3.$$$", "500 /sms/E3.$$$"}));
}

TEST(TracerTimelineTest, AMarkerMadeAfterTheCleanUpIsOneBreachNotTwo) {
  FakeSystem system;
  Schedule(system, {"100 +5", "500 +6", "1000 -*", "1300 +1"});
  EXPECT_EQ(RunTrace(system, {"--dir", "/sms", "--runs", "1"}), kBroken);
  int found = 0;
  for (const std::string& line : system.out) found += line.find("BREACH") != std::string::npos;
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace varnel::trace
