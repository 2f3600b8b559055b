// The About screen and the rename page against real processes: the registry daemon with
// the paired watch, the link service and wrist-sim answering the watch's settings service.
#include <gtest/gtest.h>

#include <chrono>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/settings-host/TRVUsageController.h"
#include "apps/Vazuda/tests/integration/PaneHostTest.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/BPSDevice.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/watchsettings/ZSSManager.h"
#include "platform/watchsettings/ZSSProtocol.h"

namespace vazuda {
namespace {

namespace zss = platform::watchsettings;
namespace ps = platform::settings;
namespace reg = platform::registry;
using platform::Value;

// Fixture of the About tests. The app opens pages from its own addresses, and rows are read
// through their getters. The watch is changed along two paths: wrist_ commands set what wrist-sim
// answers, and updateWatch changes the registry's record of it. Since the answers come from other
// processes, the tests poll with waitFor for the first result and only then check the rest
// directly.
class VazudaAboutIntegrationTest : public testing::WatchSettingsPageTest {
 protected:
  // Goes back to the top level first, so a second call is a new visit rather than a look at the
  // page already open. EXPECT_TRUE records a failure but does not stop the test, so the result can
  // be null and callers assert on it. After reopening, use the pointer returned last.
  ps::PSListController* openAbout() {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    app_->processURL("vazuda:root=GENERAL_LINK&path=ABOUT_LINK", false);
    driver_->finishTransitions();
    auto* about = dynamic_cast<TRVAboutController*>(top());
    EXPECT_TRUE(about) << "the About screen did not open";
    return about;
  }
  // Runs the row's getter at the moment of the call, so it can be polled. A missing row gives a
  // marker such as "(no row SONGS_CELL_ID)", which matches no expected text and names the row in
  // the failure message.
  static std::string value(ps::PSListController& list, const std::string& identifier) {
    auto row = list.specifierForID(identifier);
    return row ? row->performGetter().stringValue() : "(no row " + identifier + ")";
  }
  // The name as the app's own registry object has it, not as the daemon or the watch does. It is
  // empty both when there is no active watch and when the watch has no name.
  std::string registeredName() const {
    auto device = ZRAppRegistry::sharedInstance()->getActivePairedDevice();
    return device ? device->property(platform::registry::ZRDevicePropertyName).valueOrNull().stringValue() : std::string();
  }
  std::string state() const { return wrist_.command("settings state"); }
  // Sets properties of the watch in the registry daemon and waits until the app has them.
  void updateWatch(reg::ZRDevicePropertyDiffs properties, const std::function<bool(const ZRDevice&)>& arrived) {
    // The properties travel as an update of one device, keyed by its pairing ID, inside a
    // collection diff. The encoded diff must be data, which is asserted before it is dereferenced
    // for the call.
    const Value archive = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    ASSERT_TRUE(archive.asData());
    ASSERT_TRUE(registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok());
    // A successful call says only that the daemon took the diff; the app hears of it separately.
    // The predicate is therefore polled against the app's copy, and it must cope with a null
    // device.
    ASSERT_TRUE(waitFor([&] { return arrived(ZRAppRegistry::sharedInstance()->getActivePairedDevice()); }))
        << "the app never heard of the watch's new properties";
  }
  static void telephony(const char* key, Value value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), platform::telephony::kCTSettingsDomain).ok());
  }
};

TEST_F(VazudaAboutIntegrationTest, TheWatchsFiguresShowAndANewNameReachesTheWatchAndTheRegistry) {
  // The arguments are applications, songs, photos and free bytes, in that order, as the rows below
  // show. They are set before the page opens, because opening it is what asks the watch.
  ASSERT_EQ(wrist_.command("settings about 14 1234 96 5368709120"), "ok about");
  auto* about = openAbout();
  ASSERT_TRUE(about);
  // Only this row is waited for. The checks after it read the other figures at once, which relies
  // on all of them coming with the same answer.
  ASSERT_TRUE(waitFor([&] { return value(*about, "SONGS_CELL_ID") == "1,234"; })) << value(*about, "SONGS_CELL_ID");
  EXPECT_EQ(value(*about, "PHOTOS_CELL_ID"), "96");
  EXPECT_EQ(value(*about, "APPLICATIONS_CELL_ID"), "14");
  // Sizes use decimal units: 5368709120 / 1,000,000,000 is 5.37, shown as 5.4 GB. Binary units
  // would give 5 GB.
  EXPECT_EQ(value(*about, "STORAGE_AVAILABLE_CELL_ID"), "5.4 GB");
  // The watch's version and build as the registry's record of it holds them.
  auto device = TRVAboutDataSource::sharedInstance()->device();
  ASSERT_TRUE(device);
  auto property = [&](const char* name) { return device->property(name).valueOrNull().stringValue(); };
  std::string version = property(platform::registry::ZRDevicePropertyMarketingVersion);
  // The marketing version wins and the system version stands in when it is empty. With version 6.0
  // and build 20S10 the row would read "6.0 (20S10)".
  if (version.empty()) version = property(platform::registry::ZRDevicePropertySystemVersion);
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(value(*about, "OS_VERSION_CELL_ID"), version + " (" + property(platform::registry::ZRDevicePropertySystemBuildVersion) + ")");
  EXPECT_EQ(value(*about, "NAME_CELL_ID"), registeredName());
  EXPECT_FALSE(platform::ui::UIApplication::sharedApplication().networkActivityIndicatorVisible);

  ASSERT_NO_FATAL_FAILURE(tap(*about, "NAME_CELL_ID"));
  auto* rename = dynamic_cast<TRVAboutNameEditingController*>(top());
  ASSERT_TRUE(rename) << rowList(*about);
  auto field = rename->specifierForID("NAME_TEXT_FIELD_ID");
  ASSERT_TRUE(field);
  // The present name is offered as the placeholder, not as text in the field.
  EXPECT_EQ(field->property(ps::PSPlaceholderKey).stringValue(), registeredName());
  // A cleared field changes nothing.
  field->performSetter(Value(""));
  field->performSetter(Value("Evening Wren"));
  ASSERT_TRUE(waitFor([&] { return state().find("name=Evening Wren") != std::string::npos; })) << state();
  // The count shows that the cleared field sent nothing: had it been sent, this would be the
  // second rename. The space after the 1 keeps 10 or 12 from matching.
  EXPECT_NE(state().find("renamed=1 "), std::string::npos) << state();
  // The watch tells the phone's registry, so both sides keep the one name.
  ASSERT_TRUE(waitFor([&] { return registeredName() == "Evening Wren"; })) << registeredName();
  // The About page under the rename page was not reopened, so its getter has to pick up the new
  // name by itself.
  EXPECT_EQ(value(*about, "NAME_CELL_ID"), "Evening Wren");
}

TEST_F(VazudaAboutIntegrationTest, AWatchThatAnswersBadlyLeavesDashesShowsTheAlertAndIsAskedAgain) {
  const std::string service = zss::kZSSMessagingService;
  struct Case {
    const char* what;
    std::string fault, cure;
    bool silent;
  };
  // Garbage and silence are set for the whole messaging service, while the refusal comes from the
  // settings service itself. Each fault has its own cure, and it must be lifted before the next
  // case, since the cases share one app and one watch.
  const Case cases[] = {
      {"garbage", "answer garbage " + service, "answer normal " + service, false},
      {"a refusal", "settings refuse 5", "settings refuse none", false},
      {"silence", "answer silent " + service, "answer normal " + service, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Finding "ok" at position 0 is a prefix test; the rest of the reply differs from command to
    // command. The fault has to be in place before the page opens and asks.
    ASSERT_EQ(wrist_.command(c.fault).rfind("ok", 0), 0u) << c.fault;
    auto* about = openAbout();
    ASSERT_TRUE(about);
    auto source = TRVAboutDataSource::sharedInstance();
    // The request's time-out runs on the driver's virtual clock: a silent watch needs it moved on.
    ASSERT_TRUE(waitFor([&] {
      // Each poll moves the clock on half a second until the request gives up. In the other cases
      // it is not moved here, so the error should come from the watch's answer.
      if (c.silent) driver_->advance(0.5);
      return source->errorOccurredFetchingAboutInfo();
    }));
    // From the second case on, the visit before has already shown real figures. A dash therefore
    // also proves that a failed request does not leave old numbers standing.
    EXPECT_EQ(value(*about, "SONGS_CELL_ID"), "\u2014");
    EXPECT_EQ(value(*about, "STORAGE_AVAILABLE_CELL_ID"), "\u2014");
    // The alert may come up later than the error flag, so it has a wait of its own. It is
    // dismissed before the page is opened again.
    ASSERT_TRUE(waitFor([&] { return about->presentedViewController() != nullptr; }));
    about->dismissViewControllerAnimated(false);
    driver_->finishTransitions();
    EXPECT_FALSE(platform::ui::UIApplication::sharedApplication().networkActivityIndicatorVisible);

    // The next visit asks again, and a watch that answers now fills the rows.
    ASSERT_EQ(wrist_.command(c.cure).rfind("ok", 0), 0u) << c.cure;
    about = openAbout();
    ASSERT_TRUE(about);
    // Both flags count: an answer must have come, and the error of the failed visit must be gone
    // from the shared data source.
    ASSERT_TRUE(waitFor([&] { return source->hasFetchedAboutInfo() && !source->errorOccurredFetchingAboutInfo(); }));
    // This test sets no figures, so 230 is the number of songs wrist-sim reports unasked.
    EXPECT_EQ(value(*about, "SONGS_CELL_ID"), "230");
  }
}

TEST_F(VazudaAboutIntegrationTest, ACellularWatchShowsItsCarrierIMEIPlansAndIdentifierPagesAndOthersShowNone) {
  auto* about = openAbout();
  ASSERT_TRUE(about);
  for (const char* row : {"CARRIER_CELL_ID", "IMEI_CELL_ID", "ICCID_CELL_ID", "EID_CELL_ID"}) {
    EXPECT_FALSE(about->specifierForID(row)) << row << " on a watch without a cellular radio";
  }
  // Lets the first visit's request end before the watch's properties change.
  ASSERT_TRUE(waitFor([&] { return TRVAboutDataSource::sharedInstance()->hasFetchedAboutInfo(); }));

  // The carrier row joins the name and the bundle version with a space: "Lanterna Mobile 41.7".
  telephony("RemoteCarrierName", Value("Lanterna Mobile"));
  telephony("RemoteCarrierBundleVersion", Value("41.7"));
  // The plans differ only in their last digits, 0720 and 0738. The selected one is second in the
  // list, so showing 0738 first proves that the selection decides and not the order.
  telephony("CellularPlans", Value(platform::Array{
                                 Value(platform::Dictionary{{"iccid", Value("89014103211118510720")}, {"isSelected", Value(false)}}),
                                 Value(platform::Dictionary{{"iccid", Value("89014103211118510738")}, {"isSelected", Value(true)}})}));
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyCapabilities] =
      reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(std::string(ps::BPSCellularDataCapabilityKey))}));
  properties[kTRVDevicePropertyIMEI] = reg::ZRDevicePropertyDiffType::set(Value("352099001761481"));
  properties[kTRVDevicePropertyEID] = reg::ZRDevicePropertyDiffType::set(Value("89049032005008882600029117390abc"));
  properties[kTRVDevicePropertyRegulatoryModelNumber] = reg::ZRDevicePropertyDiffType::set(Value("A9911"));
  properties[reg::ZRDevicePropertyModelNumber] = reg::ZRDevicePropertyDiffType::set(Value("MW12"));
  properties[reg::ZRDevicePropertyRegionInfo] = reg::ZRDevicePropertyDiffType::set(Value("LL/A"));
  // The device is checked for null before it is used. Waiting for both the capability and the EID
  // makes sure the app has the new record before the page is built from it.
  ASSERT_NO_FATAL_FAILURE(updateWatch(std::move(properties), [](const ZRDevice& device) {
    return device && ps::BPSDeviceHasCapabilityForString(ps::BPSCellularDataCapabilityKey, device.get()) &&
           !device->property(kTRVDevicePropertyEID).valueOrNull().stringValue().empty();
  }));

  about = openAbout();
  ASSERT_TRUE(about);
  auto source = TRVAboutDataSource::sharedInstance();
  ASSERT_TRUE(waitFor([&] { return value(*about, "CARRIER_CELL_ID") == "Lanterna Mobile 41.7"; })) << value(*about, "CARRIER_CELL_ID");
  ASSERT_TRUE(waitFor([&] { return value(*about, "ICCID_CELL_ID") == "8901 4103 2111 1851 0738"; })) << value(*about, "ICCID_CELL_ID");
  ASSERT_TRUE(waitFor([&] { return source->hasFetchedAboutInfo(); }));
  EXPECT_FALSE(platform::ui::UIApplication::sharedApplication().networkActivityIndicatorVisible);
  // Fifteen digits are grouped 2, 6, 6 and 1: 352099001761481 becomes 35 209900 176148 1.
  EXPECT_EQ(value(*about, "IMEI_CELL_ID"), "35 209900 176148 1");
  EXPECT_EQ(value(*about, "SONGS_CELL_ID"), "230") << "the watch's own figures still come";

  ASSERT_NO_FATAL_FAILURE(tap(*about, "ICCID_CELL_ID"));
  // A tap moves to the other plan and the next one wraps round: 0738, 0720, 0738.
  EXPECT_EQ(value(*about, "ICCID_CELL_ID"), "8901 4103 2111 1851 0720");
  ASSERT_NO_FATAL_FAILURE(tap(*about, "ICCID_CELL_ID"));
  EXPECT_EQ(value(*about, "ICCID_CELL_ID"), "8901 4103 2111 1851 0738");
  // The model number and the region are joined without a space, MW12 and LL/A. A tap swaps them
  // for the regulatory model number.
  EXPECT_EQ(value(*about, "DEVICE_MODEL_CELL_ID"), "MW12LL/A");
  ASSERT_NO_FATAL_FAILURE(tap(*about, "DEVICE_MODEL_CELL_ID"));
  EXPECT_EQ(value(*about, "DEVICE_MODEL_CELL_ID"), "A9911");
  ASSERT_NO_FATAL_FAILURE(tap(*about, "DEVICE_MODEL_CELL_ID"));

  ASSERT_NO_FATAL_FAILURE(tap(*about, "EID_CELL_ID"));
  auto* eid = dynamic_cast<TRVEIDDetailsController*>(top());
  ASSERT_TRUE(eid) << rowList(*about);
  ASSERT_EQ(eid->specifiers().size(), 2u);
  // The 32 characters are put in capitals and split into fives, which leaves six full groups and a
  // last one of two, "BC".
  EXPECT_EQ(eid->specifiers().back()->performGetter().stringValue(), "89049 03200 50088 82600 02911 7390A BC");
  // Takes the identifier page off, so that About is on top again for the next tap.
  app_->settingsController()->popViewControllerAnimated(false);
  driver_->finishTransitions();
  // No secure element identifier: the page opens with no rows.
  ASSERT_NO_FATAL_FAILURE(tap(*about, "SEID_CELL_ID"));
  auto* seid = dynamic_cast<TRVSEIDDetailsController*>(top());
  ASSERT_TRUE(seid);
  EXPECT_TRUE(seid->specifiers().empty());
}

// The usage page of General against wrist-sim's settings service.
class VazudaUsageIntegrationTest : public VazudaAboutIntegrationTest {
 protected:
  // Takes the same steps as openAbout with the usage page's path, and likewise returns null after
  // recording a failure.
  TRVUsageController* openUsage() {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    app_->processURL("vazuda:root=GENERAL_LINK&path=USAGE_LINK", false);
    driver_->finishTransitions();
    auto* usage = dynamic_cast<TRVUsageController*>(top());
    EXPECT_TRUE(usage) << "the usage page did not open";
    return usage;
  }
  // Keeps the order of the list, which the largest-first check depends on. The "app." prefix,
  // tested at position 0, leaves out groups and battery rows.
  static std::vector<std::string> sizeRows(ps::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.specifiers()) {
      if (row->identifier().rfind("app.", 0) == 0) out.push_back(row->identifier());
    }
    return out;
  }
  // An empty result means that the group is there without a footer; a missing group gives the
  // marker text instead.
  static std::string footer(ps::PSListController& list, const std::string& group) {
    auto row = list.specifierForID(group);
    return row ? row->property(ps::PSFooterTextGroupKey).stringValue() : "(no group " + group + ")";
  }
  // Null when nothing is presented and also when what is presented is not an alert. The pointer is
  // borrowed, so look it up again rather than keep it.
  platform::ui::UIAlertController* alertOver(platform::ui::UIViewController& controller) {
    return dynamic_cast<platform::ui::UIAlertController*>(controller.presentedViewController().get());
  }
  // The alert's action of that title; an empty title: its only action.
  bool choose(platform::ui::UIViewController& over, const std::string& title) {
    auto* alert = alertOver(over);
    if (!alert) return false;
    for (const auto& action : alert->actions()) {
      // With an empty title and two or more actions nothing is chosen and the result is false, so
      // a test cannot pick a button by accident.
      if (action->title() == title || (title.empty() && alert->actions().size() == 1)) {
        alert->chooseAction(*action);
        driver_->finishTransitions();
        // Returns at once, because the choice may take down the alert whose actions the loop is
        // walking.
        return true;
      }
    }
    return false;
  }
};

TEST_F(VazudaUsageIntegrationTest, TheWatchsFiguresShowLargestFirstAndTheDeletedUpdateLeavesWithoutAnotherQuestion) {
  auto* usage = openUsage();
  ASSERT_TRUE(usage);
  ASSERT_TRUE(waitFor([&] { return usage->hasFetchedUsage(); }));
  // The settings bundle with the update, music (songs and audiobooks), two apps, a plain
  // bundle; the photos app without figures goes last and shows a dash.
  EXPECT_EQ(sizeRows(*usage),
            (std::vector<std::string>{"app.com.orvek.VeskSettings", "app.com.orvek.wrist.Music", "app.com.example.wrist.tides",
                                      "app.com.example.wrist.kettle", "app.com.example.wrist.fieldnotes",
                                      "app.com.orvek.wrist.Photos"}));
  EXPECT_EQ(value(*usage, "app.com.orvek.wrist.Music"), "500 MB");
  EXPECT_EQ(value(*usage, "app.com.orvek.wrist.Photos"), "\u2014");
  // Minutes are written even when they are zero, and zero takes the plural.
  EXPECT_EQ(value(*usage, "USAGE"), "2 hours, 0 minutes");
  EXPECT_EQ(value(*usage, "STANDBY"), "18 hours, 0 minutes");
  EXPECT_EQ(value(*usage, "ECO_MODE"), "Available");
  EXPECT_EQ(footer(*usage, "BatteryGroup"), "");
  auto header = usage->storageHeader();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->usedLabel().text(), "Used: 2.1 GB");
  EXPECT_EQ(header->availableLabel().text(), "Available: 5.4 GB");
  // Only the purgeable bundle opens a page.
  EXPECT_EQ(usage->specifierForID("app.com.example.wrist.fieldnotes")->detailControllerClass(), "");

  ASSERT_NO_FATAL_FAILURE(tap(*usage, "app.com.orvek.VeskSettings"));
  auto* detail = dynamic_cast<TRVUsageBundleDetailController*>(top());
  ASSERT_TRUE(detail) << rowList(*usage);
  ASSERT_NO_FATAL_FAILURE(tap(*detail, "DELETE_BUTTON"));
  ASSERT_TRUE(choose(*detail, "Delete"));
  // The detail page closes by itself once the deletion succeeds; the test does not pop it.
  ASSERT_TRUE(waitFor([&] { return top() == usage; }));
  EXPECT_NE(state().find("purged=com.orvek.VeskSettings "), std::string::npos) << state();
  // Still one question after the deletion: the page removed the row itself instead of asking the
  // watch for its usage again.
  EXPECT_NE(state().find("usage-asked=1 "), std::string::npos) << state();
  EXPECT_FALSE(usage->specifierForID("app.com.orvek.VeskSettings"));
  // The size is tested first, so the index is reached only when there is an element. One of the
  // two bundles is left.
  EXPECT_TRUE(usage->bundleUsages().size() == 1u && usage->bundleUsages()[0].bundleIdentifier == "com.example.wrist.fieldnotes");
  EXPECT_FALSE(usage->isNavigationBarSpinnerRunning("softwareUpdateDeletion"));
}

TEST_F(VazudaUsageIntegrationTest, AFailedDeletionKeepsThePageAndUntrustedFiguresShowDashes) {
  ASSERT_EQ(wrist_.command("settings battery untrusted"), "ok battery untrusted");
  auto* usage = openUsage();
  ASSERT_TRUE(usage);
  ASSERT_TRUE(waitFor([&] { return usage->hasFetchedUsage(); }));
  EXPECT_EQ(value(*usage, "USAGE"), "\u2014");
  EXPECT_EQ(value(*usage, "STANDBY"), "\u2014");
  EXPECT_EQ(footer(*usage, "BatteryGroup"), "The battery figures are not available yet.");

  ASSERT_NO_FATAL_FAILURE(tap(*usage, "app.com.orvek.VeskSettings"));
  auto* detail = dynamic_cast<TRVUsageBundleDetailController*>(top());
  ASSERT_TRUE(detail);
  // The refusal starts only after the list has loaded, so it hits the deletion and not the usage
  // question.
  ASSERT_EQ(wrist_.command("settings refuse 5"), "ok refuse 5");
  ASSERT_NO_FATAL_FAILURE(tap(*detail, "DELETE_BUTTON"));
  ASSERT_TRUE(choose(*detail, "Delete"));
  // Waiting for the deletion to end comes first, so that the alert looked for next is the one
  // about the failure and not the confirmation just answered.
  ASSERT_TRUE(waitFor([&] { return !detail->isDeleting(); }));
  ASSERT_TRUE(waitFor([&] { return alertOver(*detail) != nullptr; }));
  EXPECT_EQ(top(), detail);
  EXPECT_TRUE(usage->specifierForID("app.com.orvek.VeskSettings"));
  // Both bundles are still held, where a successful deletion leaves one.
  EXPECT_EQ(usage->bundleUsages().size(), 2u);
  auto* window = platform::ui::UIApplication::sharedApplication().keyWindow();
  // Touches must work again after the failure. Without a key window there is nothing to check.
  EXPECT_TRUE(!window || window->isUserInteractionEnabled());
}

TEST_F(VazudaUsageIntegrationTest, AWatchThatCannotAnswerShowsTheAlertAndThePageCloses) {
  ASSERT_EQ(wrist_.command("settings refuse 5"), "ok refuse 5");
  auto* usage = openUsage();
  ASSERT_TRUE(usage);
  // The flag turns true after a refusal too: it says that the question is over, not that figures
  // came.
  ASSERT_TRUE(waitFor([&] { return usage->hasFetchedUsage(); }));
  EXPECT_TRUE(sizeRows(*usage).empty());
  ASSERT_TRUE(waitFor([&] { return alertOver(*usage) != nullptr; }));
  ASSERT_TRUE(choose(*usage, ""));
  // The page may be gone by now, so the pointer is only compared and not dereferenced.
  ASSERT_TRUE(waitFor([&] { return top() != usage; }));
}

TEST(TRVUsageTextsTest, DurationsGoShortTogetherAndSizesReadAsTheirBytes) {
  struct Case {
    const char* what;
    bool usageFits, standbyFits;
    std::pair<std::string, std::string> texts;
  };
  const Case cases[] = {
      {"both fit", true, true, {"1 day, 2 hours, 5 minutes", "3 hours, 1 minute"}},
      {"the usage is shortened", false, true, {"1d 2h 5m", "3h 1m"}},
      {"the standby is shortened", true, false, {"1d 2h 5m", "3h 1m"}},
  };
  for (const Case& c : cases) {
    // 26 hours and 5 minutes make 1 day, 2 hours, 5 minutes; 3 * 3600 + 60 seconds make 3 hours, 1
    // minute. The callback says whether a row's text fits, with row 0 for usage. One text that
    // does not fit shortens both, so the two rows keep the same style.
    auto texts = TRVUsageDurationTexts(26 * 3600 + 5 * 60, 3 * 3600 + 60, [&](int row, const std::string&) {
      return row == 0 ? c.usageFits : c.standbyFits;
    });
    EXPECT_EQ(texts, c.texts) << c.what;
  }
  EXPECT_EQ(TRVUsagePrettyString(0), "No Data");
  // Negative sizes read the same as zero, not as a negative number of bytes.
  EXPECT_EQ(TRVUsagePrettyString(-5), "No Data");
  EXPECT_EQ(TRVUsagePrettyString(999), "999 bytes");
  // Decimal units again: 48,000,000 / 1,000,000 is 48.
  EXPECT_EQ(TRVUsagePrettyString(48'000'000), "48 MB");
  // This prefix is what sizeRows filters on, so the two must change together.
  EXPECT_EQ(TRVUsageAppSpecifierID("com.example.wrist.kettle"), "app.com.example.wrist.kettle");
}

}  // namespace
}  // namespace vazuda
