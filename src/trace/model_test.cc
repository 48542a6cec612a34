// The replay of varnel's run against changes known within windows.
#include "trace/model.h"

#include <gtest/gtest.h>

#include <set>

#include "markers/markers.h"

namespace varnel::trace {
namespace {

constexpr Moment kMs = 1000;

// A varnel that keeps time exactly: pauses of a second, no steps.
constexpr Envelope kExact = {0, 1000 * kMs, 1000 * kMs, 0};
// One as the trace takes it: pauses of 1 to 1.5 s, steps of up to 0.2 s.
constexpr Envelope kWide = {3000 * kMs, 1000 * kMs, 1500 * kMs, 200 * kMs};

using Kind = Entry::Kind;

// Marker `index` made (or removed) at a moment in [lo, hi] milliseconds.
Fact Made(int index, Moment lo, Moment hi = -1) {
  return Fact{index, Fact::What::kMade, Kind::kFile, lo * kMs, (hi < 0 ? lo : hi) * kMs};
}
Fact Gone(int index, Moment lo, Moment hi = -1) {
  return Fact{index, Fact::What::kRemoved, Kind::kAbsent, lo * kMs, (hi < 0 ? lo : hi) * kMs};
}

// Each marker's facts in the order given; others ordered by `orders`.
History With(std::vector<Fact> facts, std::vector<Order> orders = {}) {
  History history;
  history.facts = std::move(facts);
  history.orders = std::move(orders);
  for (std::size_t i = 0; i < history.facts.size(); ++i) {
    history.origin.push_back(static_cast<int>(i));
  }
  for (std::size_t b = 0; b < history.facts.size(); ++b) {
    for (std::size_t a = 0; a < b; ++a) {
      if (history.facts[a].index == history.facts[b].index) {
        history.orders.push_back(Order{static_cast<int>(a), static_cast<int>(b)});
      }
    }
  }
  return history;
}

RunBounds Started(Moment lo, Moment hi, Moment until) {
  RunBounds run;
  run.first_lo = lo * kMs;
  run.first_hi = hi * kMs;
  run.until = until * kMs;
  return run;
}

std::set<int> Outcomes(const std::vector<Replay>& replays) {
  std::set<int> outcomes;
  for (const Replay& replay : replays) outcomes.insert(replay.outcome);
  return outcomes;
}

TEST(ReplayTest, VarnelPollsASecondApartFromItsFirstPoll) {
  const History history = With({Made(5, 2500), Made(3, 4200), Made(6, 4200)});
  // Polls at 100, 1100, 2100 miss the start marker; 3100 finds it; the
  // finish wait finds the finish marker at 5100.
  const auto replays = Replays(history, kExact, Started(100, 100, 60000));
  ASSERT_EQ(replays.size(), 1U);
  EXPECT_EQ(replays[0].outcome, 3);
  EXPECT_EQ(replays[0].decided.least, 5100 * kMs);
  EXPECT_EQ(replays[0].decided.most, 5100 * kMs);
  EXPECT_EQ(replays[0].found[3], 1);
  EXPECT_EQ(replays[0].found[1], -1);
}

TEST(ReplayTest, TwentyPollsForTheStartMarker) {
  const History history = With({Made(5, 19500), Made(6, 19500)});
  // The twentieth poll, at 19000 + the first, decides.
  EXPECT_EQ(Outcomes(Replays(history, kExact, Started(0, 0, 60000))), std::set<int>{10});
  EXPECT_EQ(Outcomes(Replays(history, kExact, Started(600, 600, 60000))), std::set<int>{0});
  EXPECT_EQ(Outcomes(Replays(history, kExact, Started(0, 1000, 60000))), (std::set<int>{0, 10}));
  Envelope slower = kExact;
  slower.pause_min = slower.pause_max = 1030 * kMs;
  EXPECT_EQ(Outcomes(Replays(history, slower, Started(0, 0, 60000))), std::set<int>{0});
}

TEST(ReplayTest, ARunThatCannotEndByWhatIsKnownHasNoReplay) {
  EXPECT_TRUE(Replays(With({Made(5, 0)}), kExact, Started(0, 0, 5000)).empty());
}

TEST(ReplayTest, ADirectoryIsNoMarker) {
  History history = With({Made(5, 0), Made(6, 0), Made(1, 0)});
  history.facts[2].kind = Kind::kDirectory;
  EXPECT_EQ(Outcomes(Replays(history, kExact, Started(0, 0, 5000))), std::set<int>{0});
}

TEST(ReplayTest, AnOutcomeMarkerMadeAfterTheFinishMarkerDependsOnThePoll) {
  // Strictly after, however close: a poll can fall in between.
  History history = With({Made(5, 0), Made(6, 2000, 2100), Made(1, 2000, 2100)});
  history.orders.push_back(Order{1, 2});
  EXPECT_EQ(Outcomes(Replays(history, kExact, Started(0, 1000, 10000))), (std::set<int>{0, 1}));
  // In the protocol's order it never does.
  history.orders.back() = Order{2, 1};
  EXPECT_EQ(Outcomes(Replays(history, kExact, Started(0, 1000, 10000))), std::set<int>{1});
}

TEST(ReplayTest, AChangeIsSeenAnywhereInItsWindow) {
  // The finish marker and the clean-up's deletion seen in looks a
  // millisecond apart: varnel's poll fell in between.
  const History history =
      With({Made(5, 0), Made(6, 1990, 2006), Gone(5, 2006, 2007), Gone(6, 2006, 2007)});
  RunBounds run = Started(0, 1000, 2007);
  const auto replays = Replays(history, kWide, run);
  EXPECT_EQ(Outcomes(replays), std::set<int>{0});
  for (const Replay& replay : replays) EXPECT_GE(replay.decided.most, 1990 * kMs);
}

TEST(ReplayTest, TheDeletionThatEndedTheRunIsTheCleanUps) {
  // Without the clean-up made to delete E6, a run that tests it after it
  // went fits too; with it, only the runs that deleted it.
  const History history = With({Made(5, 0), Made(6, 500), Gone(6, 3000, 3020)});
  RunBounds run = Started(-2000, 0, 3020);
  run.deleted = 2;
  int runs = 0;
  EachReplay(history, kWide, run, [&](Leaf& leaf) {
    ++runs;
    EXPECT_EQ(leaf.replay().deleted[6], 2);
    EXPECT_LE(leaf.SpanOf(leaf.Tested(6)).most, 3020 * kMs);
  });
  EXPECT_GT(runs, 0);
}

TEST(ReplayTest, AMarkerGoneThatNoVarnelDeletedIsAnotherProgramsAct) {
  // E4.$$$ made and removed before the finish marker: varnel's test finds
  // it gone only where another program removed it, which the replay names.
  const History history =
      With({Made(5, 100), Made(4, 1200), Gone(4, 2000), Made(6, 3000), Gone(5, 3500)});
  RunBounds run = Started(0, 1000, 3500);
  run.deleted = 4;
  const auto replays = Replays(history, kWide, run);
  ASSERT_FALSE(replays.empty());
  for (const Replay& replay : replays) {
    EXPECT_EQ(replay.outcome, 0);
    EXPECT_EQ(replay.others, std::vector<int>{2});
  }
}

TEST(ReplayTest, ARemovalToldAtTheLastCloseComesAtOrAfterTheDeletion) {
  // The clean-up's deletion of E6.$$$ at about 2 s; its removal told only
  // at 2.5 s, when a program that held it let go: where the system removes
  // a file at its last close, the deletion made it all the same.
  History history = With({Made(5, 0), Made(6, 500), Gone(6, 2400, 2500)});
  RunBounds run = Started(0, 100, 2500);
  run.deleted = 2;
  EXPECT_TRUE(Replays(history, kExact, run).empty());
  history.facts[2].late = true;
  history.facts[2].lo = 600 * kMs;
  const auto replays = Replays(history, kExact, run);
  ASSERT_FALSE(replays.empty());
  for (const Replay& replay : replays) EXPECT_EQ(replay.deleted[6], 2);
}

TEST(ReplayTest, ALongFinishWait) {
  // Ten minutes of sending, on the widest envelope.
  const History history =
      With({Made(5, 100), Made(2, 600000, 600020), Made(6, 600010, 600030)}, {Order{1, 2}});
  EXPECT_EQ(Outcomes(Replays(history, kWide, Started(0, 3000, 603000))), std::set<int>{2});
}

}  // namespace
}  // namespace varnel::trace
