/*
 * Checks how status votes become one winning code, first by a static election over plain lists,
 * then by a live election whose votes count until they are invalidated or their handles dropped.
 */
#include <gtest/gtest.h>

#include "daemons/registry/election/KXVeskRegistryStatusCodeElection.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind {
namespace {

TEST(StatusCodeElection, WinnerByRank) {
  struct Case {
    std::vector<std::uint64_t> votes;
    std::uint64_t winner;
  };
  // A 0 vote beats even 5, and 99 loses to 2; a lone 3 gives 0, yet 3 wins beside a 2 or a second
  // 3.
  const Case cases[] = {
      {{}, 0},        {{2}, 2},       {{2, 3}, 3},       {{3}, 0},     {{2, 1, 4}, 4},
      {{5, 2, 1}, 5}, {{5, 0, 2}, 0}, {{99, 2}, 2},      {{3, 3}, 3},  {{1}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KXVeskRegistryStatusCodeElection::holdElectionWithVotes(c.votes), c.winner)
        << ::testing::PrintToString(c.votes);
  }
}

class RecordingDelegate : public KXVeskRegistryStatusCodeElectionDelegate {
 public:
  void statusCodeManagerElectionOutcomeChanged(KXVeskRegistryStatusCodeElection&, std::uint64_t code) override {
    outcomes.push_back(code);
  }
  std::vector<std::uint64_t> outcomes;
};

TEST(StatusCodeElection, VotesCountWhileHeldAndDelegateHearsChangesOnly) {
  platform::dispatch::testing::ManualClock clock;
  auto queue = platform::dispatch::Queue::serial("election");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto election = KXVeskRegistryStatusCodeElection::create(queue, delegate);
  clock.runUntilIdle();
  EXPECT_TRUE(delegate->outcomes.empty());  // the first election gives Invalid again

  auto ready = election->newStatusCodeVote(2);
  auto ready2 = election->newStatusCodeVote(2);
  auto pairing = election->newStatusCodeVote(1);
  EXPECT_EQ(election->statusCode(), 1u);
  pairing->invalidate();  // at once
  EXPECT_EQ(election->statusCode(), 2u);
  ready2.reset();  // asynchronously on the queue; nothing changes
  clock.runUntilIdle();
  // Dropping the last handle withdraws its vote only when the queue runs, so the code is still 2
  // on the next line.
  ready.reset();
  EXPECT_EQ(election->statusCode(), 2u);
  clock.runUntilIdle();
  EXPECT_EQ(election->statusCode(), 0u);
  // Six vote changes leave four entries, as adding and dropping the second 2 left the winner
  // unchanged.
  EXPECT_EQ(delegate->outcomes, (std::vector<std::uint64_t>{2, 1, 2, 0}));
}

}  // namespace
}  // namespace quellind
