#include "trace/model.h"

#include <algorithm>
#include <string>

#include "markers/markers.h"
#include "monitor/run.h"
#include "platform/platform.h"

namespace varnel::trace {

namespace {

// The replay's monitor stands in a folder of its own name; only the marker
// digit of a path matters.
constexpr const char* kReplayExecutable = "/varnel/varnel";

// Thrown by a poll after the end of what was seen.
struct BeyondHistory {};

// The platform of a replayed run: markers from the history at the virtual
// time, pauses that move that time on, nothing written, no detail text
// read (the outcome never depends on it).
class ReplayPlatform : public Platform {
 public:
  ReplayPlatform(const History& history, Replay& replay, std::int64_t pause, std::int64_t until)
      : history_(history), replay_(replay), pause_(pause), until_(until), now_(replay.first_poll) {}

  std::string ExecutablePath() override { return kReplayExecutable; }
  PathSyntax Syntax() override { return PathSyntax{}; }

  bool IsNonDirectory(const std::string& path) override {
    if (now_ > until_) throw BeyondHistory{};
    const int index = Index(path);
    const Entry::Kind kind = history_.At(now_)[static_cast<std::size_t>(index)];
    const bool present = kind == Entry::Kind::kFile || kind == Entry::Kind::kOther;
    if (index == kStartMarker) {
      if (present && replay_.start_seen < 0) replay_.start_seen = now_;
      replay_.decided = now_;
    } else if (index == kFinishMarker) {
      replay_.decided = now_;
    }
    return present;
  }

  void RemoveFile(const std::string& path) override {
    replay_.deleted[static_cast<std::size_t>(Index(path))] = true;
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& /*path*/) override {
    return nullptr;
  }
  void SleepOneSecond() override { now_ += pause_; }
  bool WriteStdout(std::string_view /*bytes*/) override { return true; }

 private:
  // "/varnel/E4.$$$" is marker 4.
  static int Index(const std::string& path) { return path[path.size() - 5] - '0'; }

  const History& history_;
  Replay& replay_;
  std::int64_t pause_;
  std::int64_t until_;
  std::int64_t now_;
};

}  // namespace

Kinds KindsOf(const Look& look) {
  Kinds kinds{};
  for (int index = 1; index <= kFinishMarker; ++index) {
    kinds[static_cast<std::size_t>(index)] = look[index].kind;
  }
  return kinds;
}

void History::Add(std::int64_t ms, const Look& look) {
  const Kinds kinds = KindsOf(look);
  if (!samples_.empty() && samples_.back().kinds == kinds) return;
  samples_.push_back(Sample{ms, kinds});
}

Kinds History::At(std::int64_t ms) const {
  if (samples_.empty()) return Kinds{};
  const auto after = std::upper_bound(samples_.begin(), samples_.end(), ms,
                                      [](std::int64_t t, const Sample& s) { return t < s.ms; });
  return after == samples_.begin() ? samples_.front().kinds : std::prev(after)->kinds;
}

std::vector<std::int64_t> History::ChangeTimes() const {
  std::vector<std::int64_t> times;
  times.reserve(samples_.size());
  for (const Sample& sample : samples_) times.push_back(sample.ms);
  return times;
}

Replay ReplayRun(const History& history, std::int64_t first_poll, std::int64_t pause,
                 std::int64_t until) {
  Replay replay;
  replay.first_poll = first_poll;
  ReplayPlatform platform(history, replay, pause, until);
  try {
    replay.outcome = RunMonitor(platform, kReplayExecutable);
    replay.ended = true;
  } catch (const BeyondHistory&) {
    replay.outcome = -1;
  }
  return replay;
}

std::set<std::int64_t> FirstPolls(const History& history, std::int64_t lo, std::int64_t hi,
                                  std::int64_t pause, std::int64_t until) {
  std::set<std::int64_t> polls = {lo, hi};
  std::vector<std::int64_t> changes = history.ChangeTimes();
  // The last moment that counts is a bound too: a poll just at it decides
  // as late as any can.
  changes.push_back(until + 1);
  for (const std::int64_t change : changes) {
    if (change > until + 1) break;
    // Poll k falls on the change when the first poll is change - k * pause.
    const std::int64_t k_lo = std::max<std::int64_t>(0, (change - hi + pause - 1) / pause);
    for (std::int64_t k = k_lo; change - k * pause >= lo - 1; ++k) {
      for (const std::int64_t first : {change - k * pause, change - k * pause - 1}) {
        if (first >= lo && first <= hi) polls.insert(first);
      }
    }
  }
  return polls;
}

}  // namespace varnel::trace
