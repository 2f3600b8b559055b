// The monitor with the host provider behind the real property exchange, as the daemon
// wires them: everything goes to the wrist device once, then only what changed.
#include <gtest/gtest.h>

#include <fstream>

#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "daemons/registry/core/monitor/tests/MonitorFakes.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/properties/tests/PropertyFakes.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace quellind::testing {
namespace {

using platform::Uuid;

const Uuid kActive = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kActiveBT = *Uuid::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");

class MonitorExchangeTest : public ::testing::Test {
 protected:
  MonitorExchangeTest() {
    std::ofstream(root.path() / "os-release") << "VERSION_ID=3\n";
    setName("Demo Phone");
    daemon->addRecord(kActive, kActiveBT, /*active=*/true);
    registry.run([&] { monitor->setPropertyExchange(exchange); });
  }
  void setName(const char* name) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(reg::ZRDevicePropertyName, name, kZRLocalPropertiesDefaultsDomain)
                    .ok());
  }
  ZRHostPropertySources sources() {
    ZRHostPropertySources host;
    host.hostName = [] { return std::string("host"); };
    host.environment = [](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "LANG") return "en_GB.UTF-8";
      return std::nullopt;
    };
    host.osReleasePath = root.path() / "os-release";
    return host;
  }

  InProcessNotify notify;
  platform::testing::TemporaryDeviceRoot root{"monitor-exchange"};
  RegistryQueue registry;
  std::shared_ptr<ZRLocalPropertyMonitor> monitor =
      ZRLocalPropertyMonitor::create(registry.queue, std::make_shared<ZRHostPropertyProvider>(sources()));
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
  std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue = platform::dispatch::Queue::serial("firstUnlock");
  std::shared_ptr<ZRPropertyExchange> exchange =
      ZRPropertyExchange::create(firstUnlockQueue, monitor, link, daemon->context, daemon);
};

TEST_F(MonitorExchangeTest, TheFullSetGoesOutOnceThenOnlyAChange) {
  registry.run([&] { exchange->refreshPropertyCache(); });
  ASSERT_EQ(link->sends.size(), 1u);
  EXPECT_TRUE(link->sends[0].all);
  EXPECT_EQ(link->sends[0].to, kActiveBT);
  const ZRPropertyDictionary everything = {
      {reg::ZRDevicePropertyName, "Demo Phone"},
      {ZRDevicePropertyProductType, "Unknown"},
      {ZRDevicePropertyCurrentUserLocale, "en_GB"},
      {ZRDevicePropertyRegionCode, "GB"},
      {ZRDevicePropertyPreferredLanguages, ZRPropertyValue::array({ZRPropertyValue("en")})},
      {reg::ZRDevicePropertyMarketingVersion, "3"},
      {reg::ZRDevicePropertyIsInternalInstall, registry::protocol::ZRPropertyNumber::boolean(false)},
  };
  EXPECT_EQ(link->sends[0].properties, everything);
  link->sends[0].sent(true);
  registry.clock.runUntilIdle();
  // The event reaches the machine on the registry queue, after the migrator is told.
  EXPECT_EQ(daemon->calls, (std::vector<std::string>{"migrator:sent", "event:initialPropertiesSent"}));

  // Nothing changed: a post polls and sends nothing; so does the exchange's own poll.
  platform::notify::post(kZRLocalPropertiesChangedNotification);
  registry.clock.runUntilIdle();
  registry.run([&] { exchange->pollProperties(); });
  EXPECT_EQ(link->sends.size(), 1u);

  // The demo renames the phone and says so.
  setName("Kitchen Phone");
  platform::notify::post(kZRLocalPropertiesChangedNotification);
  registry.clock.runUntilIdle();
  ASSERT_EQ(link->sends.size(), 2u);
  EXPECT_FALSE(link->sends[1].all);
  EXPECT_EQ(link->sends[1].properties, (ZRPropertyDictionary{{reg::ZRDevicePropertyName, "Kitchen Phone"}}));

  // A new connection gets the whole set again, with the new name.
  registry.run([&] {
    exchange->setInitRemoteProperties(true);
    exchange->refreshPropertyCache();
  });
  ASSERT_EQ(link->sends.size(), 3u);
  EXPECT_TRUE(link->sends[2].all);
  auto renamed = everything;
  renamed[reg::ZRDevicePropertyName] = "Kitchen Phone";
  EXPECT_EQ(link->sends[2].properties, renamed);
}

}  // namespace
}  // namespace quellind::testing
