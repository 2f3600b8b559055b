// General's language and region, legal and reset pages against real processes: the
// registry daemon with the paired watch, the link service, wrist-sim answering the watch's
// settings service and keeping the synced keys it is sent, and the synced-preferences
// service.
#include <gtest/gtest.h>

#include <chrono>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/settings-host/TRVInternationalController.h"
#include "apps/Vazuda/settings-host/TRVLegalController.h"
#include "apps/Vazuda/settings-host/TRVResetController.h"
#include "apps/Vazuda/tests/integration/PaneHostTest.h"
#include "platform/base/Files.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Application.h"
#include "platform/watchsettings/ZSSManager.h"
#include "platform/watchsettings/ZSSProtocol.h"

namespace vazuda {
namespace {

namespace zss = platform::watchsettings;
namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;

// Opens General's pages by URL, provokes an answer from the simulated watch, then checks both
// ends: the page and its alerts in the app, the counters and synced keys on the watch. Control
// commands sent through wrist_ set how the watch answers, and that setting outlives the page. The
// tests that loop over faults therefore set the fault before opening a page and send its cure
// before expecting a good answer. Waiting goes through waitFor, while alerts and transitions are
// settled by hand on driver_ before the next tap.
class VazudaGeneralPanesIntegrationTest : public testing::WatchSettingsPageTest {
 protected:
  // Returns a raw pointer into the navigation stack, or null with a recorded failure when the top
  // page is of another type, so callers assert on it before use. The next open pops back to the
  // top level first; take the new pointer then and drop the old one.
  template <class Page>
  Page* open(const std::string& path) {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    app_->processURL("vazuda:root=GENERAL_LINK&path=" + path, false);
    driver_->finishTransitions();
    auto* page = dynamic_cast<Page*>(app_->settingsController()->viewControllers().back().get());
    EXPECT_TRUE(page) << path << " did not open";
    return page;
  }
  // Looked up afresh at each call, since a page may be pushed only after the watch has answered;
  // waits cast the result until the expected type is on top.
  ui::UIViewController* topPage() { return app_->settingsController()->viewControllers().back().get(); }
  std::string state() const { return wrist_.command("settings state"); }
  // The watch's version as the registry's record of it holds it.
  static std::string watchVersion() {
    auto device = ZRAppRegistry::sharedInstance()->getActivePairedDevice();
    // Without an active watch the text is a readable marker, so a comparison fails with a clear
    // message instead of reading through null.
    if (!device) return "(no watch)";
    auto property = [&](const char* name) { return device->property(name).valueOrNull().stringValue(); };
    std::string version = property(platform::registry::ZRDevicePropertyMarketingVersion);
    // The marketing version wins; the system version stands in only when the first is missing or
    // empty.
    return version.empty() ? property(platform::registry::ZRDevicePropertySystemVersion) : version;
  }
  // Waits for the answer's failure; a silent watch needs the request's time-out, which runs
  // on the driver's virtual clock, moved on.
  bool waitForFailure(const std::function<bool()>& failed, bool silent) {
    return waitFor([&] {
      // The predicate itself moves the clock half a second per poll, so twenty polls cover ten
      // virtual seconds. Without this a silent watch would leave the request pending, as real
      // waiting does not run its time-out.
      if (silent) driver_->advance(0.5);
      return failed();
    });
  }
  bool dismissUnreachableAlert() {
    // The title is checked before OK is picked, so an alert of another kind is not dismissed in
    // its place. False means that the alert never came or had no such action.
    if (!waitFor([&] {
          auto alerts = driver_->alerts();
          return !alerts.empty() && alerts.back().title == std::optional<std::string>("Cannot Reach Watch");
        })) {
      return false;
    }
    const bool picked = driver_->pickAlertAction("OK");
    driver_->finishTransitions();
    return picked;
  }

  // Both strings are control commands for wrist_, and the cure undoes its own fault only. The
  // silent flag is what waitForFailure needs to know whether to move the clock.
  struct Fault {
    const char* what;
    std::string fault, cure;
    bool silent;
  };
  static std::vector<Fault> faults() {
    const std::string service = zss::kZSSMessagingService;
    return {{"garbage", "answer garbage " + service, "answer normal " + service, false},
            {"a refusal", "settings refuse 5", "settings refuse none", false},
            {"silence", "answer silent " + service, "answer normal " + service, true}};
  }
};

TEST_F(VazudaGeneralPanesIntegrationTest, TheWatchsLanguagesAreOfferedAndAChosenLanguageReachesItAsTheKeysWritten) {
  auto* pane = open<TRVInternationalController>(kTRVInternationalSpecifierID);
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->hasFetchedLocalesInfo(); }));
  ASSERT_FALSE(pane->errorHasOccurred());
  EXPECT_EQ(pane->systemLanguages(), (std::vector<std::string>{"en", "fr", "de", "ar"}));
  // The space after the number makes the count exact: "locales-asked=1 " does not match
  // locales-asked=10.
  EXPECT_NE(state().find("locales-asked=1 "), std::string::npos) << state();

  ASSERT_NO_FATAL_FAILURE(tap(*pane, "LANGUAGE"));
  // The language list comes in a presented sheet, not on the navigation stack, so topPage would
  // not find it.
  auto* sheet = dynamic_cast<TRVInternationalLanguageSetupController*>(pane->presentedViewController().get());
  ASSERT_TRUE(sheet);
  auto list = sheet->languageList();
  auto french = list->specifierForID("fr");
  ASSERT_TRUE(french) << rowList(*list);
  // This only stages the choice, which languageToSet then reports; the keys are written by the
  // commit below.
  list->setLanguage(Value("fr"), *french);
  EXPECT_EQ(list->languageToSet(), std::optional<std::string>("fr"));
  ASSERT_TRUE(list->commit().ok());
  driver_->finishTransitions();
  EXPECT_FALSE(pane->presentedViewController());
  // The language, and the locale moved with it; the clock keys were removed.
  ASSERT_TRUE(waitFor([&] {
    // One reading serves all three conditions, so they are judged on the same state. The leading
    // spaces in the searches keep a longer key with the same ending from matching.
    const std::string held = prefs(kTRVGlobalDomain);
    return held.find(" OrvekLanguages=[\"fr\"]") != std::string::npos &&
           held.find(" OrvekLocale=\"fr_US\"") != std::string::npos && held.find("OrvekICUForce") == std::string::npos;
  })) << prefs(kTRVGlobalDomain);
  EXPECT_EQ(pane->specifierForID("LANGUAGE")->performGetter(), Value("French"));
}

TEST_F(VazudaGeneralPanesIntegrationTest, ALanguagePageWhoseWatchAnswersBadlyAlertsAndAsksAgainOnTheNextTap) {
  for (const Fault& c : faults()) {
    SCOPED_TRACE(c.what);
    // Searching backwards from position 0 can match only at the start, so this tests for an "ok"
    // prefix. The fault has to be in place before the page opens, because opening sends the first
    // request.
    ASSERT_EQ(wrist_.command(c.fault).rfind("ok", 0), 0u) << c.fault;
    auto* pane = open<TRVInternationalController>(kTRVInternationalSpecifierID);
    ASSERT_TRUE(pane);
    ASSERT_TRUE(waitForFailure([&] { return pane->errorHasOccurred(); }, c.silent));
    EXPECT_TRUE(pane->availableLocaleIdentifiers().empty());
    ASSERT_TRUE(dismissUnreachableAlert());

    // The cure goes first because the tap below sends the second request.
    ASSERT_EQ(wrist_.command(c.cure).rfind("ok", 0), 0u) << c.cure;
    ASSERT_NO_FATAL_FAILURE(tap(*pane, "LOCALE"));
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<TRVLocaleController*>(topPage()) != nullptr; }));
    EXPECT_FALSE(pane->errorHasOccurred());
    EXPECT_FALSE(pane->remoteLoadingSpecifier());
  }
}

TEST_F(VazudaGeneralPanesIntegrationTest, TheWatchsLegalNoticesShowAndTheirLinkIsHandedToTheAppNotLoaded) {
  auto* list = open<TRVLegalController>(kTRVLegalSpecifierID);
  ASSERT_TRUE(list);
  // Before or after the answer, the tap ends on the page.
  ASSERT_NO_FATAL_FAILURE(tap(*list, "LEGAL_NOTICES"));
  ASSERT_TRUE(waitFor([&] { return dynamic_cast<TRVLegalNoticesPane*>(topPage()) != nullptr; }));
  auto* page = dynamic_cast<TRVLegalNoticesPane*>(topPage());
  EXPECT_NE(page->webView().plainText().find("Notices of the simulated watch."), std::string::npos) << page->webView().html();
  EXPECT_NE(state().find("legal-asked=1 "), std::string::npos) << state();
  auto& application = ui::UIApplication::sharedApplication();
  // Counted beforehand so that only the link tapped below is measured.
  const std::size_t opened = application.openedURLs().size();
  EXPECT_FALSE(page->webView().tapLink("https://notices.example/wren"));
  ASSERT_EQ(application.openedURLs().size(), opened + 1);
  EXPECT_EQ(application.openedURLs().back(), "https://notices.example/wren");
  EXPECT_EQ(topPage(), page);
}

TEST_F(VazudaGeneralPanesIntegrationTest, ALegalListWhoseWatchAnswersBadlyAlertsOpensTheLicenseFallbackAndAsksAgain) {
  for (const Fault& c : faults()) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(wrist_.command(c.fault).rfind("ok", 0), 0u) << c.fault;
    auto* list = open<TRVLegalController>(kTRVLegalSpecifierID);
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitForFailure([&] { return list->errorHasOccurred(); }, c.silent));
    ASSERT_TRUE(dismissUnreachableAlert());
    // The next tap asks again; the licence still opens, with its own text naming the
    // watch's version.
    ASSERT_NO_FATAL_FAILURE(tap(*list, "LICENSE"));
    // The fault is still on, so the request made by the tap fails too. In the silent case it needs
    // its own time-out, and a second alert follows the fallback page.
    ASSERT_TRUE(waitForFailure([&] { return dynamic_cast<TRVLicensePane*>(topPage()) != nullptr; }, c.silent));
    auto* license = dynamic_cast<TRVLicensePane*>(topPage());
    EXPECT_NE(license->webView().html().find("The license of watch software " + watchVersion() + " is available at"),
              std::string::npos)
        << license->webView().html();
    ASSERT_TRUE(dismissUnreachableAlert());

    ASSERT_EQ(wrist_.command(c.cure).rfind("ok", 0), 0u) << c.cure;
    list = open<TRVLegalController>(kTRVLegalSpecifierID);
    ASSERT_TRUE(list);
    ASSERT_NO_FATAL_FAILURE(tap(*list, "LICENSE"));
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<TRVLicensePane*>(topPage()) != nullptr; }));
    // Compared whole, so the fallback text cannot pass for the watch's own.
    EXPECT_EQ(dynamic_cast<TRVLicensePane*>(topPage())->webView().html(), "<p>License of the simulated watch.</p>");
  }
}

TEST_F(VazudaGeneralPanesIntegrationTest, AnEraseTheWatchCannotTakeAlertsAndEnablesTheRowAgain) {
  const std::string service = zss::kZSSMessagingService;
  struct Case {
    const char* what;
    std::string fault, cure;
  };
  const Case cases[] = {{"a refusal", "settings refuse 5", "settings refuse none"},
                        {"garbage", "answer garbage " + service, "answer normal " + service}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(wrist_.command(c.fault).rfind("ok", 0), 0u) << c.fault;
    auto* reset = open<TRVResetController>(kTRVResetSpecifierID);
    ASSERT_TRUE(reset);
    ASSERT_NO_FATAL_FAILURE(tap(*reset, kTRVFullEraseSpecifierID));
    ASSERT_TRUE(driver_->pickAlertAction("Erase All Content and Settings"));
    driver_->finishTransitions();
    ASSERT_TRUE(dismissUnreachableAlert());
    EXPECT_FALSE(reset->isErasing());
    EXPECT_TRUE(reset->specifierForID(kTRVFullEraseSpecifierID)->isEnabled());
    EXPECT_FALSE(ui::UIApplication::sharedApplication().networkActivityIndicatorVisible);
    ASSERT_EQ(wrist_.command(c.cure).rfind("ok", 0), 0u) << c.cure;
    // A refused erase leaves the watch as it was.
    if (std::string(c.what) == "a refusal") {
      // Checked for the refusal only, since a garbled answer does not tell whether the request was
      // carried out.
      EXPECT_NE(state().find(" erased=0 "), std::string::npos) << state();
    }
  }
}

TEST_F(VazudaGeneralPanesIntegrationTest, AnEraseReachesTheWatchWhichAsksThePhoneToUnpair) {
  auto* reset = open<TRVResetController>(kTRVResetSpecifierID);
  ASSERT_TRUE(reset);
  ASSERT_NO_FATAL_FAILURE(tap(*reset, kTRVFullEraseSpecifierID));
  ASSERT_TRUE(driver_->pickAlertAction("Erase All Content and Settings"));
  driver_->finishTransitions();
  // A watch without cellular plans is erased keeping none.
  ASSERT_TRUE(waitFor([&] { return state().find(" erased=1 preserve-esim=0 ") != std::string::npos; })) << state();
  // The watch asks the phone's registry to unpair it, erased and keeping no plans. (This
  // fixture's pairing has no advertised name, so the registry goes no further.)
  // The registry logs under the bus's device root (the app runs on one of its own).
  const std::filesystem::path logFile = std::filesystem::path(bus_.deviceRoot()) / "var/log/quellind.log";
  // The file is read again at each poll, and one that cannot be read counts as empty, so the wait
  // goes on.
  const auto registryLog = [logFile] {
    auto data = platform::files::readFile(logFile);
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  };
  ASSERT_TRUE(waitFor([&] {
    const std::string log = registryLog();
    const auto line = log.find("Unpair request: obliterate YES, brick NO, ");
    // The search stops at the end of the request's line, so the same words in a later entry do not
    // count. If no newline follows yet, substr takes the rest of the log.
    return line != std::string::npos && log.substr(line, log.find('\n', line) - line).find("preserve eSIM NO") != std::string::npos;
  })) << "the phone's registry never heard of the unpair";
  // Either state alone is accepted; what must not happen is a row that can be tapped during an
  // erase.
  EXPECT_FALSE(reset->isErasing() && reset->specifierForID(kTRVFullEraseSpecifierID)->isEnabled());
}

}  // namespace
}  // namespace vazuda
