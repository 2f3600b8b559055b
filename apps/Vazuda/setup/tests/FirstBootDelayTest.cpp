// The first-boot delay's arithmetic and its stored end in a watch's synced domain: what is
// left to wait, the setting for the whole delay, and an end that survives (or is damaged
// in) the domain's file.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/Vazuda/setup/TRVFirstBootDelay.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace vazuda {
namespace {

using platform::Date;
using platform::Value;

TEST(FirstBootDelayTest, WhatIsLeftIsTheWholeDelayWithoutAStoredEndAndNeverMoreThanIt) {
  const Date now{800'000'000};
  struct Case {
    const char* name;
    std::optional<Date> expiry;
    double delay, expected;
  } cases[] = {
      {"no stored end: the whole delay", std::nullopt, 300, 300},
      {"an end 100 s ahead", now.addingSeconds(100), 300, 100},
      {"an end 1,000 s ahead is cut to the delay", now.addingSeconds(1000), 300, 300},
      {"an end just reached", now, 300, 0},
      {"an end already past", now.addingSeconds(-50), 300, -50},
      {"a shorter setting cuts a stored end too", now.addingSeconds(100), 30, 30},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TRVFirstBootDelay::remaining(c.expiry, now, c.delay), c.expected) << c.name;
  }
}

class FirstBootDelayStoreTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    store_ = std::filesystem::path(bus_.deviceRoot()) / "pairing-store";
    std::filesystem::create_directories(store_ / "SyncedPrefs");
    domain_ = platform::SyncedDomainAccessor::make(kVazudaDomain, "7D0C2F61-5E3A-4B8E-9A51-2C4D6E8F0A13", store_);
    ASSERT_TRUE(domain_);
  }
  void TearDown() override {
    (void)platform::UserDefaults::shared().setAppValue(kTRVFirstBootDelayKey, Value(), kVazudaDomain);
    PrivateBusTest::TearDown();
  }
  std::filesystem::path store_;
  std::optional<platform::SyncedDomainAccessor> domain_;
};

TEST_F(FirstBootDelayStoreTest, TheSettingGivesTheWholeDelayWhenItIsAWholeNumberOfSecondsElse300) {
  auto& defaults = platform::UserDefaults::shared();
  struct Case {
    const char* name;
    Value setting;
    double expected;
  } cases[] = {
      {"absent", Value(), 300},
      {"45 seconds", Value(std::int64_t{45}), 45},
      {"zero: no wait", Value(std::int64_t{0}), 0},
      {"negative", Value(std::int64_t{-5}), 300},
      {"text", Value("soon"), 300},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(defaults.setAppValue(kTRVFirstBootDelayKey, c.setting, kVazudaDomain).ok());
    EXPECT_DOUBLE_EQ(TRVFirstBootDelay::delay(), c.expected) << c.name;
  }
}

TEST_F(FirstBootDelayStoreTest, AStoredEndIsReadBackFromTheFileAndRemovedAgain) {
  EXPECT_FALSE(TRVFirstBootDelay::storedExpiry(*domain_)) << "nothing stored yet";
  const Date end{812'345'678.25};
  ASSERT_TRUE(TRVFirstBootDelay::store(*domain_, end));
  // Another accessor for the same watch (as a relaunch makes) reads the file's value.
  auto again = platform::SyncedDomainAccessor::make(kVazudaDomain, domain_->pairingID(), store_);
  ASSERT_TRUE(again);
  auto read = TRVFirstBootDelay::storedExpiry(*again);
  ASSERT_TRUE(read);
  EXPECT_DOUBLE_EQ(read->secondsSinceReferenceDate, end.secondsSinceReferenceDate);
  EXPECT_TRUE(std::filesystem::exists(domain_->path()));
  TRVFirstBootDelay::clear(*again);
  EXPECT_FALSE(TRVFirstBootDelay::storedExpiry(*domain_));
}

TEST_F(FirstBootDelayStoreTest, AStoredEndThatIsNotATimeCountsAsNone) {
  ASSERT_TRUE(domain_->setValue(kTRVFirstBootExpiryKey, Value("tomorrow")).ok());
  ASSERT_TRUE(domain_->synchronize().ok());
  EXPECT_FALSE(TRVFirstBootDelay::storedExpiry(*domain_));
}

}  // namespace
}  // namespace vazuda
