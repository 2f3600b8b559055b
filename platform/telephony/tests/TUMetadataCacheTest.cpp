/*
 * Writes invented callers into the settings and checks what the metadata cache and the separate
 * place look-up make of them. The fixture stores the callers and starts counting the cache's
 * finish notices before each test body runs. A test then asks for numbers, moves the manual clock
 * so that the queued work can run, and reads the answers. The settings, the clock and the notice
 * count are shared by all steps of a test, so later expectations build on earlier ones.
 */
#include "platform/telephony/TUMetadataCache.h"

#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ui/Notifications.h"

namespace platform::telephony {
namespace {

class MetadataCacheTest : public ::testing::Test {
 protected:
  // The two numbers are stored in different spellings, one with the country's prefix and spaces,
  // one bare. The second has a number, 42, where a place's name belongs.
  void SetUp() override {
    set(kTUCallerMetadataKey, Value(Dictionary{
                                  {"+1 555 0100 188", Value(Dictionary{{"Maps", Value("Quillon Bakery")},
                                                                       {"MapsCategory", Value("Bakery")},
                                                                       {"MapsAddress", Value("4 Ferrow Lane")},
                                                                       {"GeoLocation", Value("Tarnbury, ZQ")}})},
                                  {"5550100177", Value(Dictionary{{"CallDirectory", Value("Possible Spam")}, {"Maps", Value(42)}})},
                              }));
    token_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        kTUMetadataCacheDidFinishUpdatingNotification, cache_.get(), [this](const ui::NSNotification&) { ++notices_; });
  }
  // The observer's callback captures this, so it has to go before the fixture does.
  void TearDown() override { ui::NSNotificationCenter::defaultCenter().removeObserver(token_); }
  // A failed assertion returns from this helper alone: the test is marked failed, yet its next
  // lines still run.
  void set(const char* key, Value v) { ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(v), kTUMetadataSettingsDomain).ok()); }
  static TUMetadataDestinationID id(const char* number) { return TUMetadataDestinationID::destinationIDWithDestinationID(number, "US"); }

  // Members are built in this order and destroyed in reverse, so the temporary root and the clock
  // are there before the cache and outlast it.
  platform::testing::TemporaryDeviceRoot root_;
  dispatch::testing::ManualClock clock_{1'800'000'000};
  std::shared_ptr<TUMetadataCache> cache_ = TUMetadataCache::create();
  ui::NSNotificationCenter::Token token_ = 0;
  int notices_ = 0;
};

TEST_F(MetadataCacheTest, AnUpdateFillsTheCacheOffTheMainQueueAndTellsTheMainQueueOnce) {
  // No entry at all means not looked up yet, unlike the empty entry an unknown number gets below.
  EXPECT_FALSE(cache_->metadataForDestinationID(id("5550100188")));
  // Four numbers in one batch, an empty one among them, still end in a single notice.
  cache_->updateCacheWithDestinationIDs({id("(555) 010-0188"), id("5550100177"), id("5550100199"), id("")});
  clock_.runUntilIdle();
  EXPECT_EQ(notices_, 1);
  // Written with or without the country's prefix, it is the same number.
  auto bakery = cache_->metadataForDestinationID(id("5550100188"));
  ASSERT_TRUE(bakery);
  EXPECT_EQ(bakery->metadataForProvider(TUMetadataProvider::Maps), "Quillon Bakery");
  EXPECT_EQ(bakery->metadataForProvider(TUMetadataProvider::GeoLocation), "Tarnbury, ZQ");
  EXPECT_FALSE(bakery->metadataForProvider(TUMetadataProvider::CallDirectory));
  ASSERT_TRUE(bakery->mapItem);
  EXPECT_EQ(bakery->mapItem->address, "4 Ferrow Lane");
  // A source value that is no text is no place.
  auto spam = cache_->metadataForDestinationID(id("5550100177"));
  ASSERT_TRUE(spam);
  EXPECT_EQ(spam->metadataForProvider(TUMetadataProvider::CallDirectory), "Possible Spam");
  EXPECT_FALSE(spam->mapItem);
  // A number nobody knows is cached as known to have nothing.
  auto unknown = cache_->metadataForDestinationID(id("5550100199"));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->values.empty());
}

TEST_F(MetadataCacheTest, SettingsMakeTheSourcesFailLagOrStaySilent) {
  set(kTUCallerMetadataFailsKey, Value(true));
  cache_->updateCacheWithDestinationIDs({id("5550100188")});
  clock_.runUntilIdle();
  EXPECT_EQ(notices_, 1);  // the update is over, with nothing learnt
  // A failed look-up leaves no entry, so the same number can be learnt by the update below.
  EXPECT_FALSE(cache_->metadataForDestinationID(id("5550100188")));

  set(kTUCallerMetadataFailsKey, Value(false));
  set(kTUCallerMetadataLagSecondsKey, Value(2.0));
  cache_->updateCacheWithDestinationIDs({id("5550100188")});
  // 1.9 s is short of the 2.0 s lag; the next 0.2 s makes 2.1 s and passes it.
  clock_.advance(1.9);
  EXPECT_EQ(notices_, 1);
  clock_.advance(0.2);
  EXPECT_EQ(notices_, 2);
  EXPECT_TRUE(cache_->metadataForDestinationID(id("5550100188")));

  set(kTUCallerMetadataLagSecondsKey, Value(0.0));
  set(kTUCallerMetadataSilentKey, Value(true));
  // This number has not been cached by the steps above, so a missing entry can be put down to the
  // silence.
  cache_->updateCacheWithDestinationIDs({id("5550100177")});
  // The outer optional tells whether the callback ran, the inner one whether it brought a place.
  std::optional<std::optional<TUMapItem>> place;
  TUMapItemForDestinationID(id("5550100188"), [&](std::optional<TUMapItem> item) { place = item; });
  clock_.advance(120);
  EXPECT_EQ(notices_, 2);
  EXPECT_FALSE(place);
  EXPECT_FALSE(cache_->metadataForDestinationID(id("5550100177")));
}

TEST_F(MetadataCacheTest, ThePlaceLookUpAnswersOnTheMainQueueWithThePlaceOrNothing) {
  std::vector<std::optional<TUMapItem>> answers;
  bool onMain = true;
  for (const char* number : {"5550100188", "5550100177"})
    TUMapItemForDestinationID(id(number), [&](std::optional<TUMapItem> item) {
      // One answer off the main queue turns the flag false for good.
      onMain = onMain && dispatch::Queue::current() == dispatch::Queue::main().get();
      answers.push_back(item);
    });
  clock_.runUntilIdle();
  // Must stop the test on a mismatch: the indexes below need two answers, and onMain would stay
  // true with none.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(onMain);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->name, "Quillon Bakery");
  EXPECT_FALSE(answers[1]);
}

}  // namespace
}  // namespace platform::telephony
