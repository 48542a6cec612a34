// The lines of the trace that tell each change of a marker as it happens:
// what was there when the trace began, what appeared or went, a text that
// grows, a detail file that cannot be opened. They say what was seen and
// judge nothing.
#ifndef VARNEL_TRACE_TELLING_H_
#define VARNEL_TRACE_TELLING_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/evidence.h"
#include "trace/look.h"

namespace varnel::trace {

/// A line of the trace: when (milliseconds since the trace began) and what.
struct Line {
  std::int64_t ms;
  std::string text;
};

/// A marker name at one look: what was there, and when. By index 1 to 6.
using Sights = std::array<Sight, 7>;

/// Changes in the size of a text are told at most this often.
constexpr Moment kGrowthLine = 100000;

/// Milliseconds, rounded down, of a moment.
std::int64_t Ms(Moment moment);

class Teller {
 public:
  /// The markers there when the trace began.
  void Begin(const Sights& look, std::vector<Line>& lines);
  /// A making or removal, as the look after it shows the name.
  void Tell(const Fact& fact, const Sights& look, Moment now, std::vector<Line>& lines);
  /// Texts that grew or shrank, and files that went once their last
  /// handle closed.
  void Growth(const Sights& look, Moment now, std::vector<Line>& lines);
  /// The detail files that the look tried to open.
  void Probed(const Sights& look, Moment now, std::vector<Line>& lines);
  /// The look at the detail file `index` before this one that opened it.
  const Entry& probed(int index) const { return probed_[static_cast<std::size_t>(index)]; }

 private:
  std::array<Entry, 7> told_{};  // the last state told of each marker
  std::array<Moment, 7> told_at_{};
  std::array<Entry, 7> probed_{};
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_TELLING_H_
