/*
 * Writes and reads the text that a send leaves in its lock file, and says in words who holds the
 * lock. Encode writes one "key value" line for the send, its machine, its start and each child
 * started, then "end". Decode reads that back: it takes CRLF endings, skips unknown keys, and
 * succeeds only once "end" is read and the send has a nonzero process number. SendOf and Describe
 * phrase the holder, and Describe asks the caller's `runs` which recorded processes still run.
 */
#include "send/holder.h"

#include <cstdlib>
#include <vector>

namespace varnel::send {

namespace {

std::string ProcessText(const Process& process) {
  // {31273, ""} gives "31273"; a start mark follows after one blank.
  return std::to_string(process.id) + (process.began.empty() ? "" : " " + process.began);
}

// "31273 2735611" as a process: its number, then the mark of its start.
bool ReadProcess(std::string_view text, Process& process) {
  const std::size_t blank = text.find(' ');
  const std::string number(text.substr(0, blank));
  // Only digits may come before the blank, so an empty or signed number is refused.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  process.id = std::strtoll(number.c_str(), nullptr, 10);
  // With no blank, `began` stays empty, as ProcessText wrote it.
  process.began = blank == std::string_view::npos ? "" : std::string(text.substr(blank + 1));
  return true;
}

std::string Named(const char* what, const Process& process) {
  // "varnel (process 100)".
  return std::string(what) + " (process " + std::to_string(process.id) + ")";
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // For three items, i = 1 adds ", " and i = 2 adds " and ".
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

std::string Encode(const Holder& holder) {
  std::string text = "varnel-send " + ProcessText(holder.send) + "\n";
  text += "machine " + holder.machine + "\n";
  text += "begun " + holder.begun + "\n";
  // Id 0 means that child was not started; its line is left out, and Decode then leaves the id at
  // 0.
  if (holder.varnel.id != 0) text += "varnel " + ProcessText(holder.varnel) + "\n";
  if (holder.sender.id != 0) text += "sender " + ProcessText(holder.sender) + "\n";
  return text + "end\n";
}

bool Decode(std::string_view text, Holder& holder) {
  // Reset, so that keys missing from the text leave their fields at the defaults.
  holder = Holder{};
  bool whole = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // cut short
    std::string_view line = text.substr(0, end);
    // Lines ending in CRLF are read like LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    const std::string_view key = line.substr(0, blank);
    const std::string_view value =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    // A key with no blank gets an empty value, which ReadProcess refuses.
    if (key == "varnel-send" && !ReadProcess(value, holder.send)) return false;
    if (key == "varnel" && !ReadProcess(value, holder.varnel)) return false;
    if (key == "sender" && !ReadProcess(value, holder.sender)) return false;
    if (key == "machine") holder.machine = std::string(value);
    if (key == "begun") holder.begun = std::string(value);
    if (key == "end") {
      whole = true;  // what follows is left of a longer text before
      break;
    }
  }
  // A text that has "end" but no "varnel-send" line fails, since the send's id stays 0.
  return whole && holder.send.id != 0;
}

std::string SendOf(const Holder& holder, const std::string& here) {
  // The machine is named only when it is not `here`.
  return "the send begun at " + holder.begun +
         (holder.machine == here ? "" : " on " + holder.machine) + " by " +
         Named("varnel-send", holder.send);
}

std::string Describe(const Holder& holder, const std::string& here,
                     const std::function<bool(const Process&)>& runs) {
  std::string text = SendOf(holder, here);
  // `runs` can only check processes on this machine.
  if (holder.machine != here) return text + ", whose processes cannot be seen from here";
  // While the send itself runs, its children are not looked at.
  if (runs(holder.send)) return text + ", which still runs";
  std::vector<std::string> running;
  std::vector<std::string> ended;
  for (const auto& [what, process] :
       {std::pair<const char*, const Process&>{"varnel", holder.varnel},
        {"sender", holder.sender}}) {
    // Children that were never started are not mentioned.
    if (process.id == 0) continue;
    (runs(process) ? running : ended).push_back(Named(what, process));
  }
  text += ", which has ended";
  if (!ended.empty()) {
    text += (ended.size() == 1 ? ", and so has its " : ", and so have its ") + Listed(ended);
  }
  if (!running.empty()) {
    // "...; its varnel (process 100) and sender (process 200) still run".
    return text + "; its " + Listed(running) + (running.size() == 1 ? " still runs" : " still run");
  }
  // The system holds the lock for a process that inherited it.
  return text + "; a process that its sender started still holds it";
}

}  // namespace varnel::send
