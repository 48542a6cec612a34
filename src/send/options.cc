/*
 * Turns varnel-send's argument list into Options or an error message, and supplies the help text.
 * ParseArguments hands the table from Rules to cli::ReadCommandLine, then walks each option found
 * by its index in that table and stores its value in the matching Options field. The words after
 * -- become the sender. A parse error, an empty value, a bad --sender-wait number or a missing
 * sender stops the walk, and the message goes in Parsed::error, which the caller checks before
 * using the options.
 */
#include "send/options.h"

#include "cli/command_line.h"

namespace varnel::send {

namespace {

// These values are indexes into the vector Rules returns, and found.rule is compared with them.
// Their order must match that vector entry for entry, so a new option goes in at the same place in
// both.
enum Option : std::size_t {
  kVarnelOption,
  kTraceOption,
  kSenderWaitOption,
  kLogOption,
  kSummaryOption,
  kHelpOption
};

// The third field names the option's value and also ends the "needs ..." message. Help's is null,
// but help is handled before the value check, so the null never reaches that message.
std::vector<cli::OptionRule> Rules() {
  return {
      {'\0', "varnel", "the path of varnel"},
      {'\0', "trace", "a file"},
      {'\0', "sender-wait", "a number of seconds"},
      {'\0', "log", "a file"},
      {'\0', "summary", "a file"},
      {'h', "help", nullptr},
  };
}

}  // namespace

// RunSend prints this raw string as it stands for --help. The default of 60 it gives for
// --sender-wait is Options::sender_wait's initializer.
std::string Usage() {
  return R"(Usage: varnel-send [OPTIONS] -- SENDER [ARGUMENT...]
       varnel-send --summary FILE
Runs one send: starts varnel and the SMS-sending program SENDER with its
arguments, one send at a time in varnel's marker folder, and exits with
varnel's exit status. varnel's report goes to standard output untouched;
varnel-send says what it does, a line each, on standard error.

Before anything starts, it takes the lock varnel-send.lock in the marker
folder (a second send exits 98 and names the send that holds it), removes
the markers that an interrupted run left a minute or more before (a marker
made less than a minute before belongs to a sending under way: 98), and
checks that varnel, the sender and the files it writes can be used (97).
Once varnel has ended, it waits for the sender, ends it and all it started
past --sender-wait, and removes the markers the sender left.

      --varnel PATH        the varnel to run (default: the one beside
                           varnel-send); its folder is the marker folder
      --trace FILE         watch the folder as varnel-trace does and append
                           its lines to FILE
      --sender-wait S      once varnel has ended, wait S seconds (default
                           60) for the sender to end before ending it
      --log FILE           append a line for the send to FILE: when, how
                           long, the outcome, the trace's verdict
      --summary FILE       print a summary of such a log and exit
  -h, --help               show this help

Exit status: varnel's (0 sent, 1 to 4 a failure, 10 the sender did not
start within 20 s); 97 nothing started: bad arguments, a program that cannot
run, a file that cannot be written or a lock that cannot be made; 98 nothing
started: a send is under way; 99 varnel was interrupted or ended otherwise.
Stopped itself (Ctrl+C, SIGTERM), it ends the sender and varnel and then
ends as the stop would have ended it.
)";
}

Parsed ParseArguments(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& options = parsed.options;
  // Kept in a local so that rules[found.rule] below indexes the same table the command line was
  // read against.
  const std::vector<cli::OptionRule> rules = Rules();
  const cli::CommandLine line = cli::ReadCommandLine(args, rules, true);
  // Stores the message and returns the whole Parsed by value. Each "return fail(...)" ends the
  // walk, keeping the options read so far beside the error.
  auto fail = [&](const std::string& message) {
    parsed.error = message;
    return parsed;
  };
  if (!line.error.empty()) return fail(line.error);
  for (const cli::FoundOption& found : line.options) {
    const std::string& value = found.value;
    // Help is noted and the walk goes on, so a bad option after -h still ends in an error rather
    // than the help.
    if (found.rule == kHelpOption) {
      options.help = true;
      continue;
    }
    // An empty value, as in --trace "", is refused with a message built from the rule, e.g.
    // "--trace needs a file".
    if (value.empty()) {
      return fail(cli::OptionName(rules[found.rule]) + " needs " + rules[found.rule].value);
    }
    long long seconds = 0;
    switch (found.rule) {
      case kVarnelOption:
        options.varnel = value;
        break;
      case kTraceOption:
        options.trace = value;
        break;
      case kSenderWaitOption:
        // 0 is allowed: in the send, a limit of 0 seconds ends the sender as soon as varnel has
        // ended. "x" gives "--sender-wait needs seconds from 0 to 86400, not 'x'".
        if (!cli::ReadNumber(value, 0, 86400, seconds)) {
          return fail("--sender-wait needs seconds from 0 to 86400, not '" + value + "'");
        }
        options.sender_wait = seconds;
        break;
      case kLogOption:
        options.log = value;
        break;
      // Only kSummaryOption reaches here, since help was handled before the switch.
      default:
        options.summary = value;
        break;
    }
  }
  options.sender = line.command;
  // Help and a log's summary send nothing and need no sender. Any other run without "-- SENDER",
  // the empty argument list among them, fails on the next line.
  if (options.help || !options.summary.empty()) return parsed;
  if (options.sender.empty()) return fail("the sender is missing: -- SENDER [ARGUMENT...]");
  return parsed;
}

}  // namespace varnel::send
