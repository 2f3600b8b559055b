/*
 * Checks what makes a monitor read properties besides a plain poll: query updates, locale
 * announcements and device collection changes. Each source reads only the properties it concerns,
 * reports those that differ from the cache and leaves other changes owed to the next poll. The
 * fixture fills the cache before each test, and a test then registers the monitor, changes the
 * fake provider and triggers a source. Later tests cover the logging of reads, the redacted
 * description, and the cache as it is archived, restored and handed to a store.
 */
#include <gtest/gtest.h>

#include "daemons/registry/core/monitor/ZRDeviceQueryPropertyProvider.h"
#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "daemons/registry/core/monitor/tests/MonitorFakes.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/log/CaptureSink.h"
#include "platform/registry/History.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing::monitor_change_sources {
namespace {

namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;
using registry::protocol::ZRPropertyNumber;
using Report = RecordingObserver::Report;

constexpr const char* kFirstID = "11111111-1111-4111-8111-111111111111";
constexpr const char* kSecondID = "22222222-2222-4222-8222-222222222222";

class MonitorChangeSourcesTest : public ::testing::Test {
 protected:
  // Leaves the cache filled but the monitor unregistered, because registering is part of what the
  // tests look at. The paired device count starts at 1, which the collection test counts from.
  MonitorChangeSourcesTest() {
    provider->values = {{reg::ZRDevicePropertyName, "Phone"},
                        {ZRDevicePropertyRegionCode, "LL"},
                        {ZRDevicePropertyCurrentUserLocale, "xx_LL"},
                        {ZRDevicePropertyPreferredLanguages, ZRPropertyValue::array({"xx"})},
                        {ZRDevicePropertyPairedDeviceCount, ZRPropertyNumber::uint64(1)}};
    // Registration takes the keys to watch from this map, and an update of a key is turned back
    // into its property through it.
    provider->names = {{"UserAssignedDeviceName", reg::ZRDevicePropertyName}};
    registry.run([&] {
      // Has to be in place before a test registers, since registering is when the source is handed
      // its keys.
      monitor->setUpdateSource(updates);
      monitor->addPropertyObserver(observer);
      monitor->refreshPropertyCache();
    });
    // Drops the full report from the refresh, so later reports come from the test itself.
    observer->reports.clear();
  }

  // The change runs outside the registry queue, as a post or a collection change would; draining
  // the queue afterwards brings in the reports. A change that must run on the queue wraps itself
  // in registry.run.
  std::vector<Report> reportsAfter(const std::function<void()>& change) {
    observer->reports.clear();
    change();
    registry.clock.runUntilIdle();
    return observer->reports;
  }
  // States only the ID and the activity flag, so whether the device is paired is left unsaid.
  void setDevice(const char* id, bool active) {
    const Uuid pairingID = *Uuid::parse(id);
    reg::ZRDevicePropertyDiffs properties{
        {reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(pairingID))},
        {reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(active))}};
    applyDevice(pairingID, reg::ZRDeviceDiffType::set(std::move(properties)));
  }
  // Shared by additions, updates and removals: whichever diff is passed is wrapped as a change to
  // this one device and applied to the history.
  void applyDevice(const Uuid& pairingID, std::shared_ptr<const reg::ZRDeviceDiffType> diff) {
    reg::ZRDeviceDiffs devices;
    devices.emplace(pairingID, std::move(diff));
    history->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }

  platform::testing::TemporaryDeviceRoot root{"monitorsources"};
  InProcessNotify notify;
  RegistryQueue registry;
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeUpdates> updates = std::make_shared<FakeUpdates>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  // Declared ahead of the monitor, so it is still there while the monitor, which may be observing
  // its collection, is destroyed.
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history = reg::ZRDeviceCollectionHistory::create();
  std::shared_ptr<ZRLocalPropertyMonitor> monitor = ZRLocalPropertyMonitor::create(registry.queue, provider);
};

TEST_F(MonitorChangeSourcesTest, AQueryUpdateReportsItsPropertyAloneWithoutAPoll) {
  registry.run([&] { monitor->registerForNotifications(); });
  // Only the keys from the provider's map are registered, not the names of the properties.
  EXPECT_EQ(updates->registeredKeys, (std::vector<std::string>{"UserAssignedDeviceName"}));

  // Another property changed too; only the updated one is read into the report.
  provider->values[reg::ZRDevicePropertyName] = "Renamed";
  provider->values[ZRDevicePropertyRegionCode] = "MM";
  // The second key belongs to no property and is passed over without spoiling the first. The
  // changed region stays out of the report, because the update did not name it.
  auto reports = reportsAfter([&] { updates->deliver({"UserAssignedDeviceName", "SomeOtherKey"}); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].all);
  EXPECT_EQ(reports[0].properties, (ZRPropertyDictionary{{reg::ZRDevicePropertyName, "Renamed"}}));
  // The first delivery already put "Renamed" in the cache, so the same key arriving again has
  // nothing to tell.
  EXPECT_TRUE(reportsAfter([&] { updates->deliver({"UserAssignedDeviceName"}); }).empty()) << "unchanged";

  // The other change is still owed to the next poll.
  reports = reportsAfter([&] { registry.run([&] { monitor->pollProperties(); }); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].properties, (ZRPropertyDictionary{{ZRDevicePropertyRegionCode, "MM"}}));

  registry.run([&] { monitor->unregisterFromNotifications(); });
  EXPECT_FALSE(updates->live());
  // The token given out at registration is handed back exactly once.
  EXPECT_EQ(updates->cancelled, (std::vector<ZRDevicePropertyUpdates::Token>{updates->lastToken}));
}

TEST_F(MonitorChangeSourcesTest, QueryUpdatesArriveAsPostsNamedAfterTheKey) {
  // A second monitor is needed because the fixture's has the fake update source. The fixture's
  // monitor stays unregistered here, so the read count further down is moved by this one alone.
  auto posted = ZRLocalPropertyMonitor::create(registry.queue, provider);
  auto postedObserver = std::make_shared<RecordingObserver>();
  registry.run([&] {
    posted->setUpdateSource(std::make_shared<ZRNotifyDevicePropertyUpdates>());
    posted->addPropertyObserver(postedObserver);
    posted->refreshPropertyCache();
    posted->registerForNotifications();
  });
  postedObserver->reports.clear();
  // The notification's name is the fixed prefix with the query key straight after it; poster and
  // listener must build it the same way.
  const std::string name = std::string(kZRDevicePropertyQueryUpdatedPrefix) + "UserAssignedDeviceName";

  provider->values[reg::ZRDevicePropertyName] = "Renamed";
  platform::notify::post(name);
  registry.clock.runUntilIdle();
  ASSERT_EQ(postedObserver->reports.size(), 1u);
  EXPECT_EQ(postedObserver->reports[0].properties, (ZRPropertyDictionary{{reg::ZRDevicePropertyName, "Renamed"}}));

  registry.run([&] { posted->unregisterFromNotifications(); });
  // Counting reads is stricter than counting reports: an unchanged value would give no report even
  // if the post were still heard.
  const int reads = provider->reads;
  platform::notify::post(name);
  registry.clock.runUntilIdle();
  EXPECT_EQ(provider->reads, reads) << "the registration was cancelled";
}

TEST_F(MonitorChangeSourcesTest, NoUpdateNamesMeansNoUpdateRegistration) {
  provider->names.clear();
  registry.run([&] { monitor->registerForNotifications(); });
  EXPECT_TRUE(updates->registeredKeys.empty());
  // With no keys to watch, the source is not asked to register at all, so there is no token to
  // cancel later either.
  EXPECT_EQ(updates->lastToken, 0);
}

TEST_F(MonitorChangeSourcesTest, ALocaleChangeReportsOnlyTheLocaleAndLanguagesThatChanged) {
  registry.run([&] { monitor->registerForNotifications(); });
  provider->values[ZRDevicePropertyCurrentUserLocale] = "yy_MM";
  // The name changes along with the locale but must not appear in the report, since a locale
  // announcement does not concern it.
  provider->values[reg::ZRDevicePropertyName] = "Renamed";
  auto reports = reportsAfter([] { platform::notify::post(kZRCurrentLocaleDidChangeNotification); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].all);
  EXPECT_EQ(reports[0].properties, (ZRPropertyDictionary{{ZRDevicePropertyCurrentUserLocale, "yy_MM"}}));

  // Erasing the languages shows that the announcement covers them as well, and that a loss found
  // this way is reported as null, as in a poll.
  provider->values.erase(ZRDevicePropertyPreferredLanguages);
  reports = reportsAfter([] { platform::notify::post(kZRCurrentLocaleDidChangeNotification); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].properties, (ZRPropertyDictionary{{ZRDevicePropertyPreferredLanguages, nullptr}}));

  registry.run([&] { monitor->unregisterFromNotifications(); });
  // The new value would be reported if the post were still heard, so the empty result means that
  // it was not.
  provider->values[ZRDevicePropertyCurrentUserLocale] = "zz_NN";
  EXPECT_TRUE(reportsAfter([] { platform::notify::post(kZRCurrentLocaleDidChangeNotification); }).empty());
}

// The platform's locale settings store the locale and announce it; the monitor over the
// host's properties reads the stored value and reports it alone.
TEST_F(MonitorChangeSourcesTest, TheLocaleSettingsAnnouncementIsHeardOverTheHostsProperties) {
  // Uses the real host provider with its default sources. Stored locale settings outrank the
  // environment, so the result does not hang on the locale of the machine running the test.
  auto host = ZRLocalPropertyMonitor::create(registry.queue, std::make_shared<ZRHostPropertyProvider>());
  auto hostObserver = std::make_shared<RecordingObserver>();
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLocaleKey, Value("xx_LL"), platform::bundle::kGlobalPreferencesDomain));
  // With the languages stored on their own they stay at xx when the locale moves. Otherwise they
  // would be worked out from the locale, change from xx to yy and turn up in the report.
  ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLanguagesKey, platform::Array{Value("xx")},
                                   platform::bundle::kGlobalPreferencesDomain));
  registry.run([&] {
    host->addPropertyObserver(hostObserver);
    host->refreshPropertyCache();
    host->registerForNotifications();
  });
  hostObserver->reports.clear();
  ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLocaleKey, Value("yy_MM"), platform::bundle::kGlobalPreferencesDomain));
  // The value has to be stored before it is announced, because the monitor reads it when the
  // announcement arrives.
  ASSERT_TRUE(defaults.synchronize(platform::bundle::kGlobalPreferencesDomain));
  // Posts under the platform's constant, while the test before uses the daemon's own; the monitor
  // hears this only if both name the same notification.
  platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification);
  registry.clock.runUntilIdle();
  ASSERT_EQ(hostObserver->reports.size(), 1u);
  EXPECT_EQ(hostObserver->reports[0].properties, (ZRPropertyDictionary{{ZRDevicePropertyCurrentUserLocale, "yy_MM"}}));
  registry.run([&] { host->unregisterFromNotifications(); });
}

TEST_F(MonitorChangeSourcesTest, CollectionChangesThatMayMoveThePairedCountReadIt) {
  setDevice(kFirstID, true);
  // The collection is handed over before registering, and it already holds one active device, so
  // what follows is a change to a collection in use.
  registry.run([&] {
    monitor->setDeviceCollection(history->deviceCollection());
    monitor->registerForNotifications();
  });

  // The count is what the fake provider will answer, not something worked out from the history.
  // That separates the question of whether a collection change leads to a read from how devices
  // are counted.
  struct Case {
    const char* change;
    std::function<void()> apply;
    std::uint64_t count;
    bool reported;
  };
  // The rows depend on their order, starting from a cached count of 1. The first offers 2, but the
  // record says nothing of activity, so the 2 goes unread. The second offers the same 2 and is
  // read, giving a report. The third changes a flag, but 2 equals the cached 2. The fourth removes
  // a device and takes the count from 2 to 1.
  const Case cases[] = {
      {"a record that says nothing of activity",
       [&] {
         const Uuid pairingID = *Uuid::parse(kSecondID);
         applyDevice(pairingID, reg::ZRDeviceDiffType::set({{reg::ZRDevicePropertyPairingID,
                                                             reg::ZRDevicePropertyDiffType::set(Value(pairingID))}}));
       },
       2, false},
      {"the active device changes", [&] { setDevice(kSecondID, true); }, 2, true},
      {"an unchanged count", [&] { setDevice(kFirstID, false); }, 2, false},
      {"a record is removed",
       [&] { applyDevice(*Uuid::parse(kSecondID), reg::ZRDeviceDiffType::set({}, reg::ZRChangeTypeRemove)); },
       1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Set before the change is applied, because the change itself may trigger the read.
    provider->values[ZRDevicePropertyPairedDeviceCount] = ZRPropertyNumber::uint64(c.count);
    const auto reports = reportsAfter(c.apply);
    if (!c.reported) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].all);
    EXPECT_EQ(reports[0].properties,
              (ZRPropertyDictionary{{ZRDevicePropertyPairedDeviceCount, ZRPropertyNumber::uint64(c.count)}}));
  }

  // Unregistered, the collection's observer (which cannot be removed) stays quiet.
  registry.run([&] { monitor->unregisterFromNotifications(); });
  provider->values[ZRDevicePropertyPairedDeviceCount] = ZRPropertyNumber::uint64(5);
  // The first device was left inactive by the third row, so this is a real change, and 5 differs
  // from the cached 1; only the missing registration keeps it quiet.
  EXPECT_TRUE(reportsAfter([&] { setDevice(kFirstID, true); }).empty());
  // Registering again does not observe twice.
  registry.run([&] { monitor->registerForNotifications(); });
  // The 5 has not been told yet and registering is silent, so this next activity change brings
  // exactly one report.
  EXPECT_EQ(reportsAfter([&] { setDevice(kFirstID, false); }).size(), 1u);
}

TEST_F(MonitorChangeSourcesTest, WithoutACollectionTheMissingHistoryIsLoggedAtEachRegistration) {
  platform::log::CaptureSink capture;
  registry.run([&] { monitor->registerForNotifications(); });
  // Needed between the two registrations: registering while already registered does nothing, and
  // the second message would not come.
  registry.run([&] { monitor->unregisterFromNotifications(); });
  registry.run([&] { monitor->registerForNotifications(); });
  EXPECT_EQ(capture.countFormat("History is unexpectedly nil!!"), 2u);
}

TEST_F(MonitorChangeSourcesTest, SlowReadsAreLoggedOnTheHostClock) {
  FakeHostClock host;
  std::uint64_t readTicks = 0;
  // Moves the fake clock forward during the provider's read, so a read appears to take readTicks
  // without any real waiting.
  provider->onRead = [&] { host.ticks += readTicks; };
  struct Case {
    std::uint64_t ticks;
    std::uint32_t numerator, denominator;
    bool slow;
  };
  // ticks * numerator / denominator nanoseconds; a zero denominator counts as no time.
  for (const Case& c : {Case{100'000'000, 1, 1, false}, Case{100'000'001, 1, 1, true}, Case{5'000'000, 125, 3, true},
                        Case{5'000'000, 1, 0, false}}) {
    SCOPED_TRACE(c.ticks);
    platform::log::CaptureSink capture;
    readTicks = c.ticks;
    registry.run([&] {
      monitor->setHostClock(host.clock(c.numerator, c.denominator));
      monitor->pollProperties();
    });
    EXPECT_EQ(capture.containsFormat("Property %{public}s took %1.2f seconds to query!"), c.slow);
    // The summary line is logged for fast and slow polls alike; only the line per property depends
    // on the limit.
    EXPECT_TRUE(capture.containsFormat("Queried all properties in %1.2f seconds."));
  }
}

TEST_F(MonitorChangeSourcesTest, EveryReadIsLoggedWhenAskedWithTheValuesKeptPrivate) {
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(kZRLogAllPropertyReadsKey, Value(true), reg::ZRDiagnosticsDefaultsDomain)
                  .ok());
  provider->values[ZRDevicePropertyIMEI] = "IMEI-SAMPLE-0042";
  platform::log::CaptureSink capture;
  // Created after the preference is set. The fixture's monitor was created before it and stays
  // silent further down, so the preference counts as it stood at creation, not at each poll.
  auto logging = ZRLocalPropertyMonitor::create(registry.queue, provider);
  registry.run([&] { logging->pollProperties(); });
  // The log names the property but hides its value, and the next check makes sure the value does
  // not slip in through another message.
  EXPECT_TRUE(capture.containsMessage("Property imei reads as <private>"));
  EXPECT_FALSE(capture.containsMessage("IMEI-SAMPLE-0042"));

  // Without the preference nothing is logged per property.
  capture.clear();
  registry.run([&] { monitor->pollProperties(); });
  EXPECT_FALSE(capture.containsMessage("reads as"));
}

TEST_F(MonitorChangeSourcesTest, TheDescriptionRedactsPersonalIdentifiers) {
  const ZRPropertyDictionary identifiers = {{reg::ZRDevicePropertySerialNumber, "SERIAL-SAMPLE-1"},
                                            {reg::ZRDevicePropertyBluetoothMACAddress, "0a:0b:0c:0d:0e:01"},
                                            {ZRDevicePropertyWIFIMACAddress, "0a:0b:0c:0d:0e:02"},
                                            {ZRDevicePropertyUDID, "UDID-SAMPLE-1"},
                                            {ZRDevicePropertyIMEI, "IMEI-SAMPLE-1"},
                                            {ZRDevicePropertyMEID, "MEID-SAMPLE-1"}};
  // insert leaves an existing key alone, which does no harm here because the fixture sets none of
  // these six.
  for (const auto& entry : identifiers) provider->values.insert(entry);
  registry.run([&] { monitor->pollProperties(); });
  const std::string text = monitor->description();
  // Searching backwards from position 0 can only match at the very start, so this is a test for
  // the prefix.
  EXPECT_EQ(text.rfind("ZRLocalPropertyMonitor cache: ", 0), 0u);
  // A property that does not identify a person is shown with its value, so the redaction is
  // selective.
  EXPECT_NE(text.find("regionCode=\"" + ZRPropertyValue("LL").description() + "\""), std::string::npos);
  // Both checks are needed: the key must appear with the marker, and the raw value must not appear
  // anywhere in the text.
  for (const auto& [key, value] : identifiers) {
    EXPECT_NE(text.find(key + "=\"<private>\""), std::string::npos) << key;
    EXPECT_EQ(text.find(*value.asString()), std::string::npos) << key;
  }
}

TEST_F(MonitorChangeSourcesTest, TheArchivedCacheComesBackSoOnlyLaterChangesAreReported) {
  // A null and a size join the text, array and number already cached, so the archive has to carry
  // each kind of value through unchanged.
  provider->values[ZRDevicePropertyHasSEP] = nullptr;
  provider->values[ZRDevicePropertyScreenSize] = registry::protocol::ZRSize{390, 844};
  registry.run([&] { monitor->pollProperties(); });

  std::shared_ptr<ZRArchivedLocalPropertyMonitor> archived;
  // The archived form is taken on the registry queue, like the other calls that touch the cache;
  // encoding the result afterwards needs no queue.
  registry.run([&] { archived = monitor->archivedForm(); });
  auto bytes = platform::archive::KeyedArchiver::archivedData(*archived);
  ASSERT_TRUE(bytes.ok());
  // Read back as the registry's data file does, naming the class by its archived name.
  auto restored = platform::archive::KeyedUnarchiver::unarchiveObject<ZRArchivedLocalPropertyMonitor>(
      bytes.value(), platform::archive::ClassSet{"ZRLocalPropertyMonitor"});
  ASSERT_TRUE(restored.ok()) << restored.error().description();
  EXPECT_TRUE(restored.value()->propertyCache.at(ZRDevicePropertyHasSEP).isNull()) << "the null marker survives";

  auto later = ZRLocalPropertyMonitor::create(registry.queue, provider);
  auto laterObserver = std::make_shared<RecordingObserver>();
  // Changed after the archive was taken, so it is the one difference between the restored cache
  // and the provider.
  provider->values[ZRDevicePropertyRegionCode] = "MM";
  registry.run([&] {
    later->addPropertyObserver(laterObserver);
    // Has to come before the poll. Against an empty cache every value would look new, and the
    // report would hold them all.
    later->restoreArchivedCache(*restored.value());
    later->pollProperties();
  });
  // Numbers keep their width and sizes their kind, so only the real change is told.
  ASSERT_EQ(laterObserver->reports.size(), 1u);
  EXPECT_EQ(laterObserver->reports[0].properties, (ZRPropertyDictionary{{ZRDevicePropertyRegionCode, "MM"}}));
}

// The store is handed the cache whenever what the observers were told changed, and only
// then: a silent registration, an unchanged poll or read hands it nothing.
TEST_F(MonitorChangeSourcesTest, TheCacheStoreHearsEveryChangeOfTheCacheAndNothingElse) {
  std::vector<ZRPropertyDictionary> stored;
  registry.run([&] {
    // Keeps a copy of each cache handed over, so the list shows both how often the store was
    // called and with what.
    monitor->setCacheStore([&](const ZRArchivedLocalPropertyMonitor& cache) { stored.push_back(cache.propertyCache); });
  });
  struct Step {
    const char* what;
    std::function<void()> run;
    bool stores;
  };
  auto poll = [&] { registry.run([&] { monitor->pollProperties(); }); };
  // Draining the queue here matters: the store is called from the read that the post causes, and
  // the step is checked right afterwards.
  auto localeChanged = [&] {
    platform::notify::post(kZRCurrentLocaleDidChangeNotification);
    registry.clock.runUntilIdle();
  };
  // Each step starts from the cache the one before left. The rename made at the silent
  // registration is still owed, so the first poll stores it and the second finds nothing. The last
  // refresh sends the whole set to the observers again, yet the cache ends up with the same
  // contents, so the store is not called.
  const std::vector<Step> steps = {
      {"silent registration",
       [&] {
         provider->values[reg::ZRDevicePropertyName] = "Renamed";
         registry.run([&] { monitor->registerForNotifications(); });
       },
       false},
      {"poll with a change", poll, true},
      {"poll without one", poll, false},
      {"locale read with a change",
       [&] {
         provider->values[ZRDevicePropertyCurrentUserLocale] = "yy_MM";
         localeChanged();
       },
       true},
      {"locale read without one", localeChanged, false},
      {"refresh of an unchanged cache", [&] { registry.run([&] { monitor->refreshPropertyCache(); }); }, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t before = stored.size();
    step.run();
    // Exactly one more entry per storing step, so handing over the same change twice fails as
    // well.
    ASSERT_EQ(stored.size(), before + (step.stores ? 1 : 0));
    if (step.stores) {
      ZRPropertyDictionary now;
      // Reads the monitor's cache as it stands now, to show that the store got the complete cache
      // after the change and not just the part that differed.
      registry.run([&] { now = monitor->archivedForm()->propertyCache; });
      EXPECT_EQ(stored.back(), now);
    }
  }
  // Stops the sources while the local list that the store callback refers to still exists.
  registry.run([&] { monitor->unregisterFromNotifications(); });
}

}  // namespace
}  // namespace quellind::testing::monitor_change_sources
