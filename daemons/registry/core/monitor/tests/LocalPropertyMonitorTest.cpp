/*
 * Checks that a monitor tells its observers about a property only when it differs from what they
 * were last told. The monitor compares fresh provider values with a cache of what was reported, so
 * a test edits the fake provider, makes a call on the registry queue and looks at the recorded
 * reports. A refresh sends the whole set, a poll sends differences, and a plain read or a
 * registration leaves the cache alone. Reports are delivered through the queue, so they are looked
 * at after it has drained.
 */
#include <gtest/gtest.h>

#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "daemons/registry/core/monitor/tests/MonitorFakes.h"

namespace quellind::testing {
namespace {

using registry::protocol::ZRPropertyNumber;
using Report = RecordingObserver::Report;

class LocalPropertyMonitorTest : public ::testing::Test {
 protected:
  // marketingVersion starts as null, which lets the tests tell a property that has no value from
  // one that lost its value.
  LocalPropertyMonitorTest() {
    provider->values = {{"name", "Phone"}, {"regionCode", "US"}, {"marketingVersion", nullptr}};
    registry.run([&] { monitor->addPropertyObserver(observer); });
  }

  // The reports that one call on the registry queue produced.
  std::vector<Report> reportsOf(const std::function<void()>& call) {
    // Clearing first means the result holds only what this call caused. Running the call also
    // drains the queue, so reports queued by it have arrived when the list is copied.
    observer->reports.clear();
    registry.run(call);
    return observer->reports;
  }
  // A post only starts the work; running the clock until idle lets the poll and the report that
  // follow from it finish.
  void post() {
    platform::notify::post(kZRLocalPropertiesChangedNotification);
    registry.clock.runUntilIdle();
  }

  // Members are destroyed in reverse order, so the monitor goes before the queue and the
  // notifications it was registered with.
  InProcessNotify notify;
  RegistryQueue registry;
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<ZRLocalPropertyMonitor> monitor = ZRLocalPropertyMonitor::create(registry.queue, provider);
};

TEST_F(LocalPropertyMonitorTest, RefreshReportsEveryValueOnceThenPollsReportOnlyChanges) {
  const ZRPropertyDictionary everything = {{"name", "Phone"}, {"regionCode", "US"}};

  auto reports = reportsOf([&] { monitor->refreshPropertyCache(); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].all);
  EXPECT_EQ(reports[0].properties, everything) << "a property without a value is not reported";

  // The refresh filled the cache, so a poll over the same values finds no difference and sends no
  // empty report either.
  EXPECT_TRUE(reportsOf([&] { monitor->pollProperties(); }).empty());

  provider->values["name"] = "Renamed";
  // Going from null to a value counts as a change, just like the new name.
  provider->values["marketingVersion"] = "12";
  reports = reportsOf([&] { monitor->pollProperties(); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].all);
  EXPECT_EQ(reports[0].properties, (ZRPropertyDictionary{{"name", "Renamed"}, {"marketingVersion", "12"}}));

  // Numbers differ by stored type as well as value: a 32-bit 1 is a change from a 64-bit 1.
  provider->values["count"] = ZRPropertyNumber::int64(1);
  // The reports are ignored on purpose: this poll only puts the 64-bit 1 in the cache for the next
  // one to compare with.
  reportsOf([&] { monitor->pollProperties(); });
  provider->values["count"] = ZRPropertyNumber::int32(1);
  reports = reportsOf([&] { monitor->pollProperties(); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].properties.at("count"), ZRPropertyValue(ZRPropertyNumber::int32(1)));

  // A refresh forgets the cache, so the whole set goes out again.
  reports = reportsOf([&] { monitor->refreshPropertyCache(); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].all);
  // Four because marketingVersion and count have gained values since the first refresh, next to
  // name and regionCode.
  EXPECT_EQ(reports[0].properties.size(), 4u);
}

TEST_F(LocalPropertyMonitorTest, ALostValueIsReportedOnceAsNull) {
  registry.run([&] { monitor->refreshPropertyCache(); });
  struct Case {
    const char* how;
    std::function<void()> lose;
  };
  for (const Case& c : {Case{"null value", [&] { provider->values["name"] = nullptr; }},
                        Case{"key gone", [&] { provider->values.erase("name"); }}}) {
    provider->values["name"] = "Phone";
    // Puts "Phone" back in the cache. Without it the second case would start with the name already
    // lost, and its loss would not be a change.
    registry.run([&] { monitor->pollProperties(); });

    c.lose();
    auto reports = reportsOf([&] { monitor->pollProperties(); });
    ASSERT_EQ(reports.size(), 1u) << c.how;
    // A lost value goes out as an explicit null, while a property that has had no value is left
    // out. The loss is then remembered, so the second poll is silent.
    EXPECT_EQ(reports[0].properties, (ZRPropertyDictionary{{"name", nullptr}})) << c.how;
    EXPECT_TRUE(reportsOf([&] { monitor->pollProperties(); }).empty()) << c.how;
  }
}

TEST_F(LocalPropertyMonitorTest, PropertiesReadsFreshValuesWithoutReportingOrHidingAChange) {
  registry.run([&] { monitor->refreshPropertyCache(); });
  provider->values["name"] = "Renamed";

  ZRPropertyDictionary answered;
  EXPECT_TRUE(reportsOf([&] { answered = monitor->properties(); }).empty());
  EXPECT_EQ(answered, (ZRPropertyDictionary{{"name", "Renamed"}, {"regionCode", "US"}}));

  // The observers were not told yet, so the next poll still tells them.
  auto reports = reportsOf([&] { monitor->pollProperties(); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].properties, (ZRPropertyDictionary{{"name", "Renamed"}}));
}

TEST_F(LocalPropertyMonitorTest, RegistrationLeavesTheCacheAloneRegistersOnceAndPostsPoll) {
  registry.run([&] { monitor->refreshPropertyCache(); });
  // A change made before registering is still owed to the observers afterwards.
  provider->values["regionCode"] = "CA";
  // Reads are counted relative to this point because the refresh has already used the provider.
  const int before = provider->reads;
  auto reports = reportsOf([&] {
    monitor->registerForNotifications();
    monitor->registerForNotifications();
  });
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(monitor->hasRegisteredForNotifications());
  EXPECT_EQ(provider->reads, before + 1) << "the second registration does nothing";

  post();
  EXPECT_EQ(provider->reads, before + 2) << "one read per post: a doubled registration would read twice";
  ASSERT_EQ(observer->reports.size(), 1u);
  EXPECT_FALSE(observer->reports[0].all);
  // The registration read the provider but did not put CA in the cache; had it done so, this
  // change would have been lost to the observers.
  EXPECT_EQ(observer->reports[0].properties, (ZRPropertyDictionary{{"regionCode", "CA"}}));

  observer->reports.clear();
  post();
  EXPECT_TRUE(observer->reports.empty());

  // Unregistered, posts go unheard; registering again watches again.
  registry.run([&] { monitor->unregisterFromNotifications(); });
  EXPECT_FALSE(monitor->hasRegisteredForNotifications());
  const int reads = provider->reads;
  post();
  EXPECT_EQ(provider->reads, reads);
  registry.run([&] { monitor->registerForNotifications(); });
  post();
  // Two reads: one for registering again and one for the post.
  EXPECT_EQ(provider->reads, reads + 2);
}

TEST_F(LocalPropertyMonitorTest, APostAfterTheMonitorIsGoneDoesNothing) {
  registry.run([&] { monitor->registerForNotifications(); });
  std::weak_ptr<ZRLocalPropertyMonitor> weak = monitor;
  // This drops the last strong reference, so the registration that is still in place must not be
  // keeping the monitor alive.
  monitor.reset();
  EXPECT_TRUE(weak.expired());
  const int reads = provider->reads;
  post();
  EXPECT_EQ(provider->reads, reads);
}

TEST_F(LocalPropertyMonitorTest, ObserversAreToldOnTheQueueOncePerEntry) {
  auto second = std::make_shared<RecordingObserver>();
  auto gone = std::make_shared<RecordingObserver>();
  registry.run([&] {
    monitor->addPropertyObserver(second);
    monitor->addPropertyObserver(second);
    monitor->addPropertyObserver(gone);
  });
  // Lets go of an observer that was added and not removed, so the refresh below runs with its
  // entry still unanswered for.
  gone.reset();

  // Reports are queued, not made from inside the call that found the change.
  registry.run([&] {
    monitor->refreshPropertyCache();
    EXPECT_TRUE(observer->reports.empty());
  });
  EXPECT_EQ(observer->reports.size(), 1u);
  EXPECT_EQ(second->reports.size(), 2u) << "added twice, told twice";

  registry.run([&] { monitor->removePropertyObserver(second); });
  provider->values["name"] = "Renamed";
  registry.run([&] { monitor->pollProperties(); });
  EXPECT_EQ(second->reports.size(), 2u) << "removing takes out every entry";
  // The first observer goes from 1 report to 2 with this poll, which shows that the silence of the
  // other comes from its removal.
  EXPECT_EQ(observer->reports.size(), 2u);
}

}  // namespace
}  // namespace quellind::testing
