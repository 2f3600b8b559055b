#include <gtest/gtest.h>

#include "daemons/payment-passes/agent/ZQDRelevantPasses.h"

namespace tolmera::zqd_relevant_passes {
namespace {

namespace pp = platform::passes;
using Info = ZQDRelevantPasses::Info;
using namespace std::chrono_literals;

// A library and a wrist device the test steers: what the library answers, what went out.
struct Harness {
  std::optional<std::vector<Info>> relevant;
  bool candidates = false;
  int recomputes = 0;
  int pendings = 0;
  std::vector<pp::ZQBProtoRelevantPassesRequest> lists;
  ZQDRelevantPasses::Clock::time_point now{std::chrono::hours(1)};
  ZQDRelevantPasses agent{ZQDRelevantPasses::Environment{
      [this] { return relevant; },
      [this] { return candidates; },
      [this](int mode) {
        EXPECT_EQ(mode, 0);
        ++recomputes;
      },
      [this](const pp::ZQBProtoRelevantPassesRequest& request) { lists.push_back(request); },
      [this] { ++pendings; },
      [this] { return now; },
  }};

  // Lets the agent learn that the library has candidates (it then sends the list once).
  void withCandidates() {
    candidates = true;
    agent.checkHasCandidateRelevantPasses();
  }
};

std::vector<Info> gateAndCinema() { return {{"boarding-2", "Gate 14"}, {"ticket-8", "Doors open"}}; }

TEST(ZQDRelevantPassesTest, AListGoesOutOnlyWhenChangedOutdatedOrAwaited) {
  struct Case {
    const char* name;
    bool candidates;
    std::optional<std::vector<Info>> first, second;
    std::chrono::seconds gap;
    bool waiting;           // the wrist device was told a list is coming, between the two
    std::size_t expected;   // lists sent after both updates
  } cases[] = {
      {"no candidates and nothing relevant: silent even for a waiting wrist", false, std::nullopt, std::vector<Info>{},
       1s, true, 0},
      {"the same list again soon: sent once", true, gateAndCinema(), gateAndCinema(), 30s, false, 1},
      {"the same list again after the maximum age: sent again", true, gateAndCinema(), gateAndCinema(), 601s, false, 2},
      {"exactly the maximum age is not too old", true, gateAndCinema(), gateAndCinema(), 600s, false, 1},
      {"the same list to a waiting wrist: sent again", true, gateAndCinema(), gateAndCinema(), 30s, true, 2},
      {"an emptied list with candidates: sent so the wrist clears its copy", true, gateAndCinema(),
       std::vector<Info>{}, 30s, false, 2},
      {"the same passes in another order: one list", true, gateAndCinema(),
       std::vector<Info>{{"ticket-8", "Doors open"}, {"boarding-2", "Gate 14"}}, 30s, false, 1},
      {"another text for a pass: a change", true, gateAndCinema(),
       std::vector<Info>{{"boarding-2", "Boarding now"}, {"ticket-8", "Doors open"}}, 30s, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.candidates) h.withCandidates();
    h.lists.clear();
    h.relevant = c.first;
    h.agent.relevantPassesDidChange();
    h.now += c.gap;
    if (c.waiting) {
      h.agent.relevantPassesNeededRequest();
      EXPECT_EQ(h.agent.isKivraWaitingForRelevantPasses(), c.candidates);
    }
    h.relevant = c.second;
    h.agent.relevantPassesDidChange();
    EXPECT_EQ(h.lists.size(), c.expected);
  }
}

TEST(ZQDRelevantPassesTest, TheListKeepsTheLibrarysOrderAndTextsAndServesTheWaitingWrist) {
  Harness h;
  h.relevant = gateAndCinema();
  h.withCandidates();
  ASSERT_EQ(h.lists.size(), 1u);
  const std::vector<pp::ZQBProtoRelevantPassTuple> expected{{"boarding-2", "Gate 14"}, {"ticket-8", "Doors open"}};
  EXPECT_EQ(h.lists[0].passRelevancyTuples, expected);
  // The record reads back as it went out.
  auto back = pp::ZQBProtoRelevantPassesRequest::decode(h.lists[0].encode());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->passRelevancyTuples, expected);

  h.agent.relevantPassesNeededRequest();
  EXPECT_TRUE(h.agent.isKivraWaitingForRelevantPasses());
  h.agent.relevantPassesDidChange();
  EXPECT_EQ(h.lists.size(), 2u);
  EXPECT_FALSE(h.agent.isKivraWaitingForRelevantPasses());
}

TEST(ZQDRelevantPassesTest, NoticesAndRecomputesComeAtMostOncePerTenSecondsAndOnlyWithCandidates) {
  Harness h;
  // Without candidates a bulletin or a request does nothing at all.
  h.agent.bulletinWillBeSentToKivraWithSectionID("com.example.mail");
  h.agent.relevantPassesNeededRequest();
  EXPECT_EQ(h.pendings, 0);
  EXPECT_EQ(h.recomputes, 0);
  EXPECT_FALSE(h.agent.isKivraWaitingForRelevantPasses());

  h.withCandidates();
  h.agent.bulletinWillBeSentToKivraWithSectionID("com.example.mail");
  h.now += 5s;
  h.agent.bulletinWillBeSentToKivraWithSectionID("com.example.mail");
  EXPECT_EQ(h.pendings, 1);
  EXPECT_EQ(h.recomputes, 1);
  h.now += 5s;  // exactly 10 s after the first
  h.agent.relevantPassesNeededRequest();
  EXPECT_EQ(h.pendings, 2);
  EXPECT_EQ(h.recomputes, 2);
}

TEST(ZQDRelevantPassesTest, ACandidateCheckUpdatesOnlyWhenItsAnswerChanges) {
  Harness h;
  h.relevant = gateAndCinema();
  h.agent.checkHasCandidateRelevantPasses();  // still none: no update
  EXPECT_TRUE(h.lists.empty());
  h.withCandidates();  // flips: the update sends
  EXPECT_EQ(h.lists.size(), 1u);
  bool completed = false;
  h.agent.checkHasCandidateRelevantPasses([&] { completed = true; });
  EXPECT_TRUE(completed);
  EXPECT_EQ(h.lists.size(), 1u);
  EXPECT_TRUE(h.agent.hasCandidateRelevantPasses());
}

TEST(ZQDRelevantPassesTest, AListWhileBelievingNoCandidatesIsStillSentAndTheBeliefIsPutRight) {
  Harness h;
  h.relevant = gateAndCinema();
  h.candidates = true;  // the library has them; the agent has not checked yet
  h.agent.relevantPassesDidChange();
  // Sent for the change, and the check that follows finds nothing new to send.
  EXPECT_EQ(h.lists.size(), 1u);
  EXPECT_TRUE(h.agent.hasCandidateRelevantPasses());
}

TEST(ZQDRelevantPassesTest, TheUnchangedAnswerFollowsTheLibraryAgainstTheBeliefAndChangesNothing) {
  Harness h;
  h.relevant = gateAndCinema();
  EXPECT_TRUE(h.agent.candidateAnswerUnchanged());  // none, and none believed
  h.candidates = true;
  // The library has them now: a check is owed, and asking does not do it.
  EXPECT_FALSE(h.agent.candidateAnswerUnchanged());
  EXPECT_FALSE(h.agent.hasCandidateRelevantPasses());
  EXPECT_TRUE(h.lists.empty());
  h.agent.checkHasCandidateRelevantPasses();
  EXPECT_TRUE(h.agent.candidateAnswerUnchanged());
  h.candidates = false;
  EXPECT_FALSE(h.agent.candidateAnswerUnchanged());
  EXPECT_EQ(h.lists.size(), 1u);
}

}  // namespace
}  // namespace tolmera::zqd_relevant_passes
