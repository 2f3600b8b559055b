/*
 * Runs store page loads on the driver's clock and checks them through the start and stop
 * notifications they post. The load delay is first set to 2 seconds in the defaults, then one load
 * is followed to its end and a second one outlives its page.
 */
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/storeclient/SUStorePageViewController.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace platform::storeclient {
namespace {

TEST(SUStorePageViewControllerTest, EachLoadStartsAtOnceAndStopsAfterTheSetDelayEvenWhenThePageWent) {
  ui::testing::AppDriver driver;
  auto& center = ui::NSNotificationCenter::defaultCenter();
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kSULoadSecondsKey, Value(2.0), kSUSettingsDomain).ok());
  auto page = std::make_shared<SUStorePageViewController>();
  // Later checks are relative to these counts, so posts made earlier through the shared center do
  // not matter.
  const auto starts = center.postCount(SUStoreNetworkingDidStartNotification);
  const auto stops = center.postCount(SUStoreNetworkingDidStopNotification);
  page->openURL("store://item/1", "com.orvek.Notes", Value("from notes"));
  EXPECT_EQ(center.postCount(SUStoreNetworkingDidStartNotification), starts + 1);
  ASSERT_EQ(page->openedURLs().size(), 1u);
  EXPECT_EQ(page->openedURLs()[0].sourceApplication, "com.orvek.Notes");
  EXPECT_EQ(page->openedURLs()[0].annotation, Value("from notes"));
  // 1.9 of the 2.0 seconds: no stop yet, and loadedURL() is still empty; the next 0.1 completes
  // the delay.
  driver.advance(1.9);
  EXPECT_EQ(center.postCount(SUStoreNetworkingDidStopNotification), stops);
  EXPECT_EQ(page->loadedURL(), "");
  driver.advance(0.1);
  EXPECT_EQ(center.postCount(SUStoreNetworkingDidStopNotification), stops + 1);
  EXPECT_EQ(page->loadedURL(), "store://item/1");

  page->openURL("store://item/2", "", Value());
  // Dropped with its load pending, so only the notification count can still show the end: one stop
  // from each load makes stops + 2.
  page.reset();
  driver.advance(2);
  EXPECT_EQ(center.postCount(SUStoreNetworkingDidStopNotification), stops + 2) << "a page that went still ends its load";
}

}  // namespace
}  // namespace platform::storeclient
