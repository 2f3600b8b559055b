/*
 * Checks how the consistency checker spaces its checks after failures and returns to the start
 * after a good one. The delegate plays the agent: it supplies cards and applets and records
 * deletions, the scheduled date and the backoff level. The checker keeps its level there, so the
 * values read after each run show what that run did.
 */
#include "platform/passes/QBSecureElementConsistencyChecker.h"

#include <gtest/gtest.h>

namespace platform::passes {
namespace {

// A delegate whose phone holds one card and whose backoff level is kept here; the web
// service is never asked, as no applet is unknown.
class Delegate : public QBSecureElementConsistencyCheckerDelegate {
 public:
  std::vector<ZQBSecureElementApplet> secureElementApplets() override { return applets; }
  Result<std::set<std::string>> paymentPassUniqueIDs() override {
    if (unreadable) return Error::withDescription("test", 1, "the cards do not read");
    return std::set<std::string>{"card-1"};
  }
  std::vector<std::string> paymentApplications() override { return {"A0000000041010"}; }
  bool isDeletionPendingForUniqueID(const std::string&) override { return false; }
  Status deleteCardsWithAIDs(const std::vector<std::string>& aids) override {
    deleted.insert(deleted.end(), aids.begin(), aids.end());
    return ok();
  }
  bool synchronizeWithTSM() override { return true; }
  Status didDownloadPaymentPass(const std::shared_ptr<ZQBPass>&) override { return ok(); }
  void scheduleConsistencyCheck(double startDate, bool) override {
    scheduled = startDate;
    // Because scheduling clears the level, the count expected after a failure can only hold if the
    // checker sets the new level after it schedules.
    level = 0;  // as the agent's scheduling does
  }
  int consistencyCheckBackoffLevel() override { return level; }
  void setConsistencyCheckBackoffLevel(int value) override { level = value; }

  std::vector<ZQBSecureElementApplet> applets;
  bool unreadable = false;
  std::vector<std::string> deleted;
  double scheduled = 0;
  int level = 0;
};

TEST(QBSecureElementConsistencyCheckerTest, ThePauseDoublesUpToADayAndAGoodCheckStartsItOver) {
  struct Case {
    int level;
    double pause;
  };
  // The pause is 3600 seconds doubled per level: level 4 gives 3600 × 16 = 57600, and level 5
  // would give 115200 but is held at 86400. The level of a million shows that the doubling must
  // not overflow.
  for (const Case c : {Case{0, 3'600}, Case{1, 7'200}, Case{4, 57'600}, Case{5, 86'400}, Case{6, 86'400},
                       Case{1'000'000, 86'400}}) {
    EXPECT_EQ(QBSecureElementConsistencyChecker::backoffDelay(c.level), c.pause) << c.level;
  }

  ZQBPaymentWebService service;
  Delegate delegate;
  delegate.unreadable = true;
  QBSecureElementConsistencyChecker checker(service, std::nullopt, delegate);
  const double before = Date::now().unixTime();
  // The level stops at 5, the first one whose pause is a full day, so the sixth and seventh
  // failures leave it there.
  for (int failures = 1; failures <= 7; ++failures) {
    EXPECT_FALSE(checker.run().ok());
    EXPECT_EQ(delegate.level, std::min(failures, 5)) << failures;
  }
  EXPECT_NEAR(delegate.scheduled - before, 86'400, 60) << "never more than a day apart";

  // The phone's card's applet under another card's name stays; the check ends well.
  delegate.unreadable = false;
  // The applet ID is one the phone's card uses, though the name matches no card. Deleting by name
  // alone would remove a working card's applet.
  delegate.applets = {ZQBSecureElementApplet{"A0000000041010", "card-renamed"}};
  auto report = checker.run();
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(delegate.deleted.empty());
  EXPECT_EQ(delegate.level, 0);
}

}  // namespace
}  // namespace platform::passes
