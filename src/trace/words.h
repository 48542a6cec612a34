// The words of the trace's lines: times, markers, outcomes.
#ifndef VARNEL_TRACE_WORDS_H_
#define VARNEL_TRACE_WORDS_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "trace/look.h"

namespace varnel::trace {

/// Milliseconds as seconds with three decimals: "12.345".
std::string Seconds(std::int64_t ms);
/// A moment's distance in microseconds, as seconds: "12.345".
std::string SecondsOf(Moment us);
/// A span of time in microseconds, as seconds: "0.050" when it is known to
/// the millisecond, "0.040 to 0.060" otherwise.
std::string SecondsBetween(Moment least, Moment most);
/// An age in milliseconds, as a person reads it: "3.200 s", "12 min 5 s",
/// "2 h 5 min", "3 days".
std::string Age(std::int64_t ms);
std::string Bytes(std::uint64_t size);
/// "start", "finish", "outcome 3".
std::string Meaning(int index);
/// The name and meaning columns of a marker's line: "E5.$$$  start      ".
std::string MarkerLabel(int index);
/// What varnel reports for an outcome, in words: "3, sending the message
/// failed".
std::string OutcomeWords(int outcome);
/// "0 or 1", "0, 1 or 4".
std::string Either(const std::set<int>& outcomes);
/// "E1.$$$", "E1.$$$ and E6.$$$", "E1.$$$, E4.$$$ and E6.$$$".
std::string Names(const std::vector<int>& indexes);
/// "a, b and c".
std::string Listed(const std::vector<std::string>& items);

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_WORDS_H_
