/*
 * Checks that the daemon's observer turns the registry's active-device notice into an in-process
 * notification and leaves a pairing notice alone. The notices are posted to an in-process center,
 * the daemon's observer listens on a serial queue, and a counter guarded by a mutex records what
 * reaches the notification center. The test waits on that counter because delivery need not happen
 * on the posting thread.
 */
#include "daemons/watch-faces/support/ZTKDUtilities.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Notifications.h"

namespace hostrand {
namespace {

// Each time the registry says a wrist device became active the daemon's own components hear
// of it in the process; other system notifications say nothing to them.
TEST(UtilitiesTest, AWatchBecomingActiveIsPostedInTheProcess) {
  // Must come before the observer is registered and anything is posted, so that both sides meet in
  // this process.
  auto center = platform::notify::useInProcess();
  std::mutex mutex;
  std::condition_variable changed;
  int heard = 0;
  auto& notifications = platform::ui::NSNotificationCenter::defaultCenter();
  const auto token = notifications.addObserverForName(ZTKDActiveDeviceUUIDChangedNotification, nullptr,
                                                      [&](const platform::ui::NSNotification&) {
                                                        std::lock_guard lock(mutex);
                                                        ++heard;
                                                        changed.notify_all();
                                                      });
  auto queue = platform::dispatch::Queue::serial("utilities-test");
  ASSERT_TRUE(ZTKDObserveActiveDeviceChanges(queue));

  // Waits up to 30 seconds for the count to reach the wanted number, then demands equality under
  // the same lock, so a count already beyond it fails.
  auto heardTimes = [&](int times) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return heard >= times; }) && heard == times;
  };
  ASSERT_EQ(platform::notify::post(platform::registry::ZRPairedDeviceRegistryWatchDidBecomeActiveKarstNotification),
            platform::notify::StatusCode::Ok);
  EXPECT_TRUE(heardTimes(1));
  ASSERT_EQ(platform::notify::post(platform::registry::ZRPairedDeviceRegistryDeviceIsPairingLinkIsUpKarstNotification),
            platform::notify::StatusCode::Ok);
  ASSERT_EQ(platform::notify::post(platform::registry::ZRPairedDeviceRegistryWatchDidBecomeActiveKarstNotification),
            platform::notify::StatusCode::Ok);
  EXPECT_TRUE(heardTimes(2)) << "only the active-device notice is passed on";
  notifications.removeObserver(token);
  // Undoes useInProcess so that later tests do not inherit this center.
  platform::notify::setCenter(nullptr);
}

}  // namespace
}  // namespace hostrand
