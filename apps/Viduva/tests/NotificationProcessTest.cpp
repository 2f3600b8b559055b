// Viduva's notifications with health-service as a separate process on a private bus: a post
// shown in front as its domain says, a response reaching the domain's delegate, and a badge
// read that health-service holds until the profile that asked is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/app/QMProfile.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/UNUserNotificationCenter.h"
#include "platform/ui/testing/Driver.h"

namespace viduva {
namespace {

namespace ui = platform::ui;

constexpr unsigned kShownWithBadgeAndSound = ui::UNNotificationPresentationOptionBadge | ui::UNNotificationPresentationOptionSound;

class StandReminders : public QMNotificationDomainDelegate {
 public:
  bool willPresentNotification(const ui::UNNotification& n, const std::function<void(unsigned)>& completion) override {
    presented.push_back(n.identifier);
    completion(ui::UNNotificationPresentationOptionAlert);
    return true;
  }
  bool didReceiveNotificationResponse(const ui::UNNotification& n, const std::string& action,
                                      const std::function<void()>& completion) override {
    responses.push_back(n.identifier + "/" + action);
    completion();
    return true;
  }
  std::vector<std::string> presented, responses;
};

class NotificationProcessTest : public QMAppProcessTest {
 protected:
  void SetUp() override {
    QMAppProcessTest::SetUp();
    ui::UNUserNotificationCenter::current().removeAllNotificationRequests();
  }
  void TearDown() override {
    ui::UNUserNotificationCenter::current().removeAllNotificationRequests();
    QMAppProcessTest::TearDown();
  }
  // The options the centre holds for `identifier` once the app's manager answered.
  static std::optional<unsigned> shownWith(const std::string& identifier) {
    for (const auto& d : ui::UNUserNotificationCenter::current().deliveredNotifications())
      if (d.notification.identifier == identifier) return d.options;
    return std::nullopt;
  }
};

TEST_F(NotificationProcessTest, APostInFrontShowsAsItsDomainSaysAndAResponseReachesTheDomainsDelegate) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  auto& manager = app->profile()->notificationManager();
  auto reminders = std::make_shared<StandReminders>();
  manager.setDelegate(reminders, 7);

  struct Case {
    const char* identifier;
    std::optional<std::int64_t> domain;
    unsigned options;
  };
  const Case cases[] = {
      {"no-domain", std::nullopt, kShownWithBadgeAndSound},
      {"unclaimed-domain", 8, kShownWithBadgeAndSound},
      {"reminder", 7, ui::UNNotificationPresentationOptionAlert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    ui::UNNotificationContent content;
    content.title = "Time to stand";
    if (c.domain) content.userInfo.set(kQMNotificationsDomainKey, platform::Value(*c.domain));
    std::optional<bool> taken;
    manager.postNotificationWithIdentifier(c.identifier, content, std::nullopt,
                                           [&](bool ok, std::optional<platform::Error>) { taken = ok; });
    ASSERT_TRUE(driver.runUntil([&] { return taken.has_value() && shownWith(c.identifier).has_value(); }));
    EXPECT_TRUE(*taken);
    EXPECT_EQ(shownWith(c.identifier), c.options);
  }
  EXPECT_EQ(reminders->presented, std::vector<std::string>{"reminder"});

  // The user opens each: the centre asks the app's delegate, which hands the domain's own on.
  auto centreDelegate = ui::UNUserNotificationCenter::current().delegate();
  ASSERT_TRUE(centreDelegate) << "the app gave the centre no delegate";
  for (const auto& d : ui::UNUserNotificationCenter::current().deliveredNotifications()) {
    bool answered = false;
    centreDelegate->didReceiveNotificationResponse(d.notification, "open", [&] { answered = true; });
    ASSERT_TRUE(driver.runUntil([&] { return answered; })) << d.notification.identifier;
  }
  EXPECT_EQ(reminders->responses, std::vector<std::string>{"reminder/open"});
}

// The profile goes while health-service holds its badge read ("BadgeDelay"): the late answer
// touches nothing of it, which the sanitizers would report.
TEST_F(NotificationProcessTest, ABadgeReadAnsweredAfterItsProfileWasReleasedTouchesNothing) {
  ui::testing::AppDriver driver;
  setServiceSetting("BadgeDelay", platform::Value(1.0));
  auto profile = std::make_unique<QMProfile>();
  auto store = profile->healthStore();
  bool refreshed = false;
  profile->notificationManager().refresh([&](std::int64_t) { refreshed = true; });
  profile.reset();
  // Held as long and asked later on the same connection: its answer comes after the first's.
  std::atomic<bool> after{false};
  store->badgeCount(QMNotificationManager::kEmergencySOSDomain, [&](std::int64_t, std::optional<platform::Error>) {
    platform::dispatch::Queue::main()->async([&] { after = true; });
  });
  ASSERT_TRUE(driver.runUntil([&] { return after.load(); }, 60));
  driver.runUntilIdle();
  EXPECT_FALSE(refreshed);
  setServiceSetting("BadgeDelay", platform::Value());

  // A profile that stays hears its read.
  profile = std::make_unique<QMProfile>();
  std::optional<std::int64_t> count;
  profile->notificationManager().refresh([&](std::int64_t c) { count = c; });
  ASSERT_TRUE(driver.runUntil([&] { return count.has_value(); }, 60));
  EXPECT_EQ(*count, 0);
}

}  // namespace
}  // namespace viduva
