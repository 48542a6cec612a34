// varnel-sim: a stand-in for the SMS-sending program. It plays the sender's
// side of the marker protocol, so the monitor can be tried and rehearsed
// without the real sender, and it can break the protocol on purpose, so
// that varnel-trace can be rehearsed too.
#ifndef VARNEL_SIM_SCENARIO_H_
#define VARNEL_SIM_SCENARIO_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace varnel::sim {

/// What to play, as given on the command line.
struct Options {
  std::string dir = ".";                  // where the markers go
  std::string beside;                     // --beside's program, as given
  double start_delay = 0;                 // seconds before the start marker
  double send_time = 2;                   // seconds from the start marker to the outcome
  std::vector<int> outcomes;              // outcome markers (1 to 4); none: success
  std::vector<std::string> detail_lines;  // text of markers 2 and 3
  std::string detail_file;                // or the bytes of this file
  std::vector<int> stale;                 // markers left from an earlier run, made at once
  bool start = true;                      // false: the sender never starts
  bool skip_start = false;                // leave out the start marker, play the rest
  bool finish = true;                     // false: the sender never finishes
  bool wait_input = false;                // a line on standard input before the start delay
  // The protocol broken on purpose; a time below 0 means not asked for.
  double late_outcome = -1;      // the outcome markers this long after the finish marker
  double late_text = -1;         // the detail text finished this long after the finish marker
  double hold_text = -1;         // the detail file held without read sharing until then
  std::vector<int> directories;  // these markers made as directories
  bool dry_run = false;
  bool verbose = false;
  bool help = false;
};

/// The outcome of reading the command line: options, or an error message.
struct Parsed {
  Options options;
  std::string error;  // empty when the arguments were good
};

/// Reads the arguments (without the program name); `syntax` cuts the
/// directory off --beside.
Parsed ParseArguments(const std::vector<std::string>& args, const PathSyntax& syntax);

/// The --help text.
std::string Usage();

/// One step of a scenario.
struct Step {
  enum class Kind {
    kWait,             // pause for `seconds`
    kCreate,           // create the marker with its whole content, then close it
    kCreateDirectory,  // make a directory of the marker's name
    kBeginText,        // create the marker, write `content` and keep it open
    kEndText,          // write `content` to the marker kept open, then close it
    kWaitInput,        // wait for a line, or the end, on standard input
  };
  Kind kind;
  double seconds = 0;
  int marker = 0;
  std::string content;
  bool share_read = true;  // kBeginText: let others read the file meanwhile
};

/// The steps of a scenario, in the order the monitor relies on unless the
/// options break it: stale markers at once; the line on standard input, if
/// asked for; the start marker after the start delay; after the sending
/// time the outcome markers, each with its whole text; then the finish
/// marker. `detail` is the text of markers 2 and 3; without it each gets
/// its SampleDetail.
std::vector<Step> Plan(const Options& options, const std::optional<std::string>& detail);

/// Realistic detail text for outcome marker 2 or 3, as a sender writes it.
std::string SampleDetail(int marker);

/// A time in seconds as a person writes it: "2", "0.3", "1.25".
std::string SecondsText(double seconds);

}  // namespace varnel::sim

#endif  // VARNEL_SIM_SCENARIO_H_
