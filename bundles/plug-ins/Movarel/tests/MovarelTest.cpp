/*
 * Drives Movarel's two migration steps, the reminder frequency and the activity assets address,
 * first singly and then together through performMigration. The fixture replaces the platform hooks
 * with lambdas that answer from its own fields and record the addresses, synced keys and log lines
 * they are given. Because the lambdas read those fields at call time, a test can change an answer
 * between two runs. Preferences go through the shared UserDefaults and are synchronized before
 * they are read back, so the checks look at what a run left stored.
 */
#include <gtest/gtest.h>

#include "bundles/plug-ins/Movarel/Movarel.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"

namespace movarel {
namespace {

using platform::UserDefaults;
using platform::Value;

class MovarelTest : public ::testing::Test {
 protected:
  MovarelTest() : root_("movarel") {
    platform_.isInternalInstall = [this] { return internal_; };
    platform_.isHealthDataAvailable = [this] { return healthData_; };
    platform_.setAssetsURL = [this](const std::string& url, std::function<void(std::optional<platform::Error>)> done) {
      urls_.push_back(url);
      // The answer comes later and on the queue, so the code under test has to wait for it. With
      // answer_ empty, done is never called, which plays a service that stays silent.
      if (answer_) queue_->after(0.5, [this, done] { done(*answer_); });
    };
    platform_.syncToWatch = [this](const std::string& domain, const std::vector<std::string>& keys) {
      for (const auto& key : keys) synced_.push_back(domain + ":" + key);
    };
    platform_.log = [this](const std::string& line) { log_.push_back(line); };
  }
  // Synchronizes the domain before reading. The result of that step is dropped, so a failure would
  // show only through the value returned.
  Value stored(const char* key, const char* domain) {
    (void)UserDefaults::shared().synchronize(domain);
    return UserDefaults::shared().copyAppValue(key, domain);
  }
  bool logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }

  // Members are destroyed in reverse order: the hooks and the queue go before the clock, and the
  // device root goes last.
  platform::testing::TemporaryDeviceRoot root_;
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("health");
  MovarelPlatform platform_;
  bool internal_ = true, healthData_ = true;
  // Two levels: an empty outer optional means no answer at all, an empty inner one means success,
  // and a filled inner one is the error to report. The default is therefore success.
  std::optional<std::optional<platform::Error>> answer_ = std::optional<platform::Error>();
  std::vector<std::string> urls_, synced_, log_;
};

TEST_F(MovarelTest, ReminderFrequencyIsReplacedOnlyWhenNotOffered) {
  struct Case {
    std::optional<std::int64_t> stored;
    std::int64_t after;
    bool synced;
  };
  // An after of -1 marks a value that must still be absent. 7200 and 18000 are kept without a
  // sync, while 1234 becomes 18000 and its key goes to the watch.
  const Case cases[] = {{std::nullopt, -1, false}, {7200, 7200, false}, {18000, 18000, false}, {1234, 18000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "absent");
    // The fixture is shared by all rows, so a sync recorded for one row must not count for the
    // next.
    synced_.clear();
    ASSERT_TRUE(UserDefaults::shared()
                    .setAppValue(kReminderFrequencyKey, c.stored ? Value(*c.stored) : Value(), kCalmiraDomain)
                    .ok());
    ASSERT_TRUE(UserDefaults::shared().synchronize(kCalmiraDomain).ok());
    Movarel movarel(platform_);
    EXPECT_TRUE(movarel.migrateUnsupportedCalmiraReminderFrequency());
    const Value after = stored(kReminderFrequencyKey, kCalmiraDomain);
    if (c.after < 0)
      EXPECT_TRUE(after.isNull());
    else
      EXPECT_EQ(after.int64Value(), c.after);
    EXPECT_EQ(synced_, c.synced ? std::vector<std::string>{"com.orvek.Calmira:ReminderFrequency"} : std::vector<std::string>{});
  }
  // The log is not cleared between rows, so the line written for 1234 can still be found after the
  // loop.
  EXPECT_TRUE(logged("[Movarel] Found invalid ReminderFrequency value of 1234, migrating to 18000"));
}

TEST_F(MovarelTest, AssetsAddressMovesOnInternalInstallsWithHealthDataOnly) {
  internal_ = false;
  EXPECT_TRUE(Movarel(platform_).updateActivityAssetsURLToProduction());
  EXPECT_TRUE(logged("Customer install, skipping URL migration"));
  internal_ = true;
  healthData_ = false;
  EXPECT_TRUE(Movarel(platform_).updateActivityAssetsURLToProduction());
  EXPECT_TRUE(logged("Viduva data not available, skipping URL migration"));
  // Neither skip may set an address or store the migrated mark. A stored mark would make the next
  // run, with both conditions met, stop early.
  EXPECT_TRUE(urls_.empty());
  EXPECT_TRUE(stored(kAssetsMigratedDefault, kMovarelDefaultsDomain).isNull());

  healthData_ = true;
  EXPECT_TRUE(Movarel(platform_).updateActivityAssetsURLToProduction());
  EXPECT_EQ(urls_, std::vector<std::string>{kProductionAssetsURL});
  EXPECT_TRUE(stored(kAssetsMigratedDefault, kMovarelDefaultsDomain).boolValue());
  // The mark stored by the run before ends this one early, so the count of addresses set stays at
  // 1.
  EXPECT_TRUE(Movarel(platform_).updateActivityAssetsURLToProduction());
  EXPECT_TRUE(logged("Activity Assets URL already migrated"));
  EXPECT_EQ(urls_.size(), 1u);
}

// A failed or unanswered address change fails the migration, but only after the reminder
// step ran: the reminder frequency is migrated and sent to the watch all the same.
TEST_F(MovarelTest, AFailedOrSilentAssetsChangeFailsTheMigrationOnceItIsKnown) {
  // The outer optional is filled and holds an error, so the hook does answer, but with a failure.
  answer_ = std::optional<platform::Error>(platform::Error::withDescription("com.orvek.healthd", 5, "store refused"));
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kReminderFrequencyKey, Value(std::int64_t{1234}), kCalmiraDomain).ok());
  ASSERT_TRUE(UserDefaults::shared().synchronize(kCalmiraDomain).ok());
  Movarel movarel(platform_);
  EXPECT_FALSE(movarel.performMigration());
  EXPECT_TRUE(logged("Error setting Achievement Assets URL to production in migrator: store refused"));
  EXPECT_TRUE(stored(kAssetsMigratedDefault, kMovarelDefaultsDomain).isNull());
  // performMigration returned false, yet 1234 has become 18000: the result of the assets step does
  // not hold back the reminder step.
  EXPECT_EQ(stored(kReminderFrequencyKey, kCalmiraDomain).int64Value(), 18000);
  EXPECT_EQ(synced_, std::vector<std::string>{std::string(kCalmiraDomain) + ":" + kReminderFrequencyKey});

  answer_.reset();  // health-service never answers
  platform_.assetsTimeout = 30;
  // The run before left 18000, which is a kept value. Only a fresh unsupported one, here 4321,
  // shows that the reminder step ran again.
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kReminderFrequencyKey, Value(std::int64_t{4321}), kCalmiraDomain).ok());
  ASSERT_TRUE(UserDefaults::shared().synchronize(kCalmiraDomain).ok());
  EXPECT_FALSE(Movarel(platform_).performMigration());
  EXPECT_TRUE(stored(kAssetsMigratedDefault, kMovarelDefaultsDomain).isNull());
  EXPECT_EQ(stored(kReminderFrequencyKey, kCalmiraDomain).int64Value(), 18000);

  // The next migration run tries again, and succeeds.
  answer_ = std::optional<platform::Error>();
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kReminderFrequencyKey, Value(std::int64_t{5}), kCalmiraDomain).ok());
  ASSERT_TRUE(UserDefaults::shared().synchronize(kCalmiraDomain).ok());
  // Both failed runs left the migrated mark unset, so this run tries the address again instead of
  // skipping it.
  Movarel again(platform_);
  EXPECT_EQ(again.dataClassName(), "Fitness");
  EXPECT_TRUE(again.performMigration());
  EXPECT_EQ(stored(kReminderFrequencyKey, kCalmiraDomain).int64Value(), 18000);
}

}  // namespace
}  // namespace movarel
