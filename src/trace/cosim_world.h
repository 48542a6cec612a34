// The world of the co-simulation: sendings, each a script of its
// program's acts on the marker folder, each watched by a varnel that is
// the monitor's own RunMonitor on a platform backed by the world's folder
// (cosim_system.h), with timings drawn by the world; other actors beside
// them (markers an earlier run left, readers, a program that deletes). The
// simulation plays it all at exact microseconds, and the truth says, from
// the acts and from what each varnel did, which rules each sending broke.
// Nothing here knows the trace: no envelope, no interval, no linger.
#ifndef VARNEL_TRACE_COSIM_WORLD_H_
#define VARNEL_TRACE_COSIM_WORLD_H_

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "trace/cosim_system.h"

namespace varnel::trace::cosim {

/// A moment that never comes: after every other.
constexpr Micros kNever = std::numeric_limits<Micros>::max();

/// How one varnel runs: when it is started; from then to its first test;
/// each pause (a test, a progress dot, one SleepOneSecond, the next test);
/// each step between two calls without a pause; each read of its echo;
/// from its last call to its end. Used up in order; the last repeats.
struct Timing {
  Micros start = 0;
  Micros first = 0;
  std::vector<Micros> pauses{kSecond};
  std::vector<Micros> steps{0};
  std::vector<Micros> reads{0};
  Micros exit = 0;
};

/// One sending: its program's acts, and the varnel started for it (none
/// for a sending begun with no varnel of its own).
struct Sending {
  std::vector<Act> acts;
  bool has_varnel = true;
  Timing timing;
  std::string plan;      // what was drawn, in a few words
  bool margins = false;  // drawn to keep every rule with room to spare
};

struct World {
  std::uint32_t seed = 0;
  Flavour flavour;
  bool child = true;   // the trace runs the one sending's varnel
  bool fresh = false;  // the trace is told that no earlier run left markers
  Micros clock_offset = 0;
  std::int64_t wall = 1800000000000;
  std::vector<Sending> sendings;
  std::vector<Act> others;  // leftovers, readers, another program
  Micros stop_at = 0;       // the world asks the trace to stop then
  Micros horizon = 0;       // a varnel still waiting then never ends
  /// Something beyond the measured ranges was drawn besides varnel's
  /// timing (a notice later than measured).
  bool beyond = false;
};

/// One test of a marker by a varnel, and the maker of what it found.
struct Test {
  Micros at = 0;
  int index = 0;
  bool present = false;
  bool directory = false;  // a directory of that name, which it passes by
  Who who = Who::kSender;
  int sending = -1;
};

/// One deletion of a varnel's clean-up.
struct Deletion {
  Micros at = 0;
  int index = 0;
  bool done = false;  // the name went, or is pending
  Refusal refusal;    // else whose handle refused it
};

/// What one varnel did.
struct VarnelRun {
  bool ran = false;
  bool ended = false;  // false: it still waited at the horizon
  int outcome = -1;
  Micros started = -1;
  Micros ended_at = -1;
  std::vector<Test> tests;
  std::vector<Deletion> deletions;
  // From the tests: the last test of the start wait, the test that
  // decided (finish marker found), the clean-up's test of each marker, and
  // the tests that found the start, finish and outcome markers (-1 none).
  Micros last_start_test = -1;
  Micros decided = -1;
  std::array<Micros, 7> cleanup_test{-1, -1, -1, -1, -1, -1, -1};
  std::vector<Test> taken;
  bool opened = false;   // it opened the detail text
  bool refused = false;  // its open of the detail text was refused
  Refusal refused_by;
  std::string echoed;      // what it wrote of the text, tags and line end
  std::size_t read = 0;    // how many bytes of it it read
  std::size_t pauses = 0;  // how many of the timing's pauses, steps and reads it used
  std::size_t steps = 0;
  std::size_t reads = 0;
};

/// The world played out.
struct Simulation {
  History history;
  std::vector<VarnelRun> varnels;  // by sending
};

Simulation Simulate(const World& world);

/// How long after its change a name made or removed is told on Windows,
/// from a drawn value: mostly within 3 ms, now and then up to 25 ms (the
/// latest measured under Wine, HACKING.md, was 22.5 ms), once in a hundred
/// up to `most`.
Micros NoticeDelay(std::uint64_t value, Micros most);

/// Whether a varnel kept to the timing measured on real machines (HACKING.md's
/// benchmark tables), with room: its first test within a second of its
/// start (the slowest seen, x86 under Wine on a heavy load: 0.62 s); each
/// pause from a second (POSIX sleeps to a deadline a second after the dot)
/// or 0.92 s (Windows: Sleep may end a tick early; 0.944 s seen) to 1.2 s
/// (1.13 s seen); each step and each read of its echo within 50 ms (under
/// a millisecond seen).
bool Ordinary(const Timing& timing, const VarnelRun& run, bool windows);

/// A rule of the protocol that a sending broke, as the world knows it.
struct Broken {
  std::string key;
  int index = 0;  // the marker, 0 for none
  /// When it was broken: the act that broke it, or for what varnel
  /// reported, the later of its decision and the last act that made the
  /// sending mean what it meant.
  Micros at = 0;
};

/// Rule keys: the world's own names.
inline constexpr const char* kLateOutcome = "late-outcome";  // an outcome marker after E6
inline constexpr const char* kLateText = "late-text";        // text written after E6
inline constexpr const char* kNoStart = "no-start";          // markers, no start marker
inline constexpr const char* kStartLate = "start-late";      // E5 after varnel gave up
inline constexpr const char* kOutlives = "outlives";         // a marker left past the clean-up
inline constexpr const char* kStale = "stale";               // an earlier run's marker varnel met
inline constexpr const char* kNotRegular = "not-regular";    // a directory in a marker's place
inline constexpr const char* kHeldText = "held-text";        // text held from varnel's read
inline constexpr const char* kOverlap = "overlap";      // a next sending begun before the clean-up
inline constexpr const char* kMisreport = "misreport";  // varnel reported other than was meant
inline constexpr const char* kMisecho = "misecho";      // varnel echoed other than was meant
inline constexpr const char* kForeign = "foreign";      // another program deleted or held one

/// What a sending meant that made markers but no finish marker.
constexpr int kUnfinished = -1;

/// What the world says of one sending.
struct Truth {
  std::vector<Broken> broken;
  int meant = 0;           // the outcome its own markers give, or kUnfinished
  std::string meant_text;  // the whole of that outcome's text
  bool ordinary = true;    // its varnel kept to the measured timing
  std::set<std::string> Keys() const;
  std::string Text() const;  // "late-outcome:E1,misreport" or "kept"
};

/// Each sending's truth.
std::vector<Truth> Judge(const World& world, const Simulation& simulation);

/// What the monitor's echo writes for a text: the tagged pieces and the
/// line end, from the monitor's own EchoDetailFile.
std::string EchoOf(const std::string& text);

/// The world in a few lines, for a failure.
std::string Describe(const World& world, const Simulation& simulation);

}  // namespace varnel::trace::cosim

#endif  // VARNEL_TRACE_COSIM_WORLD_H_
