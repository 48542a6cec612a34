// The trace's rules, played against the in-memory system: each case is a
// sequence of changes of the marker folder, as a sending program and the
// monitor make them, and the verdict the trace must give.
#include "trace/tracer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "trace/fake_system.h"
#include "trace/run_trace.h"

namespace varnel::trace {
namespace {

std::string Marker(char index) { return std::string("/sms/E") + index + ".$$$"; }

// Schedules `script`: each step "TIME OP", where OP is +N (marker N
// appears, empty, or is written anew), +N:SIZE, ~N:SIZE (rewritten), oN
// (made an hour before, left by an earlier run), mN (made by a writer that
// keeps it open), cN (that writer closes it), RN (a reader opens it), CN
// (the reader closes it), vN (moved over the one
// there), dN (a directory), -N
// (removed), -* (every marker file removed, as the monitor's clean-up
// does), hN (held open without read sharing from now on), rN (readable
// again), x (the folder cannot be read from now on), aN:SECONDS (made that
// many seconds before, left by an interrupted run), lN:SIZE (written
// through another name, a hard link, which no notice tells), e:STATUS (the
// trace's varnel ends with STATUS). Steps at time 0 are there when the
// trace begins.
void Schedule(FakeSystem& system, const std::vector<std::string>& script) {
  for (const std::string& step : script) {
    const std::size_t blank = step.find(' ');
    const std::int64_t time = std::stoll(step.substr(0, blank));
    const std::string op = step.substr(blank + 1);
    if (op[0] == 'e') {
      system.child_ends_at = time * 1000;
      system.child_status = std::stoi(op.substr(2));
      continue;
    }
    auto change = [op](FakeSystem& fake) {
      const std::string path = Marker(op[1]);
      const std::size_t colon = op.find(':');
      const std::uint64_t size = colon == std::string::npos ? 0 : std::stoull(op.substr(colon + 1));
      switch (op[0]) {
        case '+':
        case '~':
          fake.Put(path, size);
          break;
        case 'o':
          fake.PutOld(path, size);
          break;
        case 'a':
          fake.PutAged(path, static_cast<Moment>(size) * 1000000);
          break;
        case 'l':
          fake.WriteElsewhere(path, size);
          break;
        case 'm':
          fake.Open(path, size);
          break;
        case 'c':
          fake.Close(path);
          break;
        case 'R':
          fake.OpenToRead(path);
          break;
        case 'C':
          fake.CloseRead(path);
          break;
        case 'v':
          fake.MoveOver(path, size);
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
        case 'x':
          fake.folder_readable = false;
          fake.entries.clear();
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
      system.changes.emplace(time * 1000, change);
    }
  }
}

// The trace's own varnel, in the folder the tests watch.
const std::vector<std::string> kChild = {"--", "varnel"};

struct Case {
  const char* name;
  std::vector<std::string> args;    // besides --dir /sms; kChild for a trace that runs varnel
  std::vector<std::string> script;  // see Schedule
  int status;
  std::vector<std::string> said;  // each in some line of the trace, in this order
  std::vector<std::string> unsaid = {"BREACH", "UNCLEAR",
                                     "MISMATCH"};  // in no line, unless `said` names it
  std::int64_t stop_at = 60000;  // when the trace is ended from outside, as by Ctrl+C
  // Where looks alone cannot see what `said` rests on: what is said then,
  // and the status.
  std::vector<std::string> looks_said = {};
  int looks_status = -1;
  // How the system tells of changes: "notices" (which name changed, no
  // closes), "linux" (and closes), "windows" (removals at the last close,
  // writes once on the disk, no closes).
  const char* system = "notices";
  std::int64_t lag_ms = 0;  // how far the folder's clock is behind this machine's
};

void Configure(FakeSystem& system, const Case& c) {
  const std::string kind = c.system;
  system.tells_closes = kind == "linux";
  system.removals_late = kind == "windows";
  system.writes_late = kind == "windows";
  system.stamp_lag_ms = c.lag_ms;
}

// Plays the case: the trace's exit status and its lines (the header left off).
std::pair<int, std::vector<std::string>> Play(FakeSystem& system, const Case& c) {
  Schedule(system, c.script);
  system.programs["varnel"] = "/sms/varnel";
  std::vector<std::string> args;
  if (c.args.empty() || c.args.front() != "--") args = {"--dir", "/sms"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const int status = RunTrace(system, args);
  std::vector<std::string> lines(system.out.begin() + (system.out.empty() ? 0 : 1),
                                 system.out.end());
  return {status, lines};
}

void Check(const Case& c, FakeSystem& system) {
  system.stop_at = c.stop_at * 1000;
  Configure(system, c);
  const auto [status, lines] = Play(system, c);
  std::string all;
  for (const std::string& line : lines) all += line;
  EXPECT_EQ(status, c.status) << all;
  std::size_t line = 0;
  for (const std::string& expected : c.said) {
    while (line < lines.size() && lines[line].find(expected) == std::string::npos) ++line;
    EXPECT_LT(line, lines.size()) << "not said (in this order): " << expected << "\n" << all;
  }
  for (const std::string& unexpected : c.unsaid) {
    const bool expected = std::any_of(c.said.begin(), c.said.end(), [&](const std::string& said) {
      return said.find(unexpected) != std::string::npos;
    });
    if (!expected) {
      EXPECT_EQ(all.find(unexpected), std::string::npos) << unexpected << "\n" << all;
    }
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
      "   3.000  run 1 ended after 2.900 s: varnel reports 3, sending the message failed; "
      "E3.$$$ holds 112 bytes of text to echo",
      "   8.000  run 1: protocol kept"}},
    {"several outcome markers: the lowest wins",
     {},
     {"100 +5", "200 +4", "300 +3:7", "400 +2:1", "500 +6", "900 -*"},
     kKept,
     {"varnel reports 2, connecting to the SMTP server failed (E2.$$$ wins over E3.$$$ and "
      "E4.$$$); E2.$$$ holds 1 byte of text to echo",
      "protocol kept"}},
    {"an empty detail file",
     {},
     {"100 +5", "200 +2", "300 +6", "900 -*"},
     kKept,
     {"varnel reports 2, connecting to the SMTP server failed; E2.$$$ is empty: no text to echo"}},
    // Looks alone do not show the order of changes between two of them.
    {"markers made together before varnel's start",
     {"--fresh"},
     {"100 +6", "100 +1", "100 +5", "900 -*"},
     kKept,
     {"varnel reports 1, the dial-up connection failed", "protocol kept"},
     {"BREACH", "UNCLEAR", "MISMATCH"},
     60000,
     {"varnel reports 0 or 1",
      "UNCLEAR whether varnel reports 1 may have depended on the moment of its poll (0 or 1; "
      "E1.$$$ appeared 0.000 to 0.020 s after the finish marker E6.$$$): the changes came between "
      "the same two looks, in an order looks alone cannot see"},
     kUnclear},
    {"the finish marker before the start marker, both in the start wait",
     {"--fresh"},
     {"100 +2:5", "200 +6", "300 +5", "1500 -*"},
     kKept,
     {"varnel reports 2", "protocol kept"}},
    {"an outcome marker just after the finish marker",
     {},
     {"100 +5", "300 +6", "350 +1", "900 -*"},
     kBroken,
     {"E1.$$$  outcome 1  appeared", "run 1 ended after 0.800 s: varnel reports 0 or 1",
      "run 1: BREACH whether varnel reports 1 depended on the moment of its poll (0 or 1; "
      "E1.$$$ appeared 0.0"}},
    {"a detail text still written after the finish marker",
     {},
     {"100 +5", "200 +3:10", "300 +6", "400 ~3:50", "900 -*"},
     kBroken,
     {"E3.$$$  outcome 3  grew to 50 bytes", "varnel reports 3",
      "BREACH what varnel echoes of E3.$$$ depended on the moment of its poll: the text changed "
      "after the finish marker E6.$$$ (10 bytes at the finish, 50 bytes 0."}},
    // Seen by looks alone, a start marker may have come and gone unseen.
    {"a finish marker without a start marker",
     {},
     {"100 +1", "200 +6", "20000 -*"},
     kBroken,
     {"run 1 ended after 19.900 s: varnel reports 10, sending never started",
      "BREACH varnel reports 10, the sender made no start marker E5.$$$"},
     {"BREACH", "UNCLEAR", "MISMATCH"},
     60000,
     {"varnel reports 10, sending never started, as far as looks at the folder show",
      "UNCLEAR varnel reports 10, the sender made no start marker E5.$$$, unless a marker came "
      "and went between two looks of the trace, unseen"},
     kUnclear},
    // Whose markers there when the trace began are it cannot know: it says
    // what they made varnel do, and blames nobody.
    // Markers an hour old by their time stamps, which the markers this
    // sending made show to be the folder's own clock: an earlier run's.
    {"markers there when the trace began that change the outcome",
     {},
     {"0 o1", "0 o6", "500 +5", "700 +2:4", "900 +6", "1500 -*"},
     kBroken,
     {"   0.000  E1.$$$  outcome 1  here when the trace began, 0 bytes, written 59 min 59 s before",
      "varnel reports 1, the dial-up connection failed",
      "run 1: BREACH varnel reports 1, the sender meant 2: E1.$$$ was left by an earlier run"},
     {"UNCLEAR", "MISMATCH", "protocol kept"},
     60000,
     {"run 1: UNCLEAR varnel reports 1, the sender meant 2: E1.$$$ was left by an earlier run, "
      "unless a marker came and went between two looks of the trace, unseen"},
     kUnclear},
    // The next sending makes its markers, one of a name the clean-up has
    // just deleted, before the trace looks again: by looks alone that
    // finish marker is one made anew after the clean-up, not one that the
    // clean-up left. Whose the outcome marker made then is, nothing tells.
    {"the next sending's markers made between the clean-up and the next look",
     {"--runs", "2"},
     {"100 +5", "300 +2:27", "600 +6", "1000 -*", "1000 +6", "1000 +3:50", "1100 +5", "2000 -*"},
     kUnclear,
     {"run 1 ended after 0.900 s: varnel reports 2",
      "run 1: UNCLEAR E3.$$$ appeared 0.000 s after varnel's clean-up began, with no run under "
      "way: whether this sending made it too late",
      "run 2 ended after 0.900 s: varnel reports 3",
      "run 2: UNCLEAR varnel reports 3 going by E3.$$$, which was made after the last run's "
      "clean-up and before this sending's start marker"},
     {"BREACH", "MISMATCH", "protocol kept"}},
    {"markers left by a run that was seen, the next run takes as its own",
     {"--runs", "2"},
     {"100 +5", "300 +6", "900 -5", "900 -6", "1500 +5", "1700 +2:4", "1900 +6", "2500 -*"},
     kKept,
     {"run 1 ended after 0.800 s: varnel reports 0, sent", "run 1: protocol kept",
      "run 2 ended after 1.000 s: varnel reports 2", "run 2: protocol kept"}},
    // A marker of an interrupted run stood in the folder while varnel ran:
    // told, though here it changed nothing.
    {"a marker left by an interrupted run is told, though it changes nothing",
     {},
     {"0 o4", "100 +5", "200 +2:3", "300 +6", "1000 -*"},
     kBroken,
     {"varnel reports 2", "(E2.$$$ wins over E4.$$$)",
      "BREACH E4.$$$ was left by an earlier run (here when the trace began)"},
     {"UNCLEAR", "MISMATCH", "protocol kept"},
     60000,
     {"UNCLEAR E4.$$$ was left by an earlier run (here when the trace began), unless a marker "
      "came and went between two looks of the trace, unseen"},
     kUnclear},
    {"markers there when the trace began are this sending's when the folder was fresh",
     {"--fresh", "--", "varnel"},
     {"0 +5", "0 +2:3", "300 +6", "1000 -*", "1000 e:2"},
     2,
     {"E5.$$$  start      here when the trace began, 0 bytes, written 0.000 s before",
      "varnel reported 2",
      "run 1: protocol kept (the order in which E2.$$$ and E5.$$$ were made, "
      "before the trace began, is not known)"}},
    // Written a moment before the trace began (a sender started first,
    // as README's example has it): this sending's, with nothing pointing
    // to an earlier run.
    {"markers just written when the trace began are this sending's",
     kChild,
     {"0 +5", "0 +2:3", "300 +6", "1000 -*", "1000 e:2"},
     2,
     {"varnel reported 2", "run 1: protocol kept"}},
    {"the next sender's start marker on the markers of a run not cleaned up",
     {},
     {"100 +5", "200 +2:9", "300 +6", "5000 ~5:0", "5100 -*"},
     kBroken,
     // Written anew, as notices tell it; made anew, as looks show it.
     {"varnel reports 2", "BREACH E5.$$$ was ", "anew 4.",
      " s after the finish marker E6.$$$, before varnel's "
      "clean-up: the clean-up deletes it, and the sending it began loses its start marker"}},
    {"a start marker that is a directory",
     {"--fresh"},
     {"100 d5", "300 +6", "20000 -*"},
     kBroken,
     {"E5.$$$  start      appeared as a directory",
      "BREACH E5.$$$ is a directory: varnel never takes it for the start marker, and never "
      "deletes it",
      "varnel reports 10", "BREACH varnel reports 10, the sender made no start marker E5.$$$"},
     {"MISMATCH"},
     60000,
     {"varnel reports 10", "BREACH E5.$$$ is a directory",
      "UNCLEAR varnel reports 10, the sender made no start marker E5.$$$, unless a marker came "
      "and went between two looks"}},
    {"a detail file held without read sharing after the finish marker",
     {},
     {"100 +5", "200 +3:20", "200 h3", "300 +6", "900 -*"},
     kBroken,
     {"E6.$$$  finish     appeared", "E3.$$$  outcome 3  held open without read sharing",
      "varnel reports 3, sending the message failed; E3.$$$ cannot be opened: no text to echo",
      "BREACH E3.$$$ was held open without read sharing after the finish marker E6.$$$"}},
    // Readable again before the clean-up: whether varnel read it before
    // then, the trace cannot tell.
    {"a detail file held after the finish marker, readable again before the clean-up",
     {},
     {"100 +5", "200 +3:20", "200 h3", "300 +6", "800 r3", "900 -*"},
     kUnclear,
     {"E3.$$$  outcome 3  can be opened again", "E3.$$$ holds 20 bytes of text to echo",
      "UNCLEAR E3.$$$ was held open without read sharing after the finish marker E6.$$$"},
     {"BREACH", "MISMATCH"}},
    {"held only before the finish marker: the monitor never meets it",
     {},
     {"100 +5", "200 +3:20", "200 h3", "250 r3", "300 +6", "900 -*"},
     kKept,
     {"E3.$$$ holds 20 bytes of text to echo", "protocol kept"}},
    {"ended from outside in the middle of a run",
     {"--runs", "3"},
     {"100 +5", "200 +4"},
     kUnclear,
     {"run 1 still going when the trace stopped, 0.400 s after it began: varnel has not taken "
      "an outcome yet",
      "run 1: protocol kept so far"},
     {"BREACH"},
     500},
    {"back-to-back runs: a clean-up and the next start marker in one look",
     {"--runs", "2"},
     {"100 +5", "200 +6", "500 -*", "500 +5", "700 +3:4", "800 +6", "1400 -*"},
     kKept,
     {"run 1 ended after 0.400 s: varnel reports 0, sent", "run 1: protocol kept",
      "run 2 ended after 0.900 s: varnel reports 3", "run 2: protocol kept"}},
    {"an outcome marker made after the clean-up is left for the next run",
     {},
     {"100 +5", "500 +6", "1000 -*", "1300 +1"},
     kBroken,
     {"run 1 ended after 0.900 s: varnel reports 0, sent", "   1.300  E1.$$$  outcome 1  appeared",
      "run 1: BREACH E1.$$$ appeared 0.280 to 0.300 s after varnel's clean-up began, and no "
      "sending began after it: left there, the next run of varnel takes it as its own"}},
    // Once a varnel started after the clean-up would have given up, a
    // marker left is the last sending's.
    {"the next run takes a marker left by the last one",
     {},
     {"100 +5", "500 +6", "1000 -*", "1300 +1", "45000 +5", "45200 +6", "45900 -*"},
     kBroken,
     {"run 1: BREACH E1.$$$ appeared 0.280 to 0.300 s after varnel's clean-up began",
      "run 2 ended after 0.900 s: varnel reports 1",
      "run 2: BREACH varnel reports 1, the sender meant 0: E1.$$$ was left by an earlier run"},
     {"UNCLEAR", "MISMATCH"},
     90000,
     // Unless this sending made E1.$$$ anew between two looks.
     {"run 1: BREACH E1.$$$ appeared 0.280 to 0.300 s after varnel's clean-up began",
      "run 2: UNCLEAR varnel reports 1, the sender meant 0: E1.$$$ was left by an earlier run, "
      "unless a marker came and went between two looks of the trace, unseen"},
     kBroken},
    // Before then it may be the next sending's, made first.
    {"a marker made between two sendings",
     {},
     {"100 +5", "500 +6", "1000 -*", "1300 +1", "9000 +5", "9200 +6", "9900 -*"},
     kUnclear,
     {"run 1 ended after 0.900 s: varnel reports 0, sent",
      "run 1: UNCLEAR E1.$$$ appeared 0.280 to 0.300 s after varnel's clean-up began, with no "
      "run under way: whether this sending made it too late (left there, the next run of varnel "
      "takes it as its own) or the next sending made it first, the trace cannot tell",
      "run 2 ended after 0.900 s: varnel reports 1",
      "run 2: UNCLEAR varnel reports 1 going by E1.$$$, which was made after the last run's "
      "clean-up and before this sending's start marker: if an earlier run left it, the sender "
      "meant 0; if this sending made it, 1 is what it meant"}},
    {"a sending that makes no start marker after one that ran",
     {},
     {"100 +5", "500 +6", "1000 -*", "3000 +1", "3200 +6", "23500 -*"},
     kBroken,
     {"run 1 ended after 0.900 s: varnel reports 0, sent", "run 1: UNCLEAR E1.$$$ appeared",
      "run 2 ended after", "varnel reports 10",
      // E6.$$$ made after run 1's clean-up is this sending's: run 1
      // made its own.
      "run 2: BREACH varnel reports 10, the sender made no start marker E5.$$$"},
     {"MISMATCH", "protocol kept"},
     60000,
     {"run 2: UNCLEAR varnel reports 10, the sender made no start marker E5.$$$, unless a marker "
      "came and went between two looks of the trace, unseen"},
     kUnclear},
    {"a marker varnel could not delete",
     {},
     {"100 +5", "200 +3:5", "300 +6", "1000 -5", "1000 -6"},
     kBroken,
     {"varnel reports 3", "run 1: BREACH E3.$$$ was not deleted by varnel's clean-up"}},
    {"a clean-up spread over several looks",
     {},
     {"100 +5", "200 +2:3", "300 +6", "1000 -2", "1030 -5", "1060 -6"},
     kKept,
     {"varnel reports 2", "run 1: protocol kept"}},
    {"the start and finish markers in the look that begins the run, then an outcome marker",
     {"--fresh"},
     {"100 +5", "100 +6", "400 +1", "1100 -*"},
     kBroken,
     {"run 1 ended after 1.000 s: varnel reports 0 or 1",
      "run 1: BREACH whether varnel reports 1 depended on the moment of its poll (0 or 1; "
      "E1.$$$ appeared 0.",
      " s after the finish marker E6.$$$)"}},
    {"a directory in the look that begins the run belongs to it",
     {},
     {"100 d1", "100 +5", "200 +2:3", "300 +6", "1000 -*"},
     kBroken,
     {"varnel reports 2", "run 1: BREACH E1.$$$ is a directory"}},
    {"a folder that cannot be read is no clean-up",
     {},
     {"100 +5", "300 +6", "400 x"},
     kUnclear,
     {"the folder cannot be read any more", "run 1 still going when the trace stopped"},
     {"start      removed", "BREACH"},
     2000},
    {"a marker made and stamped in two steps is one line",
     {},
     {"100 +5", "105 ~5:0", "300 +6", "900 -*"},
     kKept,
     {"E5.$$$  start      appeared", "protocol kept"},
     {"changed", "BREACH"}},
    // A trace that runs varnel knows when it started and what it reported.
    {"its varnel: a run that keeps the protocol",
     kChild,
     {"100 +5", "300 +2:4", "400 +6", "1100 -*", "1100 e:2"},
     2,
     {"   0.000  started /sms/varnel", "   1.100  varnel ended with exit status 2",
      "run 1 ended after 1.100 s: varnel reported 2, connecting to the SMTP server failed; "
      "E2.$$$ holds 4 bytes of text to echo (as the trace predicted)",
      "run 1: protocol kept"}},
    {"its varnel: the start marker after its start wait",
     kChild,
     {"20100 e:10", "20500 +5", "20600 +6"},
     10,
     {"varnel reported 10, sending never started (as the trace predicted)",
      "run 1: BREACH E5.$$$ appeared 20.480 to 20.500 s after varnel started, after varnel had "
      "given up waiting for it",
      "run 1: BREACH E5.$$$ appeared at least 0.380 s after varnel ended: left there, the next "
      "run of varnel takes it as its own",
      "run 1: BREACH E6.$$$ appeared at least 0.480 s after varnel ended: left there, the next "
      "run of varnel takes the outcome at once"}},
    // varnel is started with its sending: markers an hour old are an
    // earlier run's; markers just made may be this sending's.
    {"its varnel: markers an hour old when the trace began",
     kChild,
     {"0 o1", "0 o6", "500 +5", "1200 +2:4", "1300 +6", "1600 -*", "1600 e:1"},
     1,
     {"varnel reported 1, the dial-up connection failed",
      "run 1: BREACH varnel reported 1, the sender meant 2: E1.$$$ was left by an earlier run"},
     {"UNCLEAR", "MISMATCH"},
     60000,
     {"run 1: UNCLEAR varnel reported 1, the sender meant 2: E1.$$$ was left by an earlier run, "
      "unless a marker came and went between two looks of the trace, unseen"}},
    // Markers just made are this sending's: it made its outcome marker
    // E2.$$$ after the finish marker it had made, though E1.$$$ wins.
    {"its varnel: markers just made when the trace began",
     kChild,
     {"0 +1", "0 +6", "500 +5", "1200 +2:4", "1300 +6", "1600 -*", "1600 e:1"},
     1,
     {"varnel reported 1, the dial-up connection failed", "run 1: protocol kept"}},
    {"its varnel: what it reports depended on its poll",
     kChild,
     {"100 +5", "3000 +6", "3010 +4", "3500 -*", "3500 e:4"},
     4,
     {"varnel reported 4",
      "BREACH whether varnel reports 4 depended on the moment of its poll (0 or 4; E4.$$$ "
      "appeared 0.0",
      "s after the finish marker E6.$$$), and it reported 4"}},
    {"its varnel ended by a signal: the trace ends with it",
     kChild,
     {"100 +5", "500 e:143"},
     143,
     {"varnel ended with exit status 143",
      "run 1 still going when varnel ended, 0.500 s after it began: varnel ended with status "
      "143, not an outcome",
      "run 1: protocol kept so far"}},
    {"its varnel: a marker somebody else removed is not its clean-up",
     kChild,
     {"100 +5", "200 +2:5", "1200 +4", "2000 -4", "3000 +6", "3500 -*", "3500 e:2"},
     2,
     {"run 1 ended after 3.500 s: varnel reported 2, connecting to the SMTP server failed; "
      "E2.$$$ holds 5 bytes of text to echo (as the trace predicted)"}},
    {"its varnel reported what no run fits, a start marker too quick to see",
     kChild,
     {"300 +6", "1000 e:1"},
     1,
     {"run 1: MISMATCH varnel reported 1 where no run of varnel fits what the trace saw"},
     {"as the trace predicted"}},
    {"a directory there when the trace began",
     {"--fresh", "--", "varnel"},
     {"0 d3", "0 +5", "0 +6", "1000 -*", "1000 e:0"},
     0,
     {"E3.$$$  outcome 3  here when the trace began, a directory",
      "run 1: BREACH E3.$$$ is a directory"}},
    {"its varnel reported what the trace did not predict",
     kChild,
     {"100 +5", "300 +6", "900 -*", "900 e:3"},
     3,
     {"varnel reported 3", "run 1: MISMATCH varnel reported 3 where the trace predicted 0"}},
    {"its varnel could not delete a marker",
     kChild,
     {"100 +5", "200 +3:5", "300 +6", "1000 -5", "1000 -6", "1000 e:3"},
     3,
     {"varnel reported 3",
      "run 1: BREACH E3.$$$ is still here after varnel ended: its clean-up did not delete it"}},
    // A text still open for writing when varnel deleted it, where closes
    // are told: what its writer wrote after varnel read it, no one saw.
    {"a text whose writer held it open when varnel deleted it",
     {},
     {"100 +5", "200 m3:10", "300 +6", "1000 -*"},
     kUnclear,
     {"varnel reports 3",
      "UNCLEAR E3.$$$ was still held open, by its writer or another program, when varnel deleted "
      "it: whatever its writer wrote after varnel read it, no one saw",
      "run 1: no breach the trace can prove"},
     {"BREACH", "MISMATCH", "protocol kept"},
     60000,
     {"run 1: no breach the trace can prove, by looks alone"},
     kUnclear,
     "linux"},
    // The same where a second handle opened, wrote and closed it after the
    // first writer's last write: a close is not the last handle's unless
    // every open was closed.
    {"a text held by one writer while another wrote and closed it",
     {},
     {"100 +5", "200 m3:10", "250 ~3:20", "300 +6", "1000 -*"},
     kUnclear,
     {"varnel reports 3", "UNCLEAR E3.$$$ was still held open",
      "run 1: no breach the trace can prove"},
     {"BREACH", "MISMATCH", "protocol kept"},
     60000,
     {"run 1: no breach the trace can prove, by looks alone"},
     kUnclear,
     "linux"},
    // A reader's handle open as varnel deletes the text holds nothing
    // back: its close, told after the removal, was of a file read.
    {"a text read by another program as varnel deletes it",
     {},
     {"100 +5", "200 +3:10", "300 +6", "900 R3", "1000 -*", "1010 C3"},
     kKept,
     {"varnel reports 3", "run 1: protocol kept"},
     {"BREACH", "MISMATCH", "UNCLEAR"},
     60000,
     {"run 1: no breach the trace can prove, by looks alone"},
     kUnclear,
     "linux"},
    {"a text closed before the finish marker leaves no doubt",
     {},
     {"100 +5", "200 m3:10", "250 c3", "300 +6", "1000 -*"},
     kKept,
     {"varnel reports 3", "run 1: protocol kept"},
     {"BREACH", "UNCLEAR", "MISMATCH"},
     60000,
     {},
     -1,
     "linux"},
    // Flushed and closed just after the finish marker: the notices tell
    // the write after it, a moment a poll can fall in.
    {"a buffered text flushed just after the finish marker",
     {},
     {"100 +5", "200 m3", "300 +6", "301 m3:40", "302 c3", "1000 -*"},
     kBroken,
     {"BREACH what varnel echoes of E3.$$$ depended on the moment of its poll: the text changed "
      "after the finish marker E6.$$$"},
     {"UNCLEAR", "MISMATCH", "protocol kept"},
     60000,
     {},
     -1,
     "linux"},
    // Changed through another name: no notice tells it, the looks show it.
    {"a text grown through a hard link after the finish marker",
     {},
     {"100 +5", "200 +3:10", "300 +6", "400 l3:50", "1000 -*"},
     kBroken,
     {"E3.$$$  outcome 3  grew to 50 bytes",
      "BREACH what varnel echoes of E3.$$$ depended on the moment of its poll: the text changed "
      "after the finish marker E6.$$$ (10 bytes at the finish, 50 bytes"}},
    // Windows tells a write once it reaches the disk; a look that saw the
    // text empty beside the finish marker proves it written after.
    {"a text written after the finish marker where writes are told late",
     {},
     {"100 +5", "200 +3", "300 +6", "310 ~3:40", "900 -*"},
     kBroken,
     {"BREACH what varnel echoes of E3.$$$ depended on the moment of its poll"},
     {"UNCLEAR", "MISMATCH", "protocol kept"},
     60000,
     {},
     -1,
     "windows"},
    // Windows tells a write once it reaches the disk, from the one queue its
    // notices come from: a write told before the finish marker's making came
    // before it, though the look that sizes it comes after both.
    {"a text whose write is told late, before the finish marker's making",
     {},
     {"100 +5", "100 ~5:0", "2100 +3:8", "2100 ~3:8", "2100 +6", "2100 ~6:0", "3000 -*"},
     kKept,
     {"E3.$$$ holds 8 bytes of text to echo", "run 1: protocol kept"},
     {"BREACH", "UNCLEAR", "MISMATCH"},
     60000,
     {"varnel reports 0 or 3", "UNCLEAR whether varnel reports 3 may have depended"},
     kUnclear,
     "windows"},
    // The same where a look saw the text empty before the write: the look
    // after the notices shows the write, which still came before the
    // finish marker's making, as told.
    {"a text seen empty, then written before the finish marker, its write told late",
     {},
     {"100 +5", "200 +2", "300 ~2:8", "300 +6", "1000 -*"},
     kKept,
     {"E2.$$$ holds 8 bytes of text to echo", "run 1: protocol kept"},
     {"BREACH", "UNCLEAR", "MISMATCH"},
     60000,
     {"UNCLEAR what varnel echoes of E2.$$$ may have depended on the moment of its poll"},
     kUnclear,
     "windows"},
    // One write is one fact: its size at the finish is the one before it.
    {"a text's sizes around a write after the finish marker",
     {},
     {"100 +5", "200 +3", "250 ~3:10", "300 +6", "400 ~3:50", "1000 -*"},
     kBroken,
     {"BREACH what varnel echoes of E3.$$$ depended on the moment of its poll: the text changed "
      "after the finish marker E6.$$$ (10 bytes at the finish, 50 bytes 0.0"}},
    // A removal told only at the last close is still varnel's deletion:
    // no other program is assumed to have deleted E4.$$$ long before.
    {"a removal told late on Windows is the clean-up's",
     {},
     {"2734 +4", "2734 +5", "8995 +6", "9142 -5", "9142 -6", "9160 -4"},
     kKept,
     {"varnel reports 4, a name was not found", "run 1: protocol kept"},
     {"BREACH", "UNCLEAR", "MISMATCH"},
     60000,
     {},
     -1,
     "windows"},
    // The sender's markers stamped by a file share whose clock is two
    // minutes behind: the markers it makes while the trace watches show
    // the folder's clock, and the start marker there when the trace began
    // is this sending's.
    {"a folder whose clock lags two minutes",
     kChild,
     {"0 +5", "300 +3:8", "400 +6", "1000 -*", "1000 e:3"},
     3,
     {"E5.$$$  start      here when the trace began, 0 bytes, written 2 min 0 s before",
      "varnel reported 3", "run 1: protocol kept"},
     {"BREACH", "UNCLEAR", "MISMATCH"},
     60000,
     {},
     -1,
     "notices",
     120000},
    // Markers ten minutes old stood a minute before any varnel that made
    // this clean-up can have started: an earlier run's.
    {"markers of an interrupted run, cleaned up over a minute after the trace began",
     {},
     {"0 a1:600", "0 a5:600", "0 a6:600", "70000 -*"},
     kBroken,
     {"varnel reports 1",
      "BREACH varnel reports 1, this sending made no marker: E1.$$$, E5.$$$ and E6.$$$ were "
      "left by an earlier run"},
     {"UNCLEAR", "MISMATCH", "protocol kept"},
     90000,
     {"UNCLEAR varnel reports 1, this sending made no marker: E1.$$$, E5.$$$ and E6.$$$ were "
      "left by an earlier run, unless a marker came and went between two looks of the trace, "
      "unseen"},
     kUnclear},
    // The finish marker first, the start marker after it, seconds after
    // the last clean-up: the next sending's, which made each marker once.
    {"a sending that makes its finish marker first, right after the last clean-up",
     {"--runs", "2"},
     {"100 +5", "300 +6", "900 -*", "3000 +6", "3100 +5", "3800 -*"},
     kKept,
     {"run 1: protocol kept", "run 2 ended after", "varnel reports 0", "run 2: protocol kept"}},
    // With no run before it and nothing pointing to one, a marker made a
    // second before the start marker is this sending's.
    {"an outcome marker made before the start marker, with no run before",
     {},
     {"1000 +1", "2000 +5", "2200 +6", "2900 -*"},
     kKept,
     {"varnel reports 1", "run 1: protocol kept"}},
    // A finish marker an hour old and nothing else: an earlier run left
    // it, or this sending made no start marker. Either way a breach.
    {"its varnel: a finish marker left alone",
     kChild,
     {"0 o6", "20100 -6", "20100 e:10"},
     10,
     {"varnel reported 10",
      "BREACH either varnel reported 10, the sender made no start marker E5.$$$, or E6.$$$ was "
      "left by an earlier run"},
     {"UNCLEAR", "MISMATCH", "protocol kept"},
     60000,
     {"UNCLEAR either varnel reported 10, the sender made no start marker E5.$$$, or E6.$$$ was "
      "left by an earlier run (here when the trace began), unless a marker came and went"}},
    // A run whose start marker stood longer before the clean-up than a
    // varnel that gave up takes to clean up (a pause and the tests before
    // the start marker's) is the sending's own varnel's.
    {"a run longer than giving up takes is its own varnel's",
     {},
     {"100 +5", "1400 +6", "3500 -*"},
     kKept,
     {"varnel reports 0, sent", "run 1: protocol kept"},
     {"BREACH", "UNCLEAR", "MISMATCH", "unless"}},
    // One whose clean-up came within a pause of its start marker may also
    // be a varnel that gave up just as the start marker came: said, as the
    // second reading, though nothing points to one.
    {"a run within a pause of its start marker",
     {},
     {"100 +5", "400 +6", "900 -*"},
     kKept,
     {"varnel reports 0, sent, unless it had been started 20 seconds before and gave up "
      "waiting for the start marker just as it came (10)",
      "run 1: protocol kept"}},
    // A sender that makes its start marker again right after varnel's
    // clean-up, and nothing after it: that run's marker made late, or a
    // next sending's begun; the last run's verdict waits for the next to
    // show its finish marker, and none does.
    {"a start marker made again after the clean-up, with nothing after it",
     {},
     {"100 +5", "300 +6", "900 -*", "950 +5"},
     kUnclear,
     {"run 1 ended after 0.800 s: varnel reports 0", "run 1: UNCLEAR E5.$$$ appeared 0.0",
      "whether this sending made it too late", "run 2 still going when the trace stopped"},
     {"BREACH", "MISMATCH"},
     30000},
    // The same start marker, followed by a finish marker: the next
    // sending's, which made each marker once.
    {"a start marker right after the clean-up, the next sending's once it finishes",
     {"--runs", "2"},
     {"100 +5", "300 +6", "900 -*", "950 +5", "5000 +6", "5600 -*"},
     kKept,
     {"run 1: protocol kept", "run 2 ended after", "run 2: protocol kept"}},
    // An interrupted run's outcome marker, made anew by this sending before
    // varnel can have looked for it: varnel never took the old one.
    {"a marker left by an earlier run made anew before varnel looked",
     {},
     {"0 a3:600", "100 +5", "200 ~3:0", "300 +6", "900 -*"},
     kKept,
     {"varnel reports 3", "run 1: protocol kept"}},
    // Its varnel: a marker after varnel's end of a name the sending never
    // made is its own; once a name it made is made again, a next sending
    // may have begun.
    {"its varnel: markers after its end, a next sending's or its own",
     kChild,
     {"100 +5", "300 +6", "900 -*", "900 e:0", "1000 +6", "1100 +2:4"},
     0,
     {"varnel reported 0, sent",
      "run 1: UNCLEAR E2.$$$ appeared at least 0.180 s after varnel ended",
      "whether this sending made it too late"},
     {"BREACH", "MISMATCH", "protocol kept"}},
    // Two outcome markers: the text of the one that loses is never read.
    {"the text of an outcome marker another beats, written after the finish marker",
     {},
     {"100 +5", "200 +2:4", "250 +3:4", "300 +6", "500 ~3:40", "900 -*"},
     kKept,
     {"varnel reports 2", "run 1: protocol kept"}},
    // The start and finish markers made by a late sender that no varnel
    // watched: left with nobody to clean them up, a finding.
    {"markers that no varnel cleans up",
     {},
     {"1000 +5", "1200 +6"},
     kBroken,
     {"run 1 left alone", "BREACH E5.$$$ and E6.$$$ were left with no varnel to clean them up"},
     {"UNCLEAR", "MISMATCH", "protocol kept"},
     200000},
    // A start marker alone, standing long: a varnel may wait for the
    // finish marker, or none watches it.
    {"a start marker that stands long when the trace stops",
     {},
     {"1000 +5"},
     kUnclear,
     {"run 1 still going when the trace stopped",
      "UNCLEAR E5.$$$ has stood 199.000 s with no finish marker and no clean-up"},
     {"BREACH", "MISMATCH", "protocol kept"},
     200000},
};

class TracerTest : public testing::TestWithParam<Case> {};

TEST_P(TracerTest, GivesItsVerdict) {
  FakeSystem system;
  Check(GetParam(), system);
}

TEST_P(TracerTest, GivesTheSameVerdictWhenOnlyTheIntervalShowsChanges) {
  FakeSystem system;
  system.tells_of_changes = false;
  Case c = GetParam();
  if (!c.looks_said.empty()) c.said = c.looks_said;
  // Looks alone cannot show the protocol kept: a marker may come and go
  // between two of them.
  for (std::string& said : c.said) {
    for (const std::string kept : {"protocol kept so far", "protocol kept"}) {
      const std::size_t at = said.find(kept);
      if (at == std::string::npos) continue;
      const bool so_far = kept.find("so far") != std::string::npos;
      said = said.substr(0, at) + "no breach the trace can prove" + (so_far ? " so far" : "") +
             ", by looks alone";
      break;
    }
  }
  // The trace that runs varnel exits with varnel's status.
  const bool child = std::find(c.args.begin(), c.args.end(), "--") != c.args.end();
  if (!child && c.status == kKept) c.status = kUnclear;
  if (c.looks_status >= 0) c.status = c.looks_status;
  Check(c, system);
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
               {"varnel reports " + std::to_string(outcome) + ", " + words[outcome],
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
               gap >= 50 ? kBroken : kUnclear,
               {gap >= 50 ? "BREACH whether varnel reports 1 depended on the moment of its poll"
                          : "UNCLEAR whether varnel reports 1 may have depended on the moment of "
                            "its poll"}},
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
    if (moved || fake.now < 100000 || path != "/sms/E2.$$$") return;
    moved = true;
    fake.Put("/sms/E2.$$$", 8);
    fake.Put("/sms/E6.$$$");
  };
  system.programs["varnel"] = "/sms/varnel";
  system.child_ends_at = 2000 * 1000;
  system.child_status = 2;
  EXPECT_EQ(RunTrace(system, {"--fresh", "--", "varnel"}), 2);
  std::string all;
  for (const std::string& line : system.out) all += line;
  EXPECT_EQ(all.find("changed after the finish marker"), std::string::npos) << all;
  EXPECT_NE(all.find("E2.$$$ holds 8 bytes of text to echo"), std::string::npos) << all;
}

TEST(TracerOrderTest, AMarkerMadeWhileTheTraceLooksIsToldWithItsSize) {
  // The sender makes its outcome and finish markers right after the look
  // has passed their names: the notices read after that look tell them
  // made, and the trace tells each with the size it has, as a look shows.
  struct Made {
    std::string path;
    std::uint64_t size;
    std::string said;
  };
  for (const Made& made : {Made{"/sms/E4.$$$", 0, "E4.$$$  outcome 4  appeared, 0 bytes"},
                           Made{"/sms/E2.$$$", 8, "E2.$$$  outcome 2  appeared, 8 bytes"}}) {
    FakeSystem system;
    Schedule(system, {"0 +5", "2000 -*"});
    system.after_look = [&made, moved = false](FakeSystem& fake, const std::string& path) mutable {
      if (moved || fake.now < 100000 || path != "/sms/E1.$$$") return;
      moved = true;
      fake.Put(made.path, made.size);
      fake.Put("/sms/E6.$$$");
    };
    system.programs["varnel"] = "/sms/varnel";
    system.child_ends_at = 2000 * 1000;
    system.child_status = made.path == "/sms/E4.$$$" ? 4 : 2;
    RunTrace(system, {"--fresh", "--", "varnel"});
    std::string all;
    for (const std::string& line : system.out) all += line;
    EXPECT_NE(all.find(made.said), std::string::npos) << all;
    EXPECT_NE(all.find("E6.$$$  finish     appeared, 0 bytes"), std::string::npos) << all;
  }
}

TEST(TracerOrderTest, AMarkerClosedLateIsNotWrittenAnew) {
  // Where the system tells closes: a sending that begins with its finish
  // marker, on a busy machine. Its sender is held up between making the
  // start marker and closing it, so the trace reads the close in a later
  // notice than the making: a close writes nothing, and a write told after
  // the making, before any close or other change, is the maker finishing
  // it. Written after a close, however soon, or moved over, it is written
  // anew, and so is a text written after the finish marker.
  struct Sending {
    std::vector<std::string> script;
    int status;
    std::string said;
  };
  for (const Sending& sending : {
           Sending{{"100 +6", "150 m5", "1200 c5", "2500 -*", "2500 e:0"}, 0, "protocol kept"},
           Sending{{"100 +6", "150 m5", "150 m5:8", "150 c5", "2500 -*", "2500 e:0"},
                   0,
                   "protocol kept"},
           Sending{{"100 +6", "150 +5", "150 ~5:8", "2500 -*", "2500 e:0"},
                   0,
                   "BREACH E5.$$$ was written anew"},
           Sending{{"100 +6", "150 m5", "160 c5", "1200 ~5", "2500 -*", "2500 e:0"},
                   0,
                   "BREACH E5.$$$ was written anew"},
           Sending{{"100 +6", "150 m5", "450 ~5:6", "1500 c5", "2500 -*", "2500 e:0"},
                   0,
                   "protocol kept"},
           Sending{{"100 +6", "150 +5", "700 v5:7", "2500 -*", "2500 e:0"},
                   0,
                   "BREACH E5.$$$ was written anew"},
           Sending{{"100 +5", "150 m2:4", "200 +6", "210 m2:9", "220 c2", "2500 -*", "2500 e:2"},
                   2,
                   "the text changed after the finish marker"},
       }) {
    FakeSystem system;
    system.tells_closes = true;
    Schedule(system, sending.script);
    system.programs["varnel"] = "/sms/varnel";
    EXPECT_EQ(RunTrace(system, {"--fresh", "--", "varnel"}), sending.status);
    std::string all;
    for (const std::string& line : system.out) all += line;
    EXPECT_NE(all.find(sending.said), std::string::npos) << all;
    if (sending.said == "protocol kept") {
      EXPECT_EQ(all.find("BREACH"), std::string::npos) << all;
    }
  }
}

TEST(TracerOrderTest, ARemovalToldLateIsNotTakenForTheOrderOfTheCleanUp) {
  // varnel deletes E3.$$$ before E5.$$$ and E6.$$$, but a program that
  // holds E3.$$$ open for a moment (another trace, a virus scanner) puts
  // off its removal to after theirs. Where the system tells a removal only
  // once the file's last handle has closed, as Windows does, the order of
  // removals told is not the order of their deletion.
  for (const bool late : {false, true}) {
    FakeSystem system;
    system.removals_late = late;
    system.stop_at = 60000000;
    Schedule(system, {"100 +5", "120 +3:6", "130 +6", "200 -5", "200 -6", "200 -3"});
    RunTrace(system, {"--dir", "/sms", "--runs", "1"});
    std::string all;
    for (const std::string& line : system.out) all += line;
    EXPECT_EQ(all.find("varnel reports 3") != std::string::npos, late) << all;
  }
}

TEST(TracerOrderTest, ATextSizedBeforeTheFinishMarkerIsOfUnknownSizeWhereWritesAreToldLate) {
  // A sending and its clean-up so fast that the only look of the text
  // came before the finish marker: it saw the text empty. Where the system
  // tells a write only once it reaches the disk (Windows), a write made
  // since may go untold before the file goes: the text varnel echoed is
  // of a size no look saw.
  for (const bool late : {false, true}) {
    FakeSystem system;
    system.writes_late = late;
    system.removals_late = late;
    system.stop_at = 60000000;
    Schedule(system, {"100 +5", "100 +3", "130 +6", "140 -*"});
    RunTrace(system, {"--dir", "/sms", "--runs", "1"});
    std::string all;
    for (const std::string& line : system.out) all += line;
    EXPECT_EQ(all.find("E3.$$$ is empty") == std::string::npos, late) << all;
    EXPECT_EQ(all.find("of a size no look saw") != std::string::npos, late) << all;
  }
}

TEST(TracerAccessTest, ADetailFileIsOpenedOnlyAfterTheFinishMarkerAndOnlyWhenItChanged) {
  FakeSystem system;
  system.stop_at = 60000000;
  Schedule(system, {"100 +5", "200 +3:5", "300 +2:5", "400 +6", "500 ~3:9", "2000 -*"});
  RunTrace(system, {"--dir", "/sms", "--runs", "1", "--interval", "5"});
  EXPECT_EQ(system.tried,
            (std::vector<std::string>{"400 /sms/E2.$$$", "400 /sms/E3.$$$", "500 /sms/E3.$$$"}));
}

TEST(TracerRunsTest, ARunLeftAloneCountsAmongTheRunsToWatch) {
  // A sending no varnel watched is judged once it has stood as long as a
  // varnel would have taken: with --runs 1 the trace then ends on its own.
  FakeSystem system;
  system.stop_at = std::int64_t{3600} * 1000 * 1000;
  Schedule(system, {"1000 +5", "1200 +6"});
  EXPECT_EQ(RunTrace(system, {"--dir", "/sms", "--runs", "1"}), kBroken);
  EXPECT_LT(system.now, std::int64_t{300} * 1000 * 1000);
  std::string all;
  for (const std::string& line : system.out) all += line;
  EXPECT_NE(all.find("run 1 left alone"), std::string::npos) << all;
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
