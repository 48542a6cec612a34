// varnel-send's command line.
#ifndef VARNEL_SEND_OPTIONS_H_
#define VARNEL_SEND_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::send {

/// What to send, and how.
struct Options {
  std::string varnel;               // --varnel; empty: the one beside varnel-send
  std::string trace;                // --trace's file; empty: no trace
  std::int64_t sender_wait = 60;    // --sender-wait, in seconds
  std::string log;                  // --log's file
  std::string summary;              // --summary's file: print its summary, send nothing
  std::vector<std::string> sender;  // the sender and its arguments, after --
  bool help = false;
};

/// The outcome of reading the command line: options, or an error message.
struct Parsed {
  Options options;
  std::string error;  // empty when the arguments were good
};

/// Reads the arguments (without the program name).
Parsed ParseArguments(const std::vector<std::string>& args);

/// The --help text.
std::string Usage();

}  // namespace varnel::send

#endif  // VARNEL_SEND_OPTIONS_H_
