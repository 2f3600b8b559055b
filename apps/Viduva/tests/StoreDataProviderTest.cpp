// The recommended apps: the provider over the health asset and the store's lookup, and
// the row that shows them, on a device root of their own with the dispatch clock in the
// test's hands; then the category page that shows them, in Viduva with no bus.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Models/Data/QMStoreDataProvider.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMAppSwooshTableViewCell.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDetailViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDocumentOverviewViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataCategoryViewController.h"
#include "apps/Viduva/tests/QMAppFixture.h"
#include "apps/Viduva/tests/QMStoreFixtures.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/Notify.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/testing/Driver.h"
#include "platform/storeclient/SUStorePageViewController.h"
#include "platform/ui/Notifications.h"

using namespace viduva;
using namespace viduva::testing;
using platform::Array;
using platform::Dictionary;
using platform::Value;
namespace ui = platform::ui;
namespace su = platform::softwareupdate;

namespace {

// The key of category 2 in the asset's map of lists, in the provider's cache and in its
// notifications. The tests use it for all three.
constexpr const char* kFitness = "SMDisplayCategoryIdentifierFitness";

// The lookup's answer is dereferenced unchecked, so the id must be one the controller knows. The
// tests use 2 for fitness, 5 for sleep and 11 for heart.
platform::healthui::SMDisplayCategory category(long id) {
  return *platform::healthui::SMDisplayCategoryController::shared().categoryWithID(id);
}

// A type made by hand with just the parts these tests use: the sample type is the key of its list
// in the asset, and the display name ends up in the row's header.
platform::healthui::SMDisplayType stepsType() {
  platform::healthui::SMDisplayType t;
  t.identifier = 8;
  t.sampleType = "StepCount";
  t.displayName = "Steps";
  return t;
}

// No list and an empty list both give an empty result, so a test that must tell them apart has to
// look at the optional itself. An item without an identifier shows as -1 instead of vanishing,
// which keeps the positions comparable.
std::vector<std::int64_t> idsOf(const std::optional<QMStoreItems>& items) {
  std::vector<std::int64_t> ids;
  if (items)
    for (const Value& item : *items) ids.push_back(SMStoreItemStoreID(*item.asDictionary()).value_or(-1));
  return ids;
}

// Every test gets its own device root, a clock that moves when the test moves it, and a record of
// the store data announcements. Work that the provider queues is carried out while a test runs the
// clock, so a check placed before that sees the state in between.
class StoreDataProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)platform::notify::useInProcess();
    // Pacelog is free and the others are priced, which gives both forms of the price text. Number
    // 40 is in the store but in none of the tests' lists, so it must never reach a caller.
    writeStoreCatalogue({{10, "Trailmix", "com.example.trailmix", 0.99, "$0.99"},
                         {20, "Pacelog", "com.example.pacelog", 0, "Free"},
                         {30, "Stridewise", "com.example.stridewise", 2.99, "$2.99"},
                         {40, "Unlisted", "com.example.unlisted", 1.99, "$1.99"}});
    // With no sender given, announcements from any provider are recorded. The block holds this
    // fixture's address, which is why TearDown has to remove it.
    received_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        QMStoreDataProviderReceivedStoreDataNotification, nullptr, [this](const ui::NSNotification& n) { posts_.push_back(n); });
  }
  void TearDown() override { ui::NSNotificationCenter::defaultCenter().removeObserver(received_); }
  // A provider whose asset download has ended.
  std::unique_ptr<QMStoreDataProvider> started() {
    // The notification centre is shared and its count may already hold posts from an earlier
    // provider. The number is taken before the provider is made, so that the wait ends on a post
    // of the new one.
    const std::size_t before = ui::NSNotificationCenter::defaultCenter().postCount(QMStoreDataProviderParcelonDataIsAvailableNotification);
    auto provider = std::make_unique<QMStoreDataProvider>();
    // A function that returns a value cannot use the ASSERT macros, so a timeout is reported here
    // and the provider is still handed back. Tests that need the map therefore assert it
    // themselves.
    EXPECT_TRUE(clock_.runUntil([&] {
      return ui::NSNotificationCenter::defaultCenter().postCount(QMStoreDataProviderParcelonDataIsAvailableNotification) > before;
    }));
    // Runs whatever was queued along with the announcement, so that the test starts with nothing
    // of the start-up left to do.
    clock_.runUntilIdle();
    return provider;
  }
  // The value is stored and synchronized at once, so it is in place for the lookup that follows.
  // Passing an empty Value is how the tests end a setting. A failed ASSERT leaves this helper but
  // not the test that called it.
  static void setStoreSetting(const char* key, Value value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), platform::storeclient::kSUSettingsDomain).ok());
    ASSERT_TRUE(platform::UserDefaults::shared().synchronize(platform::storeclient::kSUSettingsDomain).ok());
  }

  // Members are made in this order and destroyed in reverse, so the device root is there before
  // the clock and outlives it.
  platform::testing::TemporaryDeviceRoot root_{"viduva-store"};
  platform::dispatch::testing::ManualClock clock_{1'800'000'000};
  ui::NSNotificationCenter::Token received_ = 0;
  std::vector<ui::NSNotification> posts_;
};

// Follows one provider from a list too short to look up, through a full lookup, to an answer from
// its cache. The order matters: the last part needs the list that the second part cached.
TEST_F(StoreDataProviderTest, ALookupNeedsThreeIdentifiersKeepsTheirOrderMarksInstalledAppsAndServesLaterCallersFromTheCache) {
  // The fitness list names 30 twice and is not sorted, so order and repetition can both be seen in
  // the answer. The steps list has two identifiers, one fewer than a lookup needs.
  installAppsAsset("apps-1", Value("4"), 1, std::vector<std::string>{"en"},
                   Value(Dictionary{{kFitness, identifiers({30, 10, 20, 30})}, {"StepCount", identifiers({10, 20})}}));
  {
    // The pace app is on the phone already.
    const auto bundle = root_.path() / "tmp/Pacelog.app";
    // The bundle identifier is the one the catalogue gives for number 20. That match is what lets
    // the app be marked as installed, so the two texts must stay the same.
    writeFile(bundle / "Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.example.pacelog</string></dict></plist>");
    // Registered before the provider is started, so the app is already known when the lookup's
    // items are marked.
    ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::registerBundle(bundle).ok());
  }
  auto provider = started();
  ASSERT_TRUE(provider->kaborIdsByType());

  // Two identifiers: no lookup, and the caller hears (none, none).
  std::optional<std::optional<QMStoreItems>> steps;
  // The outer optional tells whether the callback has run and the inner one what it was given.
  // With a single optional, an answer of no items could not be told from no answer yet.
  provider->storeDataForSMDisplayType(stepsType(), [&](std::optional<QMStoreItems> items, std::optional<platform::Error> error) {
    EXPECT_FALSE(error);
    steps = items;
  });
  ASSERT_TRUE(clock_.runUntil([&] { return steps.has_value(); }));
  EXPECT_FALSE(*steps);
  // The short list must leave no trace: no request still marked as running, and nothing cached
  // that would later pass for an answer.
  EXPECT_FALSE(provider->isRequestingAppsForType("StepCount"));
  EXPECT_FALSE(provider->hasLocalStoreDataForSMDisplayType(stepsType()));

  // Listed 30, 10, 20, 30: the store's 10, 20, 30 and 40 come back in that order, 30
  // twice, and 40 (which nobody listed) is dropped.
  std::optional<QMStoreItems> fitness;
  int calls = 0;
  provider->storeDataForSMDisplayCategory(category(2), [&](std::optional<QMStoreItems> items, std::optional<platform::Error>) {
    ++calls;
    fitness = items;
  });
  // Asked before the clock has run, while the lookup is still outstanding. After the wait below,
  // this would no longer be the state being checked.
  EXPECT_TRUE(provider->isRequestingAppsForType(kFitness));
  ASSERT_TRUE(clock_.runUntil([&] { return calls > 0; }));
  EXPECT_EQ(idsOf(fitness), (std::vector<std::int64_t>{30, 10, 20, 30}));
  EXPECT_TRUE(provider->hasLocalStoreDataForSMDisplayCategory(category(2)));
  // One announcement for the whole lookup, and none for the steps type, whose callback was called
  // without a lookup.
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0].userInfo.get(QMStoreDataProviderTypeIdentifierKey).stringValue(), kFitness);
  // The announced list equals the one handed to the caller, in order and with the repeated item,
  // so a row that listens shows the same as one that asked.
  EXPECT_EQ(posts_[0].userInfo.get(QMStoreDataProviderStoreDataKey), Value(*fitness));
  // Position 2 is number 20 in the order 30, 10, 20, 30. The reference points into the list held
  // above, so that list must not be replaced while it is in use.
  const Dictionary& pace = *(*fitness)[2].asDictionary();
  EXPECT_TRUE(SMStoreItemIsInstalled(pace));
  EXPECT_FALSE(SMStoreItemPriceFormatted(pace)) << "a price of 0 shows none";
  EXPECT_FALSE(SMStoreItemIsInstalled(*(*fitness)[0].asDictionary()));
  EXPECT_EQ(SMStoreItemPriceFormatted(*(*fitness)[0].asDictionary()), "$2.99");
  // The width 120.7 names the 120x120 picture: the fraction is dropped, not rounded up to 121.
  EXPECT_EQ(SMStoreItemBestImageURLForWidth(pace, 120.7), "file:///var/mobile/Library/StoreServices/art/20-120x120.png");

  // Served from the cache at once, with no second lookup and no announcement.
  bool cached = false;
  // The clock is not run between this call and the check after it, so the callback must have come
  // before the call returned.
  provider->storeDataForSMDisplayCategory(category(2), [&](std::optional<QMStoreItems> items, std::optional<platform::Error>) {
    cached = idsOf(items) == idsOf(fitness);
  });
  EXPECT_TRUE(cached);
  // With the list cached, the download has nothing to do: no request is started and the number of
  // announcements stays at one.
  provider->downloadStoreDataForSMCategoryIfNecessary(category(2));
  EXPECT_FALSE(provider->isRequestingAppsForType(kFitness));
  EXPECT_EQ(posts_.size(), 1u);
}

// Takes one provider through a shared lookup, an empty answer and two kinds of failure. The
// fitness list cached at the beginning is looked at again at the end, so no step between may clear
// it.
TEST_F(StoreDataProviderTest, EveryCallerHearsTheEndOfItsLookupAndAFailureOrAnEmptyAnswerKeepsWhatWasCached) {
  // The sleep numbers are not in the catalogue, so that lookup ends with nothing found. The heart
  // list has the same numbers as fitness but its own key, so the fitness cache must not answer for
  // it.
  installAppsAsset("apps-1", Value(4), 1, std::nullopt,
                   Value(Dictionary{{kFitness, identifiers({10, 20, 30})},
                                    {"SMDisplayCategoryIdentifierSleep", identifiers({71, 72, 73})},
                                    {"SMDisplayCategoryIdentifierHeart", identifiers({10, 20, 30})}}));
  auto provider = started();
  // The calls are counted because a callback that came twice would leave the same items and error
  // as one that came once.
  struct Heard {
    int calls = 0;
    std::vector<std::int64_t> ids;
    std::optional<platform::Error> error;
  };
  // The returned callback writes into the caller's record by reference, so the record has to live
  // until the lookup has ended.
  const auto listener = [](Heard& heard) {
    return [&heard](std::optional<QMStoreItems> items, std::optional<platform::Error> error) {
      ++heard.calls;
      heard.ids = idsOf(items);
      heard.error = error;
    };
  };

  // A second caller while the lookup runs hears the same end, once.
  setStoreSetting(platform::storeclient::kSSLookupDelayKey, Value(2.0));
  Heard first, second;
  provider->storeDataForSMDisplayCategory(category(2), listener(first));
  provider->storeDataForSMDisplayCategory(category(2), listener(second));
  // Runs what is due without letting the two seconds of delay pass. Both callers are still
  // waiting, which shows that the second one joined while the lookup was under way.
  clock_.runUntilIdle();
  EXPECT_EQ(first.calls + second.calls, 0);
  // 2.5 seconds take the clock past the delay of 2, after which the answer can be delivered.
  clock_.advance(2.5);
  ASSERT_TRUE(clock_.runUntil([&] { return first.calls && second.calls; }));
  EXPECT_EQ(first.ids, (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_EQ(second.ids, first.ids);
  // Two callers but a single announcement: it belongs to the lookup, not to the number of those
  // who asked.
  EXPECT_EQ(posts_.size(), 1u);
  // The delay is taken away so that the later lookups end without the clock being moved on.
  setStoreSetting(platform::storeclient::kSSLookupDelayKey, Value());

  // Nothing in the store answers the sleep list: the caller is told, nothing is cached or posted.
  Heard sleep;
  provider->storeDataForSMDisplayCategory(category(5), listener(sleep));
  // Three identifiers are enough for a lookup, so this caller hears the store's own answer: no
  // items, but also no error.
  ASSERT_TRUE(clock_.runUntil([&] { return sleep.calls > 0; }));
  EXPECT_EQ(sleep.calls, 1);
  EXPECT_TRUE(sleep.ids.empty());
  EXPECT_FALSE(sleep.error);
  // An empty answer is not kept, so the type does not count as having local data and a later call
  // can ask again.
  EXPECT_FALSE(provider->storeDataByType().count("SMDisplayCategoryIdentifierSleep"));
  EXPECT_EQ(posts_.size(), 1u);

  // A failing store: the error reaches the caller; a garbage catalogue is an error too.
  setStoreSetting(platform::storeclient::kSSLookupErrorKey, Value("the store is closed"));
  Heard failed;
  provider->storeDataForSMDisplayCategory(category(11), listener(failed));
  ASSERT_TRUE(clock_.runUntil([&] { return failed.calls > 0; }));
  ASSERT_TRUE(failed.error);
  // The two failures are told apart by code: this one comes from a store that reports an error,
  // the one below from a catalogue that cannot be read.
  EXPECT_EQ(failed.error->code(), platform::storeclient::kSSErrorLookupFailed);
  // The error setting is ended first, so that the next failure comes from the catalogue's
  // contents. That the second call gets a different error also shows that the first failure was
  // not kept as an answer.
  setStoreSetting(platform::storeclient::kSSLookupErrorKey, Value());
  writeFile(platform::files::devicePath(platform::storeclient::kSSStoreCataloguePath), "\x01\x02 not a list");
  Heard garbage;
  provider->storeDataForSMDisplayCategory(category(11), listener(garbage));
  ASSERT_TRUE(clock_.runUntil([&] { return garbage.calls > 0; }));
  ASSERT_TRUE(garbage.error);
  EXPECT_EQ(garbage.error->code(), platform::storeclient::kSSErrorBadResponse);
  // Neither failure may leave an entry for the heart category, since an entry would be served to
  // later callers in place of a new lookup.
  EXPECT_FALSE(provider->hasLocalStoreDataForSMDisplayCategory(category(11)));
  // What was cached before stays.
  EXPECT_TRUE(provider->hasLocalStoreDataForSMDisplayCategory(category(2)));
}

// Which asset is read and which are removed are two decisions. The lists differ between the
// versions, so the numbers read tell which asset was chosen, and the keys left on the device tell
// what the purge did.
TEST_F(StoreDataProviderTest, TheNewestAssetOfThePreferredLanguageIsReadAndThePurgeRemovesOnlyWhatItSupersedes) {
  struct Case {
    const char* what;
    std::vector<std::string> languagesOfVersion3, languagesOfVersion5;
    std::vector<std::int64_t> read;
    std::vector<std::string> leftInstalled;
  };
  const Case cases[] = {
      {"only the older version serves the language: it is read, and as no asset is the newest for it nothing is purged",
       {"en"}, {"fr"}, {1, 2, 3}, {"v3", "v5"}},
      {"the newer version serves it: it is read and the older one purged", {"en"}, {"en", "fr"}, {4, 5, 6}, {"v5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a device root of its own inside the fixture's, so the assets of the first case
    // are not found by the second.
    platform::testing::TemporaryDeviceRoot root("viduva-store-case");
    installAppsAsset("v3", Value(4), 3, c.languagesOfVersion3, Value(Dictionary{{kFitness, identifiers({1, 2, 3})}}));
    installAppsAsset("v5", Value("4"), 5, c.languagesOfVersion5, Value(Dictionary{{kFitness, identifiers({4, 5, 6})}}));
    auto provider = started();
    // The purge must have had its turn before the device is asked what is left.
    clock_.runUntilIdle();
    ASSERT_TRUE(provider->kaborIdsByType());
    EXPECT_EQ(provider->kaborIdsByType()->at(kFitness), c.read);
    std::vector<std::string> left;
    su::SUAssetQuery query(su::kSUHealthAssetType);
    // Restricts the query to what is on the device, which is the question here; no asset server is
    // set up in this test.
    query.setLocalInformationOnly(true);
    const auto installed = query.runQuery();
    ASSERT_TRUE(installed.ok());
    for (const auto& asset : *installed) left.push_back(asset->assetKey());
    // Compared in order as well as by content: when both are left, v3 has to come before v5.
    EXPECT_EQ(left, c.leftInstalled);
    // Over all the phone holds, the first case chooses none: the newest does not serve "en".
    EXPECT_EQ(QMStoreDataProvider::mostRecentAssetForAppsInHealth(*installed) == nullptr, c.leftInstalled.size() == 2);
  }
}

// Calls static functions on values made here, so it needs neither a device root nor a clock.
TEST(StoreIdentifierFileTest, OnlyIntegersAreKeptAtMostTwentyATypeAndTheSameMapIsAnnouncedOnce) {
  // Far more numbers than are kept, counting up from 1000, so that the last one kept shows where
  // the list was cut.
  Array many;
  for (int i = 0; i < 10'000; ++i) many.push_back(Value(1000 + i));
  const auto ids = QMStoreDataProvider::identifiersFromAppsInHealth(Value(Dictionary{
      {"StepCount", Value(Array{Value("x"), Value("12"), Value(13), Value(1.5), Value("../14"), Value(Dictionary{})})},
      {"HeartRate", Value(std::move(many))},
      {"Sleep", Value("not a list")}}));
  ASSERT_TRUE(ids);
  // The text "12" is taken as a whole number, while "x", "../14", the fraction 1.5 and the
  // dictionary are dropped. The survivors keep their order, and one bad entry does not cost the
  // type its list.
  EXPECT_EQ(ids->at("StepCount"), (std::vector<std::int64_t>{12, 13}));
  ASSERT_EQ(ids->at("HeartRate").size(), 20u);
  // The first twenty are kept, 1000 to 1019, and not the last or a selection.
  EXPECT_EQ(ids->at("HeartRate").back(), 1019);
  // A type whose value is not a list is left out alone and the other types stay. When the
  // outermost value is not a dictionary, as in the next check, there is no map at all.
  EXPECT_FALSE(ids->count("Sleep"));
  EXPECT_FALSE(QMStoreDataProvider::identifiersFromAppsInHealth(Value(Array{Value(1)})));

  // The result follows the list of identifiers, not the store's order. Item 40 is in the answer
  // but not in the list, so it is dropped.
  EXPECT_EQ(QMStoreDataProvider::matchOrderOfStoreResults(
                Array{storeItem(10, "A", "a"), storeItem(20, "B", "b"), storeItem(30, "C", "c"), storeItem(40, "D", "d")},
                {30, 10, 20}),
            (Array{storeItem(30, "C", "c"), storeItem(10, "A", "a"), storeItem(20, "B", "b")}));
}

// An equal map is news once, but a missing map is announced every time, so that those waiting for
// the end of a download hear of it even when it brought nothing.
TEST_F(StoreDataProviderTest, SettingTheSameMapTwiceAnnouncesItOnceAndAMissingMapIsAnnouncedEachTime) {
  auto provider = started();
  auto& center = ui::NSNotificationCenter::defaultCenter();
  const auto count = [&] { return center.postCount(QMStoreDataProviderParcelonDataIsAvailableNotification); };
  // Counted after the provider has started, as starting it makes an announcement of its own.
  const std::size_t before = count();
  provider->setKaborIdsByType(QMStoreIdentifiersByType{{"A", {1, 2, 3}}});
  provider->setKaborIdsByType(QMStoreIdentifiersByType{{"A", {1, 2, 3}}});
  // Two calls with equal maps add one. The two calls without a map below add one each, which makes
  // three in all.
  EXPECT_EQ(count(), before + 1);
  provider->setKaborIdsByType(std::nullopt);
  provider->setKaborIdsByType(std::nullopt);
  EXPECT_EQ(count(), before + 3);
}

// Works on a row and a cell made by hand, with no page around them. The announcements are posted
// by the test in the form the provider uses.
TEST_F(StoreDataProviderTest, TheRowShowsTwentyAppsTakesOnlyItsOwnTypeAndAReusedCellKeepsItsNewAppsPicture) {
  QMAppSwooshTableViewCell row(category(2), "AppSwooshTableViewCell");
  QMStoreItems items;
  // 25 items are five more than the row keeps.
  for (int i = 1; i <= 25; ++i) items.push_back(storeItem(i, "App " + std::to_string(i), "com.example.app" + std::to_string(i)));
  row.setStoreItems(items);
  EXPECT_EQ(row.storeItems().size(), 20u);
  const std::size_t reloads = row.stripReloads();
  // This is the list as the row already holds it, cut to twenty. It must be recognised as the
  // same, because a reload would rebuild the strip for nothing.
  QMStoreItems trimmed(items.begin(), items.begin() + 20);
  row.setStoreItems(trimmed);
  EXPECT_EQ(row.stripReloads(), reloads) << "the same list again reloads nothing";

  // Another type's answer leaves the row alone; its own replaces the list.
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // The notification centre reaches every row, so a row has to compare the type in the
  // notification with its own. This one names sleep while the row is for fitness.
  center.postNotificationName(QMStoreDataProviderReceivedStoreDataNotification, nullptr,
                              Dictionary{{QMStoreDataProviderTypeIdentifierKey, Value("SMDisplayCategoryIdentifierSleep")},
                                         {QMStoreDataProviderStoreDataKey, Value(Array{storeItem(99, "Other", "o")})}});
  EXPECT_EQ(row.storeItems().size(), 20u);
  // The new list replaces the twenty items and is not added to them.
  center.postNotificationName(QMStoreDataProviderReceivedStoreDataNotification, nullptr,
                              Dictionary{{QMStoreDataProviderTypeIdentifierKey, Value(kFitness)},
                                         {QMStoreDataProviderStoreDataKey, Value(Array{storeItem(7, "Seven", "s")})}});
  ASSERT_EQ(row.storeItems().size(), 1u);

  // A category row has no header; a type's row does, and it moves with the text size.
  row.setHeaderText("ignored");
  EXPECT_EQ(row.headerText(), "");
  EXPECT_DOUBLE_EQ(QMAppCollectionViewCell::heightWithIconSize({60, 60}, 1), 134);
  EXPECT_DOUBLE_EQ(QMAppCollectionViewCell::heightWithIconSize({60, 60}, 0), 110);
  // Made for a type and not a category, which is what gives this row its header; the text is built
  // from the display name.
  QMAppSwooshTableViewCell typeRow(stepsType(), "AppSwooshTableViewCell");
  ASSERT_TRUE(typeRow.headerLabel());
  EXPECT_EQ(typeRow.headerLabel()->text(), "Apps for Steps");
  EXPECT_DOUBLE_EQ(typeRow.headerBaselineOffset(), 48.0);

  // The price line: installed, free, priced.
  QMAppCollectionViewCell cell;
  // A copy of the item's dictionary is marked as installed, though it has a price of 1.99. Being
  // installed must win over the price.
  Dictionary installed = *storeItem(1, "One", "one", 1.99, "$1.99").asDictionary();
  installed.set(kQMAppTableViewCellIsInstalledKey, Value(true));
  cell.setStoreData(installed);
  EXPECT_EQ(cell.priceLabel().text(), "Installed");
  // The store's own text for this item is "Free", but the cell goes by the price of 0 and leaves
  // the line blank.
  cell.setStoreData(*storeItem(2, "Two", "two", 0, "Free").asDictionary());
  EXPECT_EQ(cell.priceLabel().text(), "");
  cell.setStoreData(*storeItem(3, "Three", "three", 0.99, "$0.99").asDictionary());
  EXPECT_EQ(cell.priceLabel().text(), "$0.99");

  // Pictures: the first app's arrives after its cell was given the second app.
  const auto defaultIcon = platform::healthui::SMAppImageManager::sharedImageManager().defaultAppIcon();
  // Both apps have a picture on the device at the path their items point to, so a load for either
  // one has a file to find.
  for (int id : {1, 2}) {
    const auto path = platform::files::devicePath("/var/mobile/Library/StoreServices/art/" + std::to_string(id) + "-120x120.png");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(QMAppSwooshTableViewCell::iconSize().width > 0 && defaultIcon->writePNG(path));
  }
  // The row needs a size before it is laid out: with no room, the strip would have no cell to hand
  // out below.
  row.setFrame({{0, 0}, {375, 200}});
  row.setStoreItems(Array{storeItem(1, "One", "one"), storeItem(2, "Two", "two")});
  row.layoutIfNeeded();
  // Cells are made during layout. The row is laid out first, which gives the strip its frame, and
  // then the strip itself, so that the cell at index 0 exists when asked for.
  row.collectionView().layoutIfNeeded();
  auto shown = std::dynamic_pointer_cast<QMAppCollectionViewCell>(
      row.collectionView().cellForItemAtIndexPath(ui::NSIndexPath::indexPathForItem(0, 0)));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->icon().image(), defaultIcon) << "the default icon shows until the picture comes";
  // Gives the cell a second app as reuse would, before the clock is run again, so that a picture
  // arriving for the first app finds the cell already changed.
  shown->setStoreData(*storeItem(2, "Two", "two").asDictionary());
  clock_.runUntilIdle();
  EXPECT_EQ(shown->icon().image(), defaultIcon) << "the first app's picture never lands on the reused cell";
}

}  // namespace

namespace {

// Viduva with no bus, with the health asset on an https asset server of the test's
// and the store's catalogue on the device.
class RecommendedAppsProcessTest : public QMAppInProcessTest {
 protected:
  // Sets up the whole way to the asset: the anchor for the server's certificate, the setting that
  // names it, the address for this asset type, and the files behind it. The tests call it before
  // launching the app, so the app finds all of this in place.
  void serveAppsAsset(const Value& appsInHealth) {
    namespace su = platform::softwareupdate;
    // The server signs its own certificate, so that same certificate has to be written as the
    // anchor. The setting below holds the path as the device sees it, while the file is written at
    // the matching place under the device root.
    ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/assets.pem")).ok());
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerCAFileKey, Value("/var/anchors/assets.pem"), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(su::kSUSettingsDomain).ok());
    ASSERT_TRUE(su::SUAssetCatalogue::setDefaultAssetServerURL(su::kSUHealthAssetType, server_.url("/")).ok());
    assets_ = std::make_unique<su::testing::AssetServerFixture>(platform::files::devicePath("/srv/assets"));
    // Language and version are the same for each test; the lists are what differ.
    ASSERT_TRUE(assets_->addHealthApps("apps-en-2", Value(4), 2, std::vector<std::string>{"en"}, appsInHealth));
    server_.serveDirectory("/", assets_->root());
  }
  // With the store's catalogue of three apps, the Activity page once it is shown.
  std::shared_ptr<QMRaveruRataCategoryViewController> openActivityWithThreeApps(ui::testing::AppDriver& driver) {
    // The catalogue is written before the page is opened, so it is there when the lookup for the
    // page is made.
    writeStoreCatalogue({{10, "Trailmix", "com.example.trailmix", 0.99, "$0.99"},
                         {20, "Pacelog", "com.example.pacelog", 0, "Free"},
                         {30, "Stridewise", "com.example.stridewise", 2.99, "$2.99"}});
    // A tab or tile that cannot be reached gives a null page, which the callers assert before they
    // use it. The tile's number is that of the fitness category.
    if (!driver.selectTab("Health Data") || !driver.tap("id:category-tile-2")) return nullptr;
    driver.finishTransitions();
    return QMRaveruRataCategoryViewController::current();
  }
  platform::testing::TestCertificate certificate_ = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server_{certificate_};
  std::unique_ptr<su::testing::AssetServerFixture> assets_;
};

// Goes the whole way from the download over https to the store page opened by a tap on an icon.
TEST_F(RecommendedAppsProcessTest, TheActivityPageShowsTheDownloadedListsAppsAndOpensAnAppsStorePage) {
  ui::testing::AppDriver driver;
  // Hostile entries of the list are left out; the rest is shown in its order.
  serveAppsAsset(Value(Dictionary{{kFitness, Value(Array{Value(30), Value("../x"), Value(10), Value("20")})}}));
  auto app = launch(driver);
  auto page = openActivityWithThreeApps(driver);
  ASSERT_TRUE(page);
  // The page is up before its apps are, since the asset has to be downloaded and the store asked
  // first. The test waits for the line of apps instead of expecting it at once.
  ASSERT_TRUE(driver.runUntil([&] { return !page->recommendedAppsLine().empty(); }, 60));
  // The list was 30, "../x", 10 and the text "20". The second entry is gone and the text counts as
  // a number, so three apps are left, just enough for a lookup.
  EXPECT_EQ(page->recommendedAppsLine(), "Recommended Apps: Stridewise ($2.99); Trailmix ($0.99); Pacelog (free)");
  EXPECT_EQ(page->tableView().inconsistencyCount(), 0u) << "the apps section came in one checked insertion";
  // The asset was downloaded and installed on the phone.
  EXPECT_TRUE(std::filesystem::is_directory(
      su::SUAssetCatalogue::assetsDirectory(su::kSUHealthAssetType) / "apps-en-2.asset" / ""));

  const long apps = page->tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionApps);
  ASSERT_NE(apps, kQMNotFound);
  // The cell with the icons is made once its row is on screen. Here that is row 1 of the section,
  // so that row is scrolled into view and laid out before the tap looks for an icon.
  page->tableView().scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(1, apps), ui::UITableViewScrollPosition::Middle, false);
  page->tableView().layoutIfNeeded();
  driver.runUntilIdle();
  ASSERT_TRUE(driver.tap("id:app-10"));
  driver.finishTransitions();
  auto store = page->storePageViewController();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->showsStoreButton());
  // The store page is presented first and loads its item afterwards, so its name can be read after
  // this wait and not before.
  ASSERT_TRUE(driver.runUntil([&] { return store->loadedItem().has_value(); }, 30));
  EXPECT_EQ(store->loadedItem()->displayName(), "Trailmix");
  EXPECT_EQ(page->presentedViewController(), store);
  // Ends the page the way its own button would; the transition has to finish before the presenting
  // page lets go of it.
  store->done();
  driver.finishTransitions();
  EXPECT_FALSE(page->presentedViewController());
}

}  // namespace

namespace {

// The same row on a type's own page, and then the removal of its section when the policy changes
// while the page stays open.
TEST_F(RecommendedAppsProcessTest, ADisplayTypesDetailShowsItsAppsBeforeItsDescriptionAndDropsThemWhenInstallingIsForbidden) {
  ui::testing::AppDriver driver;
  serveAppsAsset(Value(Dictionary{{"StepCount", identifiers({20, 30, 10})}}));
  auto app = launch(driver);
  auto page = openActivityWithThreeApps(driver);
  ASSERT_TRUE(page);
  // The type comes from the shared controller, because the page that is pushed needs the full type
  // and not the handmade one used for the row.
  auto steps = platform::healthui::SMDisplayTypeController::shared().displayTypeForSampleType("StepCount");
  ASSERT_TRUE(steps);
  page->pushControllerForDisplayType(*steps, false);
  driver.finishTransitions();
  auto detail = QMDisplayTypeDetailViewController::current();
  ASSERT_TRUE(detail);
  // Looks the section up anew each time, as its index changes when sections come and go. It is
  // known by its first row, and -1 stands for no such section.
  const auto appsSection = [&] {
    const auto& sections = detail->sections();
    for (std::size_t i = 0; i < sections.size(); ++i)
      if (sections[i].front() == QMDisplayTypeDetailViewController::kAppsRow) return static_cast<long>(i);
    return -1L;
  };
  ASSERT_TRUE(driver.runUntil([&] { return appsSection() >= 0; }, 60));
  // The apps come directly before the description, so the section after theirs has to begin with
  // the description row.
  EXPECT_EQ(detail->sections()[static_cast<std::size_t>(appsSection()) + 1].front(), QMDisplayTypeDetailViewController::kDescriptionRow);
  EXPECT_EQ(detail->tableView().inconsistencyCount(), 0u);
  detail->tableView().scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, appsSection()), ui::UITableViewScrollPosition::Middle, false);
  detail->tableView().layoutIfNeeded();
  ASSERT_TRUE(detail->appsCell());
  // The section may be there before the cell has its items, so the items have a wait of their own.
  ASSERT_TRUE(driver.runUntil([&] { return detail->appsCell()->storeItems().size() == 3; }, 30));
  ASSERT_TRUE(detail->appsCell()->headerLabel());
  EXPECT_EQ(detail->appsCell()->headerLabel()->text(), "Apps for Steps");
  // The asset lists 20 first, so Pacelog leads although the catalogue begins with Trailmix.
  EXPECT_EQ(SMStoreItemTitle(*detail->appsCell()->storeItems().front().asDictionary()), "Pacelog");
  driver.runUntilIdle();
  ASSERT_TRUE(driver.tap("id:app-30"));
  driver.finishTransitions();
  ASSERT_TRUE(detail->storePageViewController());
  ASSERT_TRUE(driver.runUntil([&] { return detail->storePageViewController()->loadedItem().has_value(); }, 30));
  EXPECT_EQ(detail->storePageViewController()->loadedItem()->displayName(), "Stridewise");
  detail->storePageViewController()->done();
  driver.finishTransitions();

  // A profile that forbids installing apps takes the section away when the app comes back.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(platform::policy::MCFeatureAppInstallationAllowed, Value(2), platform::policy::kMCSettingsDomain)
                  .ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize(platform::policy::kMCSettingsDomain).ok());
  // The page looks at the policy again when the app becomes active. The test posts that
  // notification itself, after the setting has been synchronized, so the page reads the new value.
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIApplicationDidBecomeActiveNotification);
  driver.finishTransitions();
  EXPECT_EQ(appsSection(), -1);
  // The removal must keep the table's counts in step with its sections, just as the insertion had
  // to.
  EXPECT_EQ(detail->tableView().inconsistencyCount(), 0u);
  // Asked again with neither row in a section to take out, nothing happens.
  detail->updateAppsSectionIfNecessary();
  EXPECT_EQ(appsSection(), -1);
}

}  // namespace

namespace {

// The document page has its apps under the clinical document type, and must place them between the
// documents and the description.
TEST_F(RecommendedAppsProcessTest, TheDocumentsPageShowsItsTypesAppsAtIndexOneAndOpensAnAppsStorePage) {
  ui::testing::AppDriver driver;
  serveAppsAsset(Value(Dictionary{{platform::health::kSMClinicalDocumentType, identifiers({30, 10, 20})}}));
  auto app = launch(driver);
  // This test does not go through the Activity page, so it writes the catalogue itself before the
  // documents page is opened.
  writeStoreCatalogue({{10, "Trailmix", "com.example.trailmix", 0.99, "$0.99"},
                       {20, "Pacelog", "com.example.pacelog", 0, "Free"},
                       {30, "Stridewise", "com.example.stridewise", 2.99, "$2.99"}});
  ASSERT_TRUE(driver.selectTab("Health Data"));
  // The row can lie below the visible part of the screen. Up to six scrolls look for it, stopping
  // as soon as it is found; if it never appears, the tap below fails the test.
  for (int i = 0; i < 6 && !driver.find("id:category-row-9"); ++i) driver.scroll("id:category-tile-2", 300);
  ASSERT_TRUE(driver.tap("id:category-row-9"));
  driver.finishTransitions();
  auto page = QMDocumentOverviewViewController::current();
  ASSERT_TRUE(page);
  // The apps come after the page is shown: one faded insertion at index 1, before the description.
  ASSERT_TRUE(driver.runUntil([&] { return page->recommendedAppsCell() && page->recommendedAppsCell()->storeItems().size() == 3; }, 60));
  EXPECT_EQ(page->sectionTypes(), (std::vector<std::int64_t>{QMDocumentSectionDocuments, QMDocumentSectionApps,
                                                             QMDocumentSectionDescription}));
  EXPECT_EQ(page->tableView().inconsistencyCount(), 0u);
  EXPECT_EQ(page->recommendedAppsLine(), "Recommended Apps: Stridewise ($2.99); Trailmix ($0.99); Pacelog (free)");

  // Section 1 is where the check above found the apps. On this page they are in row 0, not row 1
  // as on the Activity page.
  page->tableView().scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 1), ui::UITableViewScrollPosition::Middle, false);
  page->tableView().layoutIfNeeded();
  driver.runUntilIdle();
  ASSERT_TRUE(driver.tap("id:app-20"));
  driver.finishTransitions();
  auto store = page->storePageViewController();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->showsStoreButton());
  ASSERT_TRUE(driver.runUntil([&] { return store->loadedItem().has_value(); }, 30));
  EXPECT_EQ(store->loadedItem()->displayName(), "Pacelog");
  EXPECT_EQ(page->presentedViewController(), store);
  store->done();
  driver.finishTransitions();
  EXPECT_FALSE(page->presentedViewController());
}

}  // namespace
