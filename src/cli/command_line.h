// The command lines of varnel-sim and varnel-trace, read the one way both
// programs share. The monitor itself takes no arguments.
#ifndef VARNEL_CLI_COMMAND_LINE_H_
#define VARNEL_CLI_COMMAND_LINE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace varnel::cli {

/// An option a program takes: `-x`, `--name` or both, with or without a value.
struct OptionRule {
  char short_name = '\0';           // '\0': none
  const char* long_name = nullptr;  // without the dashes; nullptr: none
  const char* value = nullptr;      // what the value is, for messages ("a directory");
                                    // nullptr: a flag, which takes none
};

/// One option found on a command line.
struct FoundOption {
  std::size_t rule;   // the index of its OptionRule
  std::string value;  // empty for a flag
};

/// A command line as read: the options in the order given, or an error.
struct CommandLine {
  std::vector<FoundOption> options;
  std::vector<std::string> command;  // the words after `--`, where a command is taken
  std::string error;                 // one line, empty when the command line was good
};

/// Reads `args` (without the program name) as getopt_long does: `-x VALUE`
/// or `-xVALUE`, `--name VALUE` or `--name=VALUE`, flags grouped as `-nv`,
/// and `--` ending the options. Every word must belong to an option: an
/// unknown option, a stray word, a missing value or a value given to a flag
/// is an error, named in the message. With `takes_command`, the words
/// after `--` are a command to run, kept as they are.
CommandLine ReadCommandLine(const std::vector<std::string>& args,
                            const std::vector<OptionRule>& rules, bool takes_command = false);

/// How the option was written on the command line, for messages: `--dir`
/// when it has a long name, else `-d`.
std::string OptionName(const OptionRule& rule);

/// Reads a whole decimal number from `low` to `high` (no sign, no blanks).
bool ReadNumber(const std::string& text, long long low, long long high, long long& number);

}  // namespace varnel::cli

#endif  // VARNEL_CLI_COMMAND_LINE_H_
