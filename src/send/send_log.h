// The log of sends that --log keeps, a line for each, and the summary that
// --summary prints of it: an operator sees a night of sends at a glance.
#ifndef VARNEL_SEND_SEND_LOG_H_
#define VARNEL_SEND_SEND_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::send {

/// varnel-send's exit statuses of its own. The others are varnel's.
constexpr int kCannotRun = 97;  // nothing started: bad usage, a program that cannot run, no lock
constexpr int kUnderWay = 98;   // nothing started: a send is under way
constexpr int kOtherwise = 99;  // varnel was interrupted or ended otherwise
/// In a record: varnel-send was stopped (Ctrl+C, a termination request).
constexpr int kStopped = -1;

/// Whether `status` is one of varnel's own outcomes (0 to 4, 10).
bool IsOutcome(int status);

/// What varnel-send's exit status `status` means, in a few words ("sent",
/// "sending the message failed", "not started: a send is under way").
std::string Meaning(int status);

/// One send, as the log keeps it.
struct SendRecord {
  std::string begun;    // local time it began, "2026-12-14 03:12:05"
  std::int64_t ms = 0;  // how long it took
  int status = 0;       // its exit status, or kStopped
  std::string meaning;  // what that means, as the send said it (Meaning, or more)
  std::string trace;    // the trace's verdict ("kept", "broken", ...), empty: no trace
};

/// The log's line for `record`: "2026-12-14 03:12:05 | 12.3 s | 3 sending
/// the message failed | trace kept", with a line feed.
std::string LogLine(const SendRecord& record);

/// Reads a line of the log (without its line feed). False when it is not
/// one.
bool ReadLogLine(std::string_view line, SendRecord& record);

/// The summary of the log `log`, named `name`: how many sends, each outcome
/// with its count, the trace's verdicts, the sends whose sender broke the
/// protocol, and the slowest sends.
std::string Summary(std::string_view log, const std::string& name);

}  // namespace varnel::send

#endif  // VARNEL_SEND_SEND_LOG_H_
