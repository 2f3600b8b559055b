// The problem-report screen against a reporting wrist on an in-process radio: passkey
// entry, the report once both log folders are there, failures and cancelling.
#include <gtest/gtest.h>

#include "apps/Vazuda/pairing/TRVTrakleReporterController.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/tests/ReportingWrist.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
using namespace platform::bluetooth;

// Counts instead of setting a flag, so a test can tell a screen that finished once from one that
// reported it twice.
struct Finished : TRVTrakleReporterDelegate {
  int count = 0;
  void trakleReporterDidFinish() override { ++count; }
};

class TrakleReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver has to come first, since run() uses it, and both hosts are brought up before the
    // wrist is built on them.
    driver.emplace();
    radio = InProcessRadio::create();
    phone = Host::create(radio, "phone");
    wristHost = Host::create(radio, "wrist");
    run();
    wrist.emplace(wristHost, phone, [this] { run(); });
    fs::create_directories(platform::files::devicePath(kTRVRegistryStatePath));
    // Gives the phone's side a state file to collect; the report test looks for it in the
    // companion folder. The temporary stream closes at the end of this statement, so the file is
    // complete before any test reads it.
    std::ofstream(platform::files::devicePath(kTRVRegistryStatePath) / "stateMachine-1.plist") << "state";
  }
  void TearDown() override {
    // Taken down from the user's end inwards. The screen is told it is leaving while both hosts
    // still exist, and queued work is run before and after they go. The driver goes last because
    // run() needs it.
    if (screen) screen->viewWillDisappear(false);
    screen.reset();
    nav.reset();
    wrist.reset();
    run();
    phone.reset();
    wristHost.reset();
    run();
    radio.reset();
    driver.reset();
  }

  void run() { driver->runUntilIdle(); }

  void open() {
    screen = TRVTrakleReporterController::create(phone);
    // Set before the screen is shown, so that no finish can go uncounted.
    screen->setDelegate(finished);
    nav = std::make_shared<platform::ui::UINavigationController>(screen);
    driver->showRootViewController(nav);
    run();
  }

  // Types as a keyboard would: each character is offered to the screen at the end of the text and
  // added only if accepted. Clearing the field does not ask the screen.
  void type(const std::string& text) {
    auto& field = *screen->passkeyField();
    field.setText("");
    for (char c : text) {
      if (screen->textFieldShouldChangeCharactersInRange(field, {field.text().size(), 0}, std::string(1, c))) {
        field.setText(field.text() + c);
      }
    }
  }

  // The passkey as the wrist shows it: six digits, leading zeros included (one passkey in
  // ten is below 100000). `offset` spoils it.
  static std::string digits(std::int64_t passkey, std::int64_t offset = 0) {
    // A passkey of 42 gives "000042", and 999999 with an offset of 1 wraps to "000000", so a
    // spoiled passkey still has six digits. Those and the terminator fit the buffer.
    char text[8];
    std::snprintf(text, sizeof text, "%06lld", static_cast<long long>((passkey + offset) % 1000000));
    return text;
  }

  // Opens the screen, pairs with the passkey the wrist shows and streams its logs.
  void reportWithLogs() {
    wrist->advertise(MGBTrakleReporterServiceUUIDString);
    open();
    ASSERT_FALSE(screen->canDismiss());
    type(digits(wrist->requestPairing()));
    screen->connect();
    run();
    // The logs may be streamed only once pairing is complete. The caller then runs the app to let
    // the transfer finish.
    ASSERT_TRUE(screen->transferController()->pairingCompleted());
    wrist->stream(testing::ReportingWrist::logArchive(driver->deviceRoot(), "19X77"));
  }

  std::string openedURL() const {
    const auto& urls = driver->application().openedURLs();
    return urls.empty() ? std::string() : urls.back();
  }

  std::optional<platform::ui::testing::AppDriver> driver;
  std::shared_ptr<InProcessRadio> radio;
  std::shared_ptr<Host> phone;
  std::shared_ptr<Host> wristHost;
  std::optional<testing::ReportingWrist> wrist;
  std::shared_ptr<TRVTrakleReporterController> screen;
  std::shared_ptr<platform::ui::UINavigationController> nav;
  std::shared_ptr<Finished> finished = std::make_shared<Finished>();
};

TEST_F(TrakleReporterTest, TheReportCarriesBothArchivesAndTheBuildsAndErrorCodes) {
  // Stored before the report is started, so that the values are there when its description is put
  // together.
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(kMGBVazudaLastZRFailureCode, platform::Value(7), kMGBVazudaConnectionIdentifier).ok());
  ASSERT_TRUE(defaults.setAppValue(kMGBBuildVersionKey, platform::Value("31A200"), kMGBSupportDomain).ok());
  reportWithLogs();
  run();
  EXPECT_EQ(finished->count, 1);
  EXPECT_EQ(screen->kivraBuildString(), "19X77");
  fs::path kivra = platform::files::devicePath(kTRVKivraPairingLogsPath);
  // The build string has been read by now, but the file it came from and the archive's own
  // metadata are not left in the folder.
  EXPECT_FALSE(fs::exists(kivra / "META-INF"));
  EXPECT_FALSE(fs::exists(kivra / MGBTrakleReporterKivraBuildStringSubpath));
  EXPECT_TRUE(fs::exists(kivra.string() + ".zip"));
  fs::path companion = platform::files::devicePath(kTRVCompanionPairingLogsPath);
  EXPECT_TRUE(fs::exists(companion / "DeviceRegistry.state/stateMachine-1.plist"));
  EXPECT_TRUE(fs::exists(companion.string() + ".zip"));

  const std::string url = openedURL();
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  // The rest is searched for piece by piece.
  EXPECT_EQ(url.rfind("tap-to-trakle://new?ComponentName=Tamsel%20Pairing&ComponentVersion=New%20Bugs&ComponentID=576381"
                      "&Title=Pairing%20Failure%20%28TTT%29&Classification=Serious%20Bug&Reproducibility=I%20Didn%27t%20Try"
                      "&Description=",
                      0),
            0u)
      << url;
  EXPECT_NE(url.find("Companion%20Build:%2031A200"), std::string::npos);
  EXPECT_NE(url.find("Kivra%20Build:%2019X77"), std::string::npos);
  EXPECT_NE(url.find("VeskRegistry%20error%20code:%207"), std::string::npos);
  // No such code was stored, and the line is left out entirely instead of showing an empty or zero
  // value.
  EXPECT_EQ(url.find("RVX%20error%20code:"), std::string::npos);
  EXPECT_NE(url.find("&Attachments=" + kivra.string() + ".zip," + companion.string() + ".zip"), std::string::npos) << url;
}

TEST_F(TrakleReporterTest, WithNothingKnownTheDescriptionIsTheFirstSentenceAlone) {
  open();
  EXPECT_EQ(screen->composeTrakleDescription(), "This trakle was generated using Tap-To-Trakle");
}

TEST_F(TrakleReporterTest, PasskeyEntryTakesSixDigitsAndProgressShowsWholePercent) {
  wrist->advertise(MGBTrakleReporterServiceUUIDString);
  open();
  std::int64_t shown = wrist->requestPairing();
  EXPECT_FALSE(screen->passkeyField()->isHidden());
  EXPECT_EQ(screen->statusLabel()->text(),
            "Please enter the 6 digit pin shown on your watch to start transferring logs");
  // The seventh digit is refused and the first six stay.
  type("1234567");
  EXPECT_EQ(screen->passkeyField()->text(), "123456");
  type("12345");
  screen->connect();
  run();
  EXPECT_FALSE(screen->passkeyField()->isHidden());  // five digits: nothing sent
  type(digits(shown));
  screen->connect();
  // Checked before anything runs, so connect() itself must set this text. The next status needs
  // the wrist's answer.
  EXPECT_EQ(screen->statusLabel()->text(), "Connecting to Watch");
  run();
  EXPECT_EQ(screen->statusLabel()->text(), "Transferring Logs");
  // 45.6 percent is rounded to 46; cutting off the fraction would show 45.
  screen->extractionProgressChanged(0.456);
  EXPECT_EQ(screen->progressLabel()->text(), "46% Complete");
}

TEST_F(TrakleReporterTest, AFailedTransferShowsItsAlertAndOkEndsTheScreen) {
  wrist->advertise(MGBTrakleReporterServiceUUIDString);
  open();
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each round asks for a new pairing and enters its passkey plus one, which is always wrong.
    // Three failures together must bring up a single alert.
    type(digits(wrist->requestPairing(), 1));
    screen->connect();
    run();
  }
  auto alerts = driver->alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Transfer failed");
  EXPECT_EQ(screen->statusLabel()->text(), "Transfer failed");
  // The failure alone does not finish the screen; the delegate hears of it only after the alert is
  // answered.
  EXPECT_EQ(finished->count, 0);
  ASSERT_TRUE(driver->pickAlertAction("OK"));
  driver->finishTransitions();
  run();
  EXPECT_EQ(finished->count, 1);
}

TEST_F(TrakleReporterTest, CancelClosesAtOnceUnlessConnectedAndThenAfterThePairingFails) {
  open();
  // No wrist is advertising yet, so there is no connection to wind down and the delegate is told
  // within the call.
  screen->cancel();
  EXPECT_EQ(finished->count, 1);

  // The first screen is told it is leaving before open() replaces it. The counter belongs to the
  // fixture and is shared by both screens, so it is set back to zero.
  screen->viewWillDisappear(false);
  finished->count = 0;
  wrist->advertise(MGBTrakleReporterServiceUUIDString);
  open();
  // Asking for the pairing gives the screen a connection, so this time cancel() can only start the
  // disconnecting and must not report the finish yet.
  wrist->requestPairing();
  screen->cancel();
  EXPECT_EQ(screen->statusLabel()->text(), "Disconnecting devices");
  EXPECT_EQ(finished->count, 0);
  run();  // the wrong passkey fails the pairing, which lets the screen close
  EXPECT_EQ(finished->count, 1);
  EXPECT_EQ(wrist->agentEvents().events.back(), "fail");
}

}  // namespace
}  // namespace vazuda
