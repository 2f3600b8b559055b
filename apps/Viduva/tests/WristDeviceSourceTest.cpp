// The wrist device's source on the Sources tab, with health-service in process: its
// stored data says when the device is not paired, and offers the companion app's privacy
// page once it is.
#include <gtest/gtest.h>

#include <string>

#include "apps/Viduva/ViewControllers/Sources/QMSourcesViewController.h"
#include "apps/Viduva/ViewControllers/Sources/QMWatchStoredDataViewController.h"
#include "apps/Viduva/tests/QMAppFixture.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Driver.h"

namespace viduva {
namespace {

namespace ui = platform::ui;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// The health tool's samples have this source; the tests let it stand for a wrist device.
constexpr const char* kWristSource = kQMHealthToolIdentity;

// Writes the setting into the health service's own domain, where the service running inside the
// test process reads it. ASSERT_TRUE needs a function that returns void, and a failure here ends
// this helper, not the test that called it.
void setWristDevices(Value value) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("WristDevices", std::move(value), platform::health::kSMHealthServiceName).ok());
}
// One entry of the list: its source ties the device to the samples, and its paired flag is what
// the tests vary.
Value wristDevice(const std::string& source, bool paired) {
  return Value(Dictionary{{"source", Value(source)}, {"name", Value("Nell's band")}, {"paired", Value(paired)}});
}

class WristDeviceSourceTest : public QMAppInProcessTest {};

TEST_F(WristDeviceSourceTest, TheStoredDataSaysTheDeviceIsNotPairedAndOffersItsPrivacyOnceItIs) {
  const double start = 1'800'000'000.0 - 3600;
  // Added before launch so that the Sources tab has exactly one source to list. The stored data
  // later shows "Steps (1)": the figure counts samples, not the 420 steps in this one.
  addSample(platform::health::SMSample::quantity(platform::health::kSMStepCountType, 420, "count", start, start));
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  // Written before the tab is opened, so the source is already known as a wrist device when its
  // row is tapped.
  setWristDevices(Value(Array{wristDevice(kWristSource, false)}));
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(driver.runUntil([&] { return sources && sources->sourcesLoaded() && sources->sources().size() == 1; }, 30));
  driver.runUntilIdle();
  ASSERT_TRUE(driver.tap(std::string("id:source-device-") + kWristSource));
  driver.finishTransitions();
  // The cast gives null if the tap opened a plain stored-data screen, which the next assertion
  // reports.
  auto page = std::dynamic_pointer_cast<QMWatchStoredDataViewController>(QMStoredDataByCategoryViewController::current());
  ASSERT_TRUE(page) << "the wrist device's source did not open its own stored-data screen";
  // The stored data and the pairing state are waited for separately; the checks below need both.
  ASSERT_TRUE(driver.runUntil([&] { return page->queryReturned() && page->pairingAnswers() >= 1; }, 30));
  driver.runUntilIdle();
  // Not paired: the message above what it stored, no privacy row.
  EXPECT_FALSE(page->watchPaired());
  ASSERT_TRUE(page->messageLabel());
  EXPECT_EQ(page->messageLabel()->text(), QMSourceMessageViewController::messageForStyle(3));
  // The label sits inside a container, and that container is the table's header, hence the
  // comparison with its superview.
  EXPECT_EQ(page->tableView().tableHeaderView().get(), page->messageLabel()->superview());
  EXPECT_EQ(driver.find("id:wrist-device-privacy"), nullptr);
  EXPECT_EQ(page->sectionLines(), (std::vector<std::string>{"Activity: Steps (1)"}));
  // Kept as a baseline, so the later check measures just the one section that pairing adds.
  const long unpairedSections = page->numberOfSectionsInTableView(page->tableView());

  // Paired again while the screen lives: seen when it next comes on screen, the privacy
  // section in front once, however often it comes back.
  setWristDevices(Value(Array{wristDevice(kWristSource, true)}));
  // The first visit picks up the changed setting; the second shows that coming back does not add
  // the privacy section again.
  for (int visit = 0; visit < 2; ++visit) {
    SCOPED_TRACE(visit);
    // Read before leaving the tab: an answer has already come, so waiting for a count above this
    // one proves that a new answer arrived on this visit.
    const std::size_t answers = page->pairingAnswers();
    ASSERT_TRUE(driver.selectTab("Today"));
    ASSERT_TRUE(driver.selectTab("Sources"));
    ASSERT_TRUE(driver.runUntil([&] { return page->pairingAnswers() > answers; }, 30));
    driver.runUntilIdle();
    EXPECT_TRUE(page->watchPaired());
    EXPECT_FALSE(page->tableView().tableHeaderView());
    EXPECT_EQ(page->numberOfSectionsInTableView(page->tableView()), unpairedSections + 1);
  }
  // The privacy section is section 0 and carries no header title.
  EXPECT_EQ(page->tableViewTitleForHeaderInSection(page->tableView(), 0), std::nullopt);
  ASSERT_TRUE(driver.tap("id:wrist-device-privacy"));
  EXPECT_EQ(ui::UIApplication::sharedApplication().openedURLs().back(), "vazuda:root=PRIVACY_ID");
  // The privacy section is not among the section lines, so they read the same as before pairing.
  EXPECT_EQ(page->sectionLines(), (std::vector<std::string>{"Activity: Steps (1)"}));
}

TEST_F(WristDeviceSourceTest, AWristDevicesSettingThatDoesNotReadIsAnErrorAndNamesNoSource) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  // The expected outcome for a setting: reads means the fetch gives a snapshot and no error, wrist
  // that the source is named as a wrist device, paired that the snapshot holds information about
  // it.
  struct Case {
    const char* what;
    Value setting;
    bool reads, wrist, paired;
  };
  const Case cases[] = {
      {"no setting", Value(), true, false, false},
      {"a paired device", Value(Array{wristDevice(kWristSource, true)}), true, true, true},
      {"an unpaired device", Value(Array{wristDevice(kWristSource, false)}), true, true, false},
      {"another source's device", Value(Array{wristDevice("com.example.bandsync", true)}), true, false, false},
      {"not a list", Value("band"), false, false, false},
      {"a device without its source", Value(Array{Value(Dictionary{{"name", Value("Nell's band")}})}), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setWristDevices(c.setting);
    EXPECT_EQ(platform::health::SMHealthStore::isWristDeviceSource(kWristSource), c.wrist);
    // The outer optional tells that the completion has run, the inner one whether it brought a
    // snapshot. With one level, a failed fetch would look like one still under way.
    std::optional<std::optional<platform::health::SMPairedDevicesSnapshot>> answer;
    std::optional<platform::Error> error;
    app->profile()->healthStore()->fetchSyncPairedDevicesWithCompletion([&](auto snapshot, std::optional<platform::Error> e) {
      // The results are copied into the block and stored on the main queue, which the driver runs
      // while it waits, so the locals are written and read in turn.
      platform::dispatch::Queue::main()->async([&answer, &error, snapshot, e] {
        answer = snapshot;
        error = e;
      });
    });
    ASSERT_TRUE(driver.runUntil([&] { return answer.has_value(); }, 10));
    EXPECT_EQ(answer->has_value(), c.reads);
    EXPECT_EQ(error.has_value(), !c.reads);
    if (*answer) {
      // An unpaired device is still a wrist device source, yet the snapshot has no information for
      // it.
      EXPECT_EQ((*answer)->deviceInfoForSourceBundleIdentifier(kWristSource).has_value(), c.paired);
    }
  }
}

}  // namespace
}  // namespace viduva
