// varnel-send's run against the in-memory system: each case a scenario,
// what varnel-send must end with, and what it must and must not say.
#include "send/run_send.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "send/fake_system.h"
#include "send/holder.h"
#include "send/send_log.h"

namespace varnel::send {
namespace {

// One second in Moment units, the same 1000000 as kSecond in run_send.cc. Every time in the fake
// system's schedule below is written in these units.
constexpr Moment kS = 1000000;
// The fake varnel lives here, so this is the marker folder and the lock's folder. Each path a case
// expects to be left is given relative to it.
const std::string kDir = "/opt/sms";
const std::string kLock = kDir + "/varnel-send.lock";

// Marker(5) is "/opt/sms/E5.$$$", the same names the expected messages quote.
std::string Marker(int index) { return kDir + "/E" + std::to_string(index) + ".$$$"; }

// A send that keeps the protocol: varnel and the sender ready, the sender
// making its markers at 1 s and 3 s and ending with them, varnel ending
// with 0 a second later, having removed them.
void Ready(FakeSystem& system) {
  // The two programs this setup lets run: varnel by its full path, the sender by the name kSend
  // gives it. Erasing an entry makes that program not found, as the "varnel not found" case does.
  system.programs = {{"/opt/sms/varnel", "/opt/sms/varnel"}, {"sender", "/usr/bin/sender"}};
  // Changes are keyed by the fake clock: E5 appears at 1 s, E6 at 3 s, and both go at 4 s, as
  // varnel's clean-up would remove them.
  system.changes.emplace(1 * kS, [](FakeSystem& s) { s.Put(Marker(5)); });
  system.changes.emplace(3 * kS, [](FakeSystem& s) { s.Put(Marker(6)); });
  system.changes.emplace(4 * kS, [](FakeSystem& s) {
    s.Remove(Marker(5));
    s.Remove(Marker(6));
  });
  // The sender ends at 3 s, before varnel at 4 s. WaitForSender then finds it gone at once, so no
  // waiting line is said.
  system.sender.ends_at = 3 * kS;
  system.varnel.ends_at = 4 * kS;
}

// The lock text of another send, begun at 02:59:00 on this machine.
std::string OtherSend() {
  // The expected messages name no machine, so "sms-host" must be the fake system's own machine
  // name. Otherwise SendOf and Describe would add it. The ids 31273, 31279 and 31280 are the ones
  // those messages quote.
  Holder other{Process{31273, "a"}, "sms-host", "2026-12-14 02:59:00", Process{31279, "b"},
               Process{31280, "c"}};
  return Encode(other);
}

struct Case {
  std::string name;
  std::function<void(FakeSystem&)> setup;
  std::vector<std::string> args;
  // The exit status RunSend must return, and whether it must end as a stop would have ended it.
  int status;
  bool stopped;
  std::vector<std::string> said;      // in what it says
  std::vector<std::string> not_said;  // nowhere in it
  // Compared as a whole with every file under kDir, in the order system.files yields them, so a
  // case must list each file left there, not only some.
  std::vector<std::string> left;      // files there at the end, of kDir
  // Each event must be found at or after the one listed before it.
  std::vector<std::string> events;    // in this order among the events
};

// A case is named by its name in a failure, not by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Everything after -- is the sender's command, so "-o 0" are the sender's arguments, not
// varnel-send's options.
const std::vector<std::string> kSend = {"--", "sender", "-o", "0"};

// Each case builds on Ready and changes only what its scenario needs.
std::vector<Case> Cases() {
  return {
      {"a send that keeps the protocol",
       Ready,
       kSend,
       0,
       false,
       {},
       {"Removed", "Not started"},
       {},
       {"lock taken", "varnel started", "sender started", "lock released"}},
      {"varnel not found",
       [](FakeSystem& s) {
         Ready(s);
         // With varnel unknown, Prepare refuses with 97 before the lock is taken.
         s.programs.erase("/opt/sms/varnel");
       },
       kSend,
       kCannotRun,
       false,
       {"Not started: varnel /opt/sms/varnel cannot run (not found), so nothing would watch the "
        "send.\n"},
       {},
       {},
       {}},
      {"a sender whose interpreter is missing",
       [](FakeSystem& s) {
         Ready(s);
         // varnel passes its check and the sender fails its own, so the refusal quotes the
         // sender's reason verbatim.
         s.cannot_run["sender"] = "its interpreter '/bin/nope' cannot be found";
       },
       kSend,
       kCannotRun,
       false,
       {"Not started: the sender sender cannot run (its interpreter '/bin/nope' cannot be "
        "found).\n"},
       {},
       {},
       {}},
      {"a trace's file that cannot be written",
       [](FakeSystem& s) {
         Ready(s);
         // The trace's file is checked in Prepare, before the lock, so this refusal leaves nothing
         // behind.
         s.unwritable.insert("/var/log/t");
       },
       {"--trace", "/var/log/t", "--", "sender"},
       kCannotRun,
       false,
       {"Not started: the trace's file /var/log/t cannot be written: permission denied.\n"},
       {},
       {},
       {}},
      {"a lock that cannot be made",
       [](FakeSystem& s) {
         Ready(s);
         // TakeLock reports kFailed, which is 97, not 98: the lock could not be made at all.
         s.lock_fails = true;
       },
       kSend,
       kCannotRun,
       false,
       {"Not started: cannot make the lock /opt/sms/varnel-send.lock: permission denied.\n"},
       {},
       {},
       {}},
      {"the lock held by a send whose sender still runs",
       [](FakeSystem& s) {
         Ready(s);
         // Another process holds the lock, and only the old sender 31280 still runs. Describe
         // therefore says both varnel-send and its varnel have ended. The lock file stays, and
         // nothing is started.
         s.lock_held = true;
         s.files[kLock].text = OtherSend();
         s.running = {31280};
       },
       kSend,
       kUnderWay,
       false,
       {"Not started: a send is under way in /opt/sms (varnel-send.lock there is held by the send "
        "begun at 2026-12-14 02:59:00 by varnel-send (process 31273), which has ended, and so has "
        "its varnel (process 31279); its sender (process 31280) still runs); run this again once "
        "it has ended.\n"},
       {"varnel started"},
       {"varnel-send.lock"},
       {}},
      {"the lock held by a send that has not named itself yet",
       [](FakeSystem& s) {
         Ready(s);
         // A held lock with no text cannot be decoded, so the refusal falls back to naming an
         // unnamed send.
         s.lock_held = true;
       },
       kSend,
       kUnderWay,
       false,
       {"held by a send that has not yet written its name in it"},
       {},
       {},
       {}},
      {"the lock left by a send that has ended",
       [](FakeSystem& s) {
         Ready(s);
         // The file has text but nobody holds it, so the lock is taken. Because it decodes, the
         // "Took over" line names the send that left it.
         s.files[kLock].text = OtherSend();
       },
       kSend,
       0,
       false,
       {"Took over the lock in /opt/sms, left by the send begun at 2026-12-14 02:59:00 by "
        "varnel-send (process 31273), which has ended.\n"},
       {},
       {},
       {}},
      {"markers of an interrupted run, the folder's clock ahead of ours",
       [](FakeSystem& s) {
         Ready(s);
         // The folder's clock runs 10 minutes ahead. Markers aged 120 s and 60 s both count as
         // old, because the test is age < kYoungMs, so both are removed.
         s.folder_ahead_ms = 600000;
         s.Put(Marker(1), 120000);
         s.Put(Marker(6), 60000);
       },
       kSend,
       0,
       false,
       {"Removed E1.$$$ E6.$$$, left in /opt/sms by an interrupted run.\n"},
       {},
       {},
       {}},
      {"a young marker, the folder's clock ahead of ours",
       [](FakeSystem& s) {
         Ready(s);
         s.folder_ahead_ms = 600000;
         // A marker aged 10 s is young: youngest is 10000 ms, and 10000 / 1000 gives "made 10 s
         // ago". The 10-minute skew changes nothing, because the age is taken on the folder's
         // clock at both ends.
         s.Put(Marker(5), 10000);
       },
       kSend,
       kUnderWay,
       false,
       {"Not started: E5.$$$ in /opt/sms made 10 s ago, by a sending under way"},
       {"varnel started"},
       {"E5.$$$"},
       {}},
      {"a young marker, the folder's clock behind ours",
       [](FakeSystem& s) {
         Ready(s);
         // E3 at 30 s is young and E1 at 90 s is old. The young one refuses the run before any
         // removal, so both stay and "Removed" is never said.
         s.folder_ahead_ms = -600000;
         s.Put(Marker(3), 30000);
         s.Put(Marker(1), 90000);
       },
       kSend,
       kUnderWay,
       false,
       {"Not started: E3.$$$ in /opt/sms made 30 s ago"},
       {"Removed"},
       {"E1.$$$", "E3.$$$"},
       {}},
      {"a directory of a marker's name is no marker",
       [](FakeSystem& s) {
         Ready(s);
         // Markers counts only files, so a directory named E4.$$$ is neither removed nor named,
         // and it is still there at the end.
         s.files[Marker(4)].kind = trace::Entry::Kind::kDirectory;
       },
       kSend,
       0,
       false,
       {},
       {"E4"},
       {"E4.$$$"},
       {}},
      {"a sender that outlives varnel is ended past the sender wait",
       [](FakeSystem& s) {
         Ready(s);
         // An ends_at of -1 leaves the sender running until it is ended. With a 5 s wait, the
         // waiting line comes 1 s after varnel's end (kTellWaiting) and the end comes at 5 s.
         s.sender.ends_at = -1;
       },
       {"--sender-wait", "5", "--", "sender"},
       0,
       false,
       {"The sender is still running: waiting up to 5 s for it to end.\n",
        "The sender still ran 5 s after varnel ended: ended it (process 200) and all it "
        "started.\n"},
       {},
       {},
       {"varnel started", "sender asked to end", "lock released"}},
      {"a sender that ignores a request to end is ended at once",
       [](FakeSystem& s) {
         Ready(s);
         s.sender.ends_at = -1;
         // With a wait of 0, the sender is asked to end as soon as varnel ends. It ignores the
         // request, so after kGrace it is ended at once.
         s.sender.ignores_requests = true;
       },
       {"--sender-wait", "0", "--", "sender"},
       0,
       false,
       {"ended it (process 200)"},
       {},
       {},
       {"sender asked to end", "sender ended at once", "lock released"}},
      {"a sender that cannot be ended keeps the lock",
       [](FakeSystem& s) {
         Ready(s);
         s.sender.ends_at = -1;
         // Neither request ends it, so could_not_end_ keeps the lock: the lock file stays and no
         // "lock released" event occurs.
         s.sender.immortal = true;
       },
       {"--sender-wait", "0", "--", "sender"},
       0,
       false,
       {"The sender (process 200) could not be ended: the lock in /opt/sms keeps the next send "
        "out until it has ended.\n"},
       {"lock released"},
       {"varnel-send.lock"},
       {}},
      {"Ctrl+C ends varnel and the sender",
       [](FakeSystem& s) {
         Ready(s);
         s.sender.ends_at = -1;
         s.varnel.ends_at = -1;
         // A stop at 2 s, after E5 is made, is passed to varnel and leaves the sender no wait. The
         // status becomes kStopped, and the "exiting with 99" line must not appear even though
         // varnel's status is no outcome of its own.
         s.stops = {2 * kS};
       },
       kSend,
       kStopped,
       true,
       {"Interrupted: ended the sender (process 200) and all it started.\n",
        "Removed E5.$$$, which this run's sender made and varnel did not remove: left there, the "
        "next run of varnel would have taken it as its own.\n"},
       {"exiting with 99"},
       {},
       {"stop", "varnel stopped", "sender asked to end", "lock released"}},
      {"a second Ctrl+C ends both at once",
       [](FakeSystem& s) {
         Ready(s);
         s.sender.ends_at = -1;
         s.sender.ignores_requests = true;
         s.varnel.ends_at = -1;
         // The second stop comes 1 ms after the first. The sender ignores the first request, and
         // the order of events shows the second stop arriving before the sender is ended at once.
         s.stops = {2 * kS, 2 * kS + 1000};
       },
       kSend,
       kStopped,
       true,
       {},
       {},
       {},
       {"varnel stopped", "sender asked to end", "stop", "sender ended at once", "lock released"}},
      {"a sender that starts after varnel gave up",
       [](FakeSystem& s) {
         Ready(s);
         // Ready's markers are cleared, so nothing appears before varnel gives up at 20 s with 10.
         // E5 then appears at 22 s, inside the 60 s sender wait. RemoveLeft removes it, and
         // Finish, finding it among the markers left, says the sender started late.
         s.changes.clear();
         s.varnel.ends_at = 20 * kS;
         s.varnel.status = 10;
         s.changes.emplace(22 * kS, [](FakeSystem& f) { f.Put(Marker(5)); });
         s.sender.ends_at = 23 * kS;
       },
       kSend,
       10,
       false,
       {"Removed E5.$$$, which this run's sender made",
        "The sender started late: it made E5.$$$ after varnel had given up waiting for it. It "
        "may have sent the message: a send now may send it twice.\n"},
       {},
       {},
       {}},
      {"a sender that never starts is not late",
       [](FakeSystem& s) {
         // The sender ends at 1 s, long before varnel's 20 s end. Nothing ran on and nothing was
         // left, so status 10 stands without a "late" line.
         Ready(s);
         s.changes.clear();
         s.varnel.ends_at = 20 * kS;
         s.varnel.status = 10;
         s.sender.ends_at = 1 * kS;
       },
       kSend,
       10,
       false,
       {},
       {"late", "Removed"},
       {},
       {}},
      {"varnel ended otherwise",
       [](FakeSystem& s) {
         Ready(s);
         // 137 is no outcome of varnel's, so the send exits with kOtherwise and quotes the status.
         s.varnel.status = 137;
       },
       kSend,
       kOtherwise,
       false,
       {"(status 137): exiting with 99.\n"},
       {},
       {},
       {}},
  };
}

class SendCaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(SendCaseTest, EndsAndSaysAsPromised) {
  const Case& c = GetParam();
  FakeSystem system;
  c.setup(system);
  const Ending ending = RunSend(system, c.args);
  // On failure, everything varnel-send said is printed beside the mismatch.
  EXPECT_EQ(ending.status, c.status) << system.said;
  EXPECT_EQ(ending.stopped, c.stopped) << system.said;
  for (const std::string& text : c.said)
    EXPECT_NE(system.said.find(text), std::string::npos) << text << "\nin:\n" << system.said;
  // Each event is joined with a newline. Searching for ": name\n" then matches only a whole event
  // name at a line's end.
  std::string events;
  for (const std::string& event : system.events) events += event + "\n";
  // not_said is checked in the events too, so "varnel started" there also proves that varnel was
  // never started.
  for (const std::string& text : c.not_said) {
    EXPECT_EQ(system.said.find(text), std::string::npos) << text << "\nin:\n" << system.said;
    EXPECT_EQ(events.find(text), std::string::npos) << text << "\nin:\n" << events;
  }
  std::vector<std::string> left;
  for (const auto& [path, file] : system.files) {
    // rfind(prefix, 0) == 0 is a prefix test. It keeps the files under kDir by their name there,
    // e.g. "varnel-send.lock".
    if (path.rfind(kDir + "/", 0) == 0) left.push_back(path.substr(kDir.size() + 1));
  }
  EXPECT_EQ(left, c.left);
  std::size_t at = 0;
  for (const std::string& event : c.events) {
    // The search starts where the previous event was found, so the listed events must occur in
    // that order.
    const std::size_t found = events.find(": " + event + "\n", at);
    EXPECT_NE(found, std::string::npos) << event << " in order in:\n" << events;
    if (found != std::string::npos) at = found;
  }
  // Nothing started means no lock left behind, and a lock taken is let go
  // unless a sender that could not be ended holds it.
  if (system.lock_taken && system.said.find("could not be ended") == std::string::npos) {
    EXPECT_TRUE(system.lock_released);
  }
}

// The generated test names must be letters, digits and underscores. Every other character of a
// case's name becomes '_', so "Ctrl+C ends varnel and the sender" becomes
// "Ctrl_C_ends_varnel_and_the_sender".
INSTANTIATE_TEST_SUITE_P(Cases, SendCaseTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name;
                           for (const char c : param.param.name) {
                             // The cast to unsigned char keeps std::isalnum defined for bytes
                             // above 127.
                             name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           }
                           return name;
                         });

TEST(SendTraceTest, TheTraceWatchesTheSendAndItsVerdictIsLogged) {
  FakeSystem system;
  Ready(system);
  const Ending ending =
      RunSend(system, {"--trace", "/var/log/trace", "--log", "/var/log/sends", "--", "sender"});
  EXPECT_EQ(ending.status, 0) << system.said;
  EXPECT_NE(system.trace_lines.find("started /opt/sms/varnel"), std::string::npos)
      << system.trace_lines;
  EXPECT_NE(system.trace_lines.find("run 1: protocol kept"), std::string::npos)
      << system.trace_lines;
  // The fake local time at the start, then varnel's 4 s run written as "4.0 s", status 0 with its
  // meaning, and the trace's verdict.
  EXPECT_EQ(system.files["/var/log/sends"].text,
            "2026-12-14 03:00:00 | 4.0 s | 0 sent | trace kept\n");
}

TEST(SendTraceTest, AMarkerMadeAfterVarnelIsJudgedBeforeItIsRemoved) {
  FakeSystem system;
  Ready(system);
  // E1 appears at 4.5 s: after varnel's end at 4 s, but before the sender's end at 5 s. The trace
  // still watches then and reports a breach, and only after that does RemoveLeft delete the
  // marker.
  system.sender.ends_at = 5 * kS;
  system.changes.emplace(4500000, [](FakeSystem& s) { s.Put(Marker(1)); });
  const Ending ending = RunSend(system, {"--trace", "/var/log/trace", "--", "sender"});
  EXPECT_EQ(ending.status, 0);
  EXPECT_NE(system.trace_lines.find("BREACH E1.$$$"), std::string::npos) << system.trace_lines;
  EXPECT_NE(system.said.find("Removed E1.$$$, which this run's sender made"), std::string::npos);
  EXPECT_NE(system.said.find("The sender broke the protocol: see /var/log/trace.\n"),
            std::string::npos)
      << system.said;
  EXPECT_EQ(system.Look(Marker(1)).kind, trace::Entry::Kind::kAbsent);
}

// A marker of an interrupted run that cannot be removed is not this
// sending's: the trace is not told the folder was cleared.
TEST(SendTraceTest, AMarkerLeftThatCannotBeRemovedIsNoneOfTheSendings) {
  FakeSystem system;
  Ready(system);
  // An hour-old marker that cannot be removed is kept, so the trace is not told that the folder is
  // fresh. It then names E1 as left by an earlier run when varnel reports 1.
  system.Put(Marker(1), 3600000);
  system.undeletable.insert(Marker(1));
  system.varnel.status = 1;
  const Ending ending = RunSend(system, {"--trace", "/var/log/trace", "--", "sender"});
  EXPECT_EQ(ending.status, 1) << system.said;
  EXPECT_NE(system.said.find("Could not remove E1.$$$"), std::string::npos) << system.said;
  EXPECT_NE(system.trace_lines.find("BREACH varnel reported 1, the sender meant 0: E1.$$$ was "
                                    "left by an earlier run"),
            std::string::npos)
      << system.trace_lines;
}

TEST(SendLogTest, EachSendIsALineThatTheSummaryCounts) {
  FakeSystem system;
  Ready(system);
  // Three send lines and one garbage line already in the log. The send below adds a fourth send of
  // 4.0 s, so the summary counts 4 sends and 1 line that is no send.
  system.files["/var/log/sends"].text =
      "2026-12-13 03:00:00 | 64.2 s | 0 sent | no trace\n"
      "2026-12-13 04:00:00 | 21.0 s | 10 the sender started late | trace broken\n"
      "2026-12-13 05:00:00 | 0.0 s | 98 not started: a send is under way | no trace\n"
      "garbage\n";
  EXPECT_EQ(RunSend(system, {"--log", "/var/log/sends", "--", "sender"}).status, 0);
  EXPECT_EQ(RunSend(system, {"--summary", "/var/log/sends"}).status, 0);
  // Counts group by status with each status's standard meaning, so code 10 appears under "did not
  // start within 20 s". The slowest list keeps each line's own words, such as "the sender started
  // late".
  EXPECT_EQ(system.out,
            "4 sends in /var/log/sends, from 2026-12-13 03:00:00 to 2026-12-14 03:00:00\n"
            "     2    0 sent\n"
            "     1   10 the sender did not start within 20 s\n"
            "     1   98 not started: a send is under way\n"
            "trace: 1 broken, 3 no trace\n"
            "protocol broken: 2026-12-13 04:00:00\n"
            "slowest: 64.2 s, 2026-12-13 03:00:00 (0 sent); 21.0 s, 2026-12-13 04:00:00 (10 the "
            "sender started late); 4.0 s, 2026-12-14 03:00:00 (0 sent)\n"
            "1 lines were not sends of varnel-send\n");
}

TEST(SendLogTest, ALogThatCannotBeWrittenStartsNothing) {
  FakeSystem system;
  Ready(system);
  system.unwritable.insert("/ro/sends");
  // The log is checked first in Prepare. Its refusal is said but not logged, and no lock is taken.
  EXPECT_EQ(RunSend(system, {"--log", "/ro/sends", "--", "sender"}).status, kCannotRun);
  EXPECT_EQ(system.said, "Not started: the log /ro/sends cannot be written: permission denied.\n");
  EXPECT_FALSE(system.lock_taken);
}

TEST(SendArgumentsTest, BadUsageStartsNothing) {
  // No arguments (no sender), a bad number, an unknown option and an empty value. Each must fail
  // with 97 and the "varnel-send: " prefix before any lock is taken.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--sender-wait", "x", "--", "s"},
                                               {"--bogus", "--", "s"},
                                               {"--trace", "", "--", "s"}}) {
    FakeSystem system;
    Ready(system);
    EXPECT_EQ(RunSend(system, args).status, kCannotRun);
    EXPECT_EQ(system.said.rfind("varnel-send: ", 0), 0U) << system.said;
    EXPECT_FALSE(system.lock_taken);
  }
}

}  // namespace
}  // namespace varnel::send
