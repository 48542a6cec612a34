/*
 * Writes and reads the one-line records of a send log and builds an operator's summary from a
 * log's text. LogLine joins a record's start, duration, status with its meaning, and trace verdict
 * with " | ". ReadLogLine splits a line at that separator and rebuilds the record, refusing lines
 * that do not parse. Summary reads the log line by line through ReadLogLine, counts outcomes and
 * verdicts in ordered maps, and lists sends with a broken trace, the three slowest sends and the
 * lines that were not records.
 */
#include "send/send_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace varnel::send {

namespace {

constexpr std::string_view kBar = " | ";

// "12.3": tenths of a second.
std::string Tenths(std::int64_t ms) {
  // Rounds to the nearest tenth: 12345 ms gives 123 tenths, "12.3"; 12350 ms gives 124, "12.4".
  const std::int64_t tenths = (ms + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// The fields of a line, split at " | ".
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    // With no bar left, substr takes the rest, so the last field is pushed before returning; an
    // empty line gives one empty field.
    const std::size_t bar = line.find(kBar);
    fields.push_back(line.substr(0, bar));
    if (bar == std::string_view::npos) return fields;
    line.remove_prefix(bar + kBar.size());
  }
}

// "  8" : a count right-aligned in `width`.
std::string Padded(const std::string& text, std::size_t width) {
  // Text wider than `width` is kept whole, not cut.
  return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

// ReadLogLine maps "-" back to kStopped.
std::string StatusText(int status) { return status == kStopped ? "-" : std::to_string(status); }

std::string Slowest(std::vector<SendRecord> records) {
  // Stable, so of equally slow sends the earlier in the log comes first; the copy leaves the
  // caller's order alone.
  std::stable_sort(records.begin(), records.end(),
                   [](const SendRecord& a, const SendRecord& b) { return a.ms > b.ms; });
  std::string text = "slowest:";
  for (std::size_t i = 0; i < records.size() && i < 3; ++i) {
    const SendRecord& record = records[i];
    text += std::string(i == 0 ? " " : "; ") + Tenths(record.ms) + " s, " + record.begun + " (" +
            StatusText(record.status) + " " + record.meaning + ")";
  }
  return text + "\n";
}

}  // namespace

bool IsOutcome(int status) { return (status >= 0 && status <= 4) || status == 10; }

std::string Meaning(int status) {
  switch (status) {
    case 0:
      return "sent";
    case 1:
      return "dial-up connection failed";
    case 2:
      return "connecting to the SMTP server failed";
    case 3:
      return "sending the message failed";
    case 4:
      return "a name was not found";
    case 10:
      return "the sender did not start within 20 s";
    case kCannotRun:
      return "not started: something cannot run";
    case kUnderWay:
      return "not started: a send is under way";
    case kStopped:
      return "interrupted";
    default:
      // kOtherwise (99) and every status not named above end here.
      return "varnel interrupted or ended otherwise";
  }
}

std::string LogLine(const SendRecord& record) {
  std::string line = record.begun;
  line += kBar;
  line += Tenths(record.ms) + " s";
  line += kBar;
  line += StatusText(record.status) + " " + record.meaning;
  line += kBar;
  line += record.trace.empty() ? "no trace" : "trace " + record.trace;
  return line + "\n";
}

bool ReadLogLine(std::string_view line, SendRecord& record) {
  // Drops one carriage return, so lines ending in CR LF still read.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> fields = Fields(line);
  // A meaning or trace holding " | " yields more than four fields, and the line is refused.
  if (fields.size() != 4) return false;
  record = SendRecord{};
  record.begun = std::string(fields[0]);
  const std::string seconds(fields[1]);
  char* end = nullptr;
  const double value = std::strtod(seconds.c_str(), &end);
  // The field must be a non-negative number followed by exactly " s": "12.3 s" gives 12300 ms.
  if (end == seconds.c_str() || std::string_view(end) != " s" || value < 0) return false;
  record.ms = std::llround(value * 1000);
  const std::string_view outcome = fields[2];
  const std::size_t blank = outcome.find(' ');
  const std::string code(outcome.substr(0, blank));
  if (code == "-") {
    record.status = kStopped;
  } else if (!code.empty() && code.size() < 10 &&
             code.find_first_not_of("0123456789") == std::string::npos) {
    // At most nine digits, so the value fits an int; a sign is refused, and only "-" means
    // stopped.
    record.status = static_cast<int>(std::strtol(code.c_str(), nullptr, 10));
  } else {
    return false;
  }
  // With no blank, the code stands alone and the meaning is empty.
  record.meaning = blank == std::string_view::npos ? "" : std::string(outcome.substr(blank + 1));
  const std::string_view trace = fields[3];
  if (trace.substr(0, 6) == "trace ") {
    // "trace " with nothing after gives an empty trace, which LogLine writes back as "no trace".
    record.trace = std::string(trace.substr(6));
  } else if (trace != "no trace") {
    return false;
  }
  return true;
}

std::string Summary(std::string_view log, const std::string& name) {
  std::vector<SendRecord> records;
  int unread = 0;
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    const std::string_view line = log.substr(0, end);
    // A last line without a line feed is still read.
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    SendRecord record;
    if (ReadLogLine(line, record)) {
      records.push_back(record);
    } else if (!line.empty() && line != "\r") {
      ++unread;
    }
  }
  std::string text =
      std::to_string(records.size()) + (records.size() == 1 ? " send" : " sends") + " in " + name;
  // First and last in log order, not by time.
  if (!records.empty()) text += ", from " + records.front().begun + " to " + records.back().begun;
  text += "\n";
  std::map<int, int> outcomes;  // by status: -1 first, then 0, 1...
  std::map<std::string, int> verdicts;
  std::string breaches;
  for (const SendRecord& record : records) {
    ++outcomes[record.status];
    // Verdicts print in alphabetical order, as the map keeps them.
    ++verdicts[record.trace.empty() ? "no trace" : record.trace];
    if (record.trace == "broken") {
      breaches += (breaches.empty() ? " " : ", ") + record.begun;
    }
  }
  for (const auto& [status, count] : outcomes) {
    text += Padded(std::to_string(count), 6) + "  " + Padded(StatusText(status), 3) + " " +
            Meaning(status) + "\n";
  }
  // The trace, protocol and slowest lines appear only when there is at least one record.
  if (!records.empty()) {
    text += "trace:";
    const char* separator = " ";
    for (const auto& [verdict, count] : verdicts) {
      text += separator + std::to_string(count) + " " + verdict;
      separator = ", ";
    }
    text += "\n";
    text += "protocol broken:" + (breaches.empty() ? std::string(" none") : breaches) + "\n";
    text += Slowest(records);
  }
  if (unread > 0) text += std::to_string(unread) + " lines were not sends of varnel-send\n";
  return text;
}

}  // namespace varnel::send
