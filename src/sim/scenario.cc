/*
 * Turns varnel-sim's command line into Options, and the Options into a flat list of Steps that
 * RunSim plays in order. ParseArguments reads the words through the cli rule table, then rejects
 * combinations that cannot be played. A found option is known only by its index into Rules(), so
 * that table and the Option enum must stay in the same order. Plan lays out the scenario: stale
 * markers, an optional wait for input, the start delay, the start marker, the send time, the
 * outcome markers and the finish marker, then any late outcomes or text endings. The timed options
 * are tested with >= 0, so a value below zero stands for the option not given.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/command_line.h"
#include "markers/directory.h"
#include "markers/markers.h"

namespace varnel::sim {

namespace {

// Upper bound of every seconds option: one day, 86400 s, the figure named in the refusal message.
constexpr double kLongestDelay = 24 * 60 * 60;

// Each enumerator is the index of its rule in Rules(), and ParseArguments switches on found.rule.
// Adding or reordering an option means changing both together; kDetailFile, the last, is handled
// by the switch's default.
enum Option : std::size_t {
  kHelp,
  kDryRun,
  kVerbose,
  kNoStart,
  kSkipStart,
  kNoFinish,
  kWaitInput,
  kDir,
  kBeside,
  kStartDelay,
  kSendTime,
  kOutcome,
  kStale,
  kDetail,
  kDetailFile,
  kLateOutcome,
  kLateText,
  kHoldText,
  kAsDirectory,
};

// A null third field marks an option that takes no value. Otherwise it is what the option needs,
// used in messages such as "--dir needs a directory".
std::vector<cli::OptionRule> Rules() {
  return {
      {'h', "help", nullptr},
      {'n', "dry-run", nullptr},
      {'v', "verbose", nullptr},
      {'\0', "no-start", nullptr},
      {'\0', "skip-start", nullptr},
      {'\0', "no-finish", nullptr},
      {'\0', "wait-input", nullptr},
      {'d', "dir", "a directory"},
      {'\0', "beside", "the path of varnel"},
      {'\0', "start-delay", "a number of seconds"},
      {'\0', "send-time", "a number of seconds"},
      {'o', "outcome", "outcome markers"},
      {'\0', "stale", "markers"},
      {'\0', "detail", "a line of text"},
      {'\0', "detail-file", "a file"},
      {'\0', "late-outcome", "a number of seconds"},
      {'\0', "late-text", "a number of seconds"},
      {'\0', "hold-text", "a number of seconds"},
      {'\0', "as-directory", "markers"},
  };
}

// A number of seconds from 0 to a day, written plainly ("2", "0.5").
bool ParseSeconds(const std::string& text, double& seconds) {
  // Only digits and dots pass, which keeps out signs, exponents, "inf", "nan" and hex forms that
  // strtod would otherwise accept.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // "1.2.3" passes the character test, but strtod stops at the second dot, so the end check
  // refuses it. "0.5" gives 0.5, while "90000" is over a day and refused.
  if (end != text.c_str() + text.size() || !(value >= 0 && value <= kLongestDelay)) return false;
  seconds = value;
  return true;
}

// "2", "2,3" or "1,5,6": single digits from `low` to `high`, between commas.
bool ParseMarkers(const std::string& text, int low, int high, std::vector<int>& markers) {
  // A valid list alternates digit and comma, so its length is always odd: "1,5,6" has 5
  // characters, while "1," or "15" has 2 and fails here.
  if (text.size() % 2 == 0) return false;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    if (text[at] < '0' + low || text[at] > '0' + high) return false;
    // For "15,2", position 1 holds '5', not a comma, so it is refused. Nothing is pushed until the
    // whole text has been checked, so a refused value leaves `markers` as it was.
    if (at + 1 < text.size() && text[at + 1] != ',') return false;
  }
  // Appends rather than replaces, so a repeated option adds to the list and duplicates are kept.
  for (std::size_t at = 0; at < text.size(); at += 2) markers.push_back(text[at] - '0');
  return true;
}

// The message for a value that `option` does not take.
std::string Refused(const std::string& option, const char* needs, const std::string& value) {
  // Refused("--outcome", "outcome markers from 1 to 4 (0 for success)", "9") gives "--outcome
  // needs outcome markers from 1 to 4 (0 for success), not '9'".
  std::string message = option;
  message.append(" needs ").append(needs).append(", not '").append(value).append("'");
  return message;
}

bool Has(const std::vector<int>& markers, int marker) {
  return std::find(markers.begin(), markers.end(), marker) != markers.end();
}

}  // namespace

// Rounds to whole milliseconds and drops trailing zeros. 2.5 gives 2500 ms, "2" and the fraction
// "500", trimmed to "2.5". 0.05 gives 50 ms, and to_string(1050) minus its first digit is "050",
// which keeps the leading zero, trimmed to "0.05".
std::string SecondsText(double seconds) {
  const auto ms = static_cast<long long>(std::llround(seconds * 1000));
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text;
}

// Marker 2 gets a connection-failure text and any other marker a rejection text; both end their
// lines in CR LF, like the --detail lines RunSim builds.
std::string SampleDetail(int marker) {
  if (marker == 2) {
    return "Cannot connect to SMTP server mail.example.net:25\r\n"
           "Connection timed out after 30 seconds (3 attempts)\r\n";
  }
  return "554 5.7.1 Message rejected: recipient +49 170 0000000 unknown\r\n"
         "Gateway reply: SMS quota exceeded for this account\r\n";
}

std::string Usage() {
  return R"(Usage: varnel-sim [OPTION]...
Plays the SMS-sending program's side of Varnel's marker protocol: creates
E5.$$$ (sending began), then the outcome marker, if any, with its whole
text, then E6.$$$ (sending ended), in the directory where varnel runs.
It never deletes a marker; that is the monitor's job.

Where:
  -d, --dir DIR            create the markers in DIR (default: the current
                           directory)
      --beside PROGRAM     create them beside PROGRAM (the varnel executable)
Timing (seconds, fractions allowed):
      --start-delay S      wait S before the start marker (default 0; over 20
                           and the monitor times out)
      --send-time S        wait S between start and finish (default 2)
      --wait-input         before the start delay, wait for a line (Enter) on
                           standard input: the times count from that moment
Outcome:
  -o, --outcome N[,N...]   outcome markers to create before the finish:
                           1 dial-up failed, 2 SMTP connection failed,
                           3 sending failed, 4 name not found;
                           default none: the message was sent
      --detail LINE        a line of text for markers 2 and 3 (repeatable)
      --detail-file FILE   the bytes of FILE as text of markers 2 and 3
                           (default: a realistic sample)
Rehearsals:
      --no-start           never create the start marker
      --no-finish          never create the finish marker
      --stale N[,N...]     first, at once, leave markers 1 to 6 as an earlier,
                           interrupted run would
Breaking the protocol, for varnel-trace:
      --skip-start         leave out the start marker, play the rest
      --late-outcome S     create the outcome markers S after the finish marker
      --late-text S        write the first line of the text of marker 2 or 3
                           before the finish marker, the rest S after it
      --hold-text S        (Windows) hold marker 2 or 3 open without read
                           sharing until S after the finish marker
      --as-directory N[,N...]
                           make these markers (1 to 6) directories, not files
Other:
  -n, --dry-run            print the steps, create nothing
  -v, --verbose            tell each step on standard error
  -h, --help               show this help

Exit status: 0 once the scenario has been played, 1 if a marker could not be
created, 2 for bad arguments.
)";
}

// Options are applied in command-line order, so a later --dir or --beside overrides an earlier
// one, while --outcome, --stale, --as-directory and --detail accumulate.
Parsed ParseArguments(const std::vector<std::string>& args, const PathSyntax& syntax) {
  Parsed parsed;
  Options& options = parsed.options;
  const std::vector<cli::OptionRule> rules = Rules();
  const cli::CommandLine line = cli::ReadCommandLine(args, rules);
  auto fail = [&](const std::string& message) {
    parsed.error = message;
    return parsed;
  };
  if (!line.error.empty()) return fail(line.error);
  for (const cli::FoundOption& found : line.options) {
    const std::string name = cli::OptionName(rules[found.rule]);
    const std::string& value = found.value;
    double seconds = 0;
    switch (found.rule) {
      case kHelp:
        options.help = true;
        break;
      case kDryRun:
        options.dry_run = true;
        break;
      case kVerbose:
        options.verbose = true;
        break;
      case kNoStart:
        options.start = false;
        break;
      case kSkipStart:
        options.skip_start = true;
        break;
      case kNoFinish:
        options.finish = false;
        break;
      case kWaitInput:
        options.wait_input = true;
        break;
      case kDir:
      case kBeside:
        // An empty value is refused here because the rule table alone does not keep out an empty
        // word.
        if (value.empty()) return fail(name + " needs " + rules[found.rule].value);
        options.dir = found.rule == kDir ? value : ProgramDirectory(value, syntax);
        // --beside keeps the program path so that RunSim can later take the folder of its real
        // file; --dir clears it.
        options.beside = found.rule == kDir ? std::string() : value;
        break;
      case kStartDelay:
      case kSendTime:
      case kLateOutcome:
      case kLateText:
      case kHoldText:
        if (!ParseSeconds(value, seconds)) {
          return fail(Refused(name, "a number of seconds from 0 to 86400", value));
        }
        (found.rule == kStartDelay    ? options.start_delay
         : found.rule == kSendTime    ? options.send_time
         : found.rule == kLateOutcome ? options.late_outcome
         : found.rule == kLateText    ? options.late_text
                                      : options.hold_text) = seconds;
        break;
      case kOutcome:
        // The low bound 0 admits "0" for success; it is removed after the loop.
        if (!ParseMarkers(value, 0, 4, options.outcomes)) {
          return fail(Refused(name, "outcome markers from 1 to 4 (0 for success)", value));
        }
        break;
      case kStale:
      case kAsDirectory:
        if (!ParseMarkers(value, 1, 6,
                          found.rule == kStale ? options.stale : options.directories)) {
          return fail(Refused(name, "markers from 1 to 6", value));
        }
        break;
      case kDetail:
        options.detail_lines.push_back(value);
        break;
      default:
        if (value.empty()) return fail(name + " needs a file");
        options.detail_file = value;
        break;
    }
  }
  // "0" asks for success: no outcome marker.
  options.outcomes.erase(std::remove(options.outcomes.begin(), options.outcomes.end(), 0),
                         options.outcomes.end());
  if (!options.detail_lines.empty() && !options.detail_file.empty()) {
    return fail("give --detail or --detail-file, not both");
  }
  if (options.late_text >= 0 && options.hold_text >= 0) {
    return fail("give --late-text or --hold-text, not both");
  }
  const bool has_detail =
      std::any_of(options.outcomes.begin(), options.outcomes.end(), IsDetailMarker);
  // Both options only change how the text of marker 2 or 3 is written, so without such an outcome
  // they would do nothing: "-o 1 --late-text 2" is refused.
  if ((options.late_text >= 0 || options.hold_text >= 0) && !has_detail) {
    return fail(std::string(options.late_text >= 0 ? "--late-text" : "--hold-text") +
                " needs a detail marker: -o 2 or -o 3");
  }
  if (options.late_outcome >= 0 && options.outcomes.empty()) {
    return fail("--late-outcome needs outcome markers: -o 1 to -o 4");
  }
  return parsed;
}

// Builds the list without touching any file. The wait lambda adds nothing for zero seconds, so a
// start delay of 0 yields no step.
std::vector<Step> Plan(const Options& options, const std::optional<std::string>& detail) {
  std::vector<Step> steps;
  auto wait = [&](double seconds) {
    if (seconds > 0) steps.push_back(Step{Step::Kind::kWait, seconds, 0, std::string()});
  };
  // Markers other than 2 and 3 are empty files; those two take the --detail or --detail-file text,
  // or the sample when neither was given.
  auto text_of = [&](int marker) {
    if (!IsDetailMarker(marker)) return std::string();
    return detail ? *detail : SampleDetail(marker);
  };
  // A detail text still being written across the finish: its first line
  // now, the rest later.
  auto first_part = [&](const std::string& text) {
    const std::size_t line_end = text.find('\n');
    // "A\r\nB\r\n" splits into "A\r\n" now and "B\r\n" later. A text whose only newline is its
    // last byte, or that has none, is cut at half its length instead, so that a rest remains:
    // "AB\r\n" splits into "AB" and "\r\n".
    return text.substr(0, line_end == std::string::npos || line_end + 1 == text.size()
                              ? text.size() / 2
                              : line_end + 1);
  };
  auto create = [&](int marker) {
    // A marker named in --as-directory becomes a directory whatever its role, so it gets no text
    // and end_texts skips it.
    if (Has(options.directories, marker)) {
      steps.push_back(Step{Step::Kind::kCreateDirectory, 0, marker, std::string()});
      return;
    }
    const std::string text = text_of(marker);
    const bool detail_marker = IsDetailMarker(marker);
    if (detail_marker && options.late_text >= 0) {
      steps.push_back(Step{Step::Kind::kBeginText, 0, marker, first_part(text)});
    } else if (detail_marker && options.hold_text >= 0) {
      // The trailing false is share_read: the whole text is written at once, but the file stays
      // open without read sharing until end_texts closes it.
      steps.push_back(Step{Step::Kind::kBeginText, 0, marker, text, false});
    } else {
      steps.push_back(Step{Step::Kind::kCreate, 0, marker, text});
    }
  };
  // One wait, then a kEndText for each detail outcome marker. With `rest` it writes what
  // first_part left out; otherwise it writes nothing more and only closes the held file.
  auto end_texts = [&](double after, bool rest) {
    wait(after);
    for (const int marker : options.outcomes) {
      if (!IsDetailMarker(marker) || Has(options.directories, marker)) continue;
      const std::string text = text_of(marker);
      steps.push_back(Step{Step::Kind::kEndText, 0, marker,
                           rest ? text.substr(first_part(text).size()) : std::string()});
    }
  };

  // Stale markers come first, with no wait, and before --no-start is checked, so "--no-start
  // --stale 5,6" leaves only those two markers.
  for (const int marker : options.stale) create(marker);
  if (!options.start) return steps;
  // The input wait comes before the start delay, so every later delay counts from the moment Enter
  // is pressed.
  if (options.wait_input) steps.push_back(Step{Step::Kind::kWaitInput, 0, 0, std::string()});
  wait(options.start_delay);
  if (!options.skip_start) create(kStartMarker);
  wait(options.send_time);
  // Without --late-outcome the outcome markers are complete before the finish marker. With "-o 2
  // --late-outcome 1", marker 2 is made one second after the finish marker instead.
  if (options.late_outcome < 0) {
    for (const int marker : options.outcomes) create(marker);
  }
  if (options.finish) create(kFinishMarker);
  if (options.late_outcome >= 0) {
    wait(options.late_outcome);
    for (const int marker : options.outcomes) create(marker);
  }
  // At most one of these runs, since ParseArguments refuses --late-text and --hold-text together.
  if (options.late_text >= 0) end_texts(options.late_text, true);
  if (options.hold_text >= 0) end_texts(options.hold_text, false);
  return steps;
}

}  // namespace varnel::sim
