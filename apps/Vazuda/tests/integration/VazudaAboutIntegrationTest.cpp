// The About screen and the rename page against real processes: the registry daemon with
// the paired watch, the link service and wrist-sim answering the watch's settings service.
#include <gtest/gtest.h>

#include <chrono>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/tests/integration/PaneHostTest.h"
#include "platform/registry/RegistryNames.h"
#include "platform/watchsettings/ZSSManager.h"
#include "platform/watchsettings/ZSSProtocol.h"

namespace vazuda {
namespace {

namespace zss = platform::watchsettings;
namespace ps = platform::settings;
using platform::Value;

class VazudaAboutIntegrationTest : public testing::PaneHostTest {
 protected:
  VazudaAboutIntegrationTest() : PaneHostTest({}) {}

  void SetUp() override {
    // A watch that stays silent is given up on well inside the test's wait.
    TRVSetWatchSettingsFactory([] {
      return zss::ZSSManager::initWithQueue(platform::dispatch::Queue::main(), std::chrono::seconds(4));
    });
    PaneHostTest::SetUp();
  }
  void TearDown() override {
    PaneHostTest::TearDown();
    TRVSetWatchSettingsFactory([] { return zss::ZSSManager::initWithQueue(platform::dispatch::Queue::main()); });
  }

  ps::PSListController* openAbout() {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    app_->processURL("vazuda:root=GENERAL_LINK&path=ABOUT_LINK", false);
    driver_->finishTransitions();
    auto* about = dynamic_cast<TRVAboutController*>(top());
    EXPECT_TRUE(about) << "the About screen did not open";
    return about;
  }
  static std::string value(ps::PSListController& list, const std::string& identifier) {
    auto row = list.specifierForID(identifier);
    return row ? row->performGetter().stringValue() : "(no row " + identifier + ")";
  }
  std::string registeredName() const {
    auto device = ZRAppRegistry::sharedInstance()->getActivePairedDevice();
    return device ? device->property(platform::registry::ZRDevicePropertyName).valueOrNull().stringValue() : std::string();
  }
  std::string state() const { return wrist_.command("settings state"); }
};

TEST_F(VazudaAboutIntegrationTest, TheWatchsFiguresShowAndANewNameReachesTheWatchAndTheRegistry) {
  ASSERT_EQ(wrist_.command("settings about 14 1234 96 5368709120"), "ok about");
  auto* about = openAbout();
  ASSERT_TRUE(about);
  ASSERT_TRUE(waitFor([&] { return value(*about, "SONGS_CELL_ID") == "1,234"; })) << value(*about, "SONGS_CELL_ID");
  EXPECT_EQ(value(*about, "PHOTOS_CELL_ID"), "96");
  EXPECT_EQ(value(*about, "APPLICATIONS_CELL_ID"), "14");
  EXPECT_EQ(value(*about, "STORAGE_AVAILABLE_CELL_ID"), "5.4 GB");
  EXPECT_EQ(value(*about, "OS_VERSION_CELL_ID").rfind("6.0 (", 0), 0u) << value(*about, "OS_VERSION_CELL_ID");
  EXPECT_EQ(value(*about, "NAME_CELL_ID"), registeredName());
  EXPECT_FALSE(platform::ui::UIApplication::sharedApplication().networkActivityIndicatorVisible);

  ASSERT_NO_FATAL_FAILURE(tap(*about, "NAME_CELL_ID"));
  auto* rename = dynamic_cast<TRVAboutNameEditingController*>(top());
  ASSERT_TRUE(rename) << rowList(*about);
  auto field = rename->specifierForID("NAME_TEXT_FIELD_ID");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->property(ps::PSPlaceholderKey).stringValue(), registeredName());
  // A cleared field changes nothing.
  field->performSetter(Value(""));
  field->performSetter(Value("Evening Wren"));
  ASSERT_TRUE(waitFor([&] { return state().find("name=Evening Wren") != std::string::npos; })) << state();
  EXPECT_NE(state().find("renamed=1 "), std::string::npos) << state();
  // The watch tells the phone's registry, so both sides keep the one name.
  ASSERT_TRUE(waitFor([&] { return registeredName() == "Evening Wren"; })) << registeredName();
  EXPECT_EQ(value(*about, "NAME_CELL_ID"), "Evening Wren");
}

TEST_F(VazudaAboutIntegrationTest, AWatchThatAnswersBadlyLeavesDashesShowsTheAlertAndIsAskedAgain) {
  const std::string service = zss::kZSSMessagingService;
  struct Case {
    const char* what;
    std::string fault, cure;
  };
  const Case cases[] = {
      {"garbage", "answer garbage " + service, "answer normal " + service},
      {"a refusal", "settings refuse 5", "settings refuse none"},
      {"silence", "answer silent " + service, "answer normal " + service},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(wrist_.command(c.fault).rfind("ok", 0), 0u) << c.fault;
    auto* about = openAbout();
    ASSERT_TRUE(about);
    auto source = TRVAboutDataSource::sharedInstance();
    ASSERT_TRUE(waitFor([&] { return source->errorOccurredFetchingAboutInfo(); }));
    EXPECT_EQ(value(*about, "SONGS_CELL_ID"), "\u2014");
    EXPECT_EQ(value(*about, "STORAGE_AVAILABLE_CELL_ID"), "\u2014");
    ASSERT_TRUE(waitFor([&] { return about->presentedViewController() != nullptr; }));
    about->dismissViewControllerAnimated(false);
    driver_->finishTransitions();
    EXPECT_FALSE(platform::ui::UIApplication::sharedApplication().networkActivityIndicatorVisible);

    // The next visit asks again, and a watch that answers now fills the rows.
    ASSERT_EQ(wrist_.command(c.cure).rfind("ok", 0), 0u) << c.cure;
    about = openAbout();
    ASSERT_TRUE(about);
    ASSERT_TRUE(waitFor([&] { return source->hasFetchedAboutInfo() && !source->errorOccurredFetchingAboutInfo(); }));
    EXPECT_EQ(value(*about, "SONGS_CELL_ID"), "230");
  }
}

}  // namespace
}  // namespace vazuda
