// The replay of varnel's run against a history of looks.
#include "trace/model.h"

#include <gtest/gtest.h>

#include "markers/markers.h"

namespace varnel::trace {
namespace {

Look With(std::initializer_list<int> files) {
  Look look;
  for (const int index : files) look[index].kind = Entry::Kind::kFile;
  return look;
}

TEST(ReplayTest, VarnelPollsASecondApartFromItsFirstPoll) {
  History history;
  history.Add(0, With({}));
  history.Add(2500, With({5}));
  history.Add(4200, With({5, 3, 6}));
  // Polls at 100, 1100, 2100 miss the start marker; 3100 finds it; the
  // finish wait finds the finish marker at 5100.
  const Replay replay = ReplayRun(history, 100, 1000, 60000);
  EXPECT_TRUE(replay.ended);
  EXPECT_EQ(replay.outcome, 3);
  EXPECT_EQ(replay.start_seen, 3100);
  EXPECT_EQ(replay.decided, 5100);
  EXPECT_TRUE(replay.deleted[3] && replay.deleted[5] && replay.deleted[6]);
  EXPECT_FALSE(replay.deleted[1]);
}

TEST(ReplayTest, TwentyPollsForTheStartMarker) {
  History history;
  history.Add(0, With({}));
  history.Add(19500, With({5, 6}));
  // The twentieth poll, at 19000 + the first, decides.
  EXPECT_EQ(ReplayRun(history, 0, 1000, 60000).outcome, 10);
  EXPECT_EQ(ReplayRun(history, 600, 1000, 60000).outcome, 0);
  EXPECT_EQ(ReplayRun(history, 0, 1030, 60000).outcome, 0);  // slower pauses reach it
}

TEST(ReplayTest, ARunThatGoesBeyondWhatWasSeenHasNotEnded) {
  History history;
  history.Add(0, With({5}));
  const Replay replay = ReplayRun(history, 0, 1000, 5000);
  EXPECT_FALSE(replay.ended);
}

TEST(ReplayTest, ADirectoryIsNoMarker) {
  History history;
  Look look = With({6});
  look[kStartMarker].kind = Entry::Kind::kDirectory;
  history.Add(0, look);
  const Replay replay = ReplayRun(history, 0, 1000, 60000);
  EXPECT_EQ(replay.outcome, 10);
  EXPECT_FALSE(replay.deleted[kStartMarker]);
  EXPECT_TRUE(replay.deleted[kFinishMarker]);
}

TEST(FirstPollsTest, EveryPhaseAtWhichAPollMeetsAChange) {
  History history;
  history.Add(0, With({}));
  history.Add(2450, With({5}));
  const std::set<std::int64_t> polls = FirstPolls(history, 0, 1000, 1000, 3000);
  // The bounds; a poll on the change (2450 - 2000) and just before it; a
  // poll at the last moment seen (3001 - 3000 and - 2000).
  for (const std::int64_t first : {0, 1000, 450, 449, 1, 0}) {
    EXPECT_EQ(polls.count(first), 1U) << first;
  }
  for (const std::int64_t first : polls) {
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 1000);
  }
}

}  // namespace
}  // namespace varnel::trace
