// The main display's layout monitor: the application in front as its one element, each
// change told to the observers still there, off the caller's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/homescreen/LHVDisplayLayoutMonitor.h"
#include "platform/notify/Notify.h"

namespace platform::homescreen {
namespace {

class Recorder : public LHVDisplayLayoutObserver {
 public:
  void layoutMonitorDidUpdateDisplayLayout(LHVDisplayLayoutMonitor&, const LHVDisplayLayout& layout, const Dictionary& context) override {
    std::lock_guard<std::mutex> lock(mutex);
    layouts.push_back(layout);
    reasons.push_back(context.get("reason").stringValue());
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return layouts.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LHVDisplayLayout> layouts;
  std::vector<std::string> reasons;
  std::vector<std::thread::id> threads;
};

TEST(LHVDisplayLayoutMonitorTest, TheFrontApplicationIsTheLayoutAndEachChangeReachesTheObserversStillThere) {
  platform::testing::TemporaryDeviceRoot root("display-layout");
  notify::useInProcess();
  EXPECT_EQ(LHVDisplayLayoutMonitor::sharedMonitorForDisplayType(1), nullptr);
  auto monitor = LHVDisplayLayoutMonitor::sharedMonitorForDisplayType(0);
  ASSERT_TRUE(monitor);
  setFrontmostApplication("");
  EXPECT_TRUE(monitor->currentLayout().elements.empty());

  auto kept = std::make_shared<Recorder>();
  auto removed = std::make_shared<Recorder>();
  auto gone = std::make_shared<Recorder>();
  monitor->addObserver(kept);
  monitor->addObserver(removed);
  monitor->addObserver(gone);
  setFrontmostApplicationAndNotify("com.example.Cindervale");
  ASSERT_TRUE(kept->waitFor(1));
  ASSERT_TRUE(removed->waitFor(1));
  EXPECT_TRUE(kept->layouts[0].containsApplication("com.example.Cindervale"));
  EXPECT_FALSE(kept->layouts[0].containsApplication(""));
  EXPECT_EQ(kept->reasons[0], "frontmost");
  EXPECT_NE(kept->threads[0], std::this_thread::get_id());

  monitor->removeObserver(removed.get());
  std::weak_ptr<Recorder> weakGone = gone;
  gone.reset();
  setFrontmostApplicationAndNotify("");
  ASSERT_TRUE(kept->waitFor(2));
  EXPECT_TRUE(kept->layouts[1].elements.empty());
  EXPECT_TRUE(weakGone.expired());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> lock(removed->mutex);
  EXPECT_EQ(removed->layouts.size(), 1u);
  monitor->removeObserver(kept.get());
  notify::setCenter(nullptr);
}

}  // namespace
}  // namespace platform::homescreen
