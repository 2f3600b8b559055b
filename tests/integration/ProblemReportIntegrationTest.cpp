// The companion app's problem-report screen in this process, on the virtual clock, against
// wrist-sim as its own process, both on the radio service of a private bus: the wrist
// advertises the report service, pairs with the screen's central by the passkey it shows
// and sends its logs over the report pipe; the screen unpacks them and files the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/Vazuda/pairing/TRVTrakleReporterController.h"
#include "platform/base/Files.h"
#include "platform/ui/testing/Driver.h"
#include "tests/integration/IntegrationHelpers.h"

namespace quellind::testing {
namespace {

namespace fs = std::filesystem;
namespace bt = platform::bluetooth;
using vazuda::TRVTrakleReporterController;

constexpr const char* kWristBuild = "21R88";
constexpr double kWait = 30.0;  // real seconds for the other processes; generous under the sanitizers

struct Finished : vazuda::TRVTrakleReporterDelegate {
  int count = 0;
  void trakleReporterDidFinish() override { ++count; }
};

class ProblemReportTest : public LinkServiceBusTest {
 protected:
  void SetUp() override {
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    // Before the driver: it gives this process a fresh device root of its own, and the
    // wrist finds the link service under the bus's.
    ASSERT_TRUE(wrist_.process.start({WRIST_SIM_PATH, "--host-name", "reporter", "--name", "Reporter",
                                      "--advertise-name", "Reporter", "--os-build", kWristBuild}));
    wrist_.control = wrist_.process.readyField("control");
    driver_.emplace();
    phone_ = bt::Host::create(bt::BusRadio::create(), "phone");
    auto state = platform::files::devicePath(vazuda::kTRVRegistryStatePath);
    fs::create_directories(state);
    std::ofstream(state / "activeStateMachine.plist") << "state";
  }
  void TearDown() override {
    closeScreen();
    phone_.reset();
    if (driver_) driver_->runUntilIdle();
    driver_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
  }

  void openScreen() {
    screen_ = TRVTrakleReporterController::create(phone_);
    screen_->setDelegate(finished_);
    nav_ = std::make_shared<platform::ui::UINavigationController>(screen_);
    driver_->showRootViewController(nav_);
    driver_->runUntilIdle();
  }
  void closeScreen() {
    if (!screen_) return;
    screen_->viewWillDisappear(false);
    driver_->runUntilIdle();
    screen_.reset();
    nav_.reset();
  }
  bool runUntil(const std::function<bool()>& done) { return driver_->clock().runUntil(done, kWait); }

  // The passkey the wrist shows for its pairing request `attempt`.
  std::optional<std::int64_t> shownPasskey(std::int64_t attempt) const {
    std::string status = wrist_.command("radio-status");
    if (statusNumber(status, "attempt") != attempt) return std::nullopt;
    return statusNumber(status, "shown-passkey");
  }
  // Types the passkey the wrist shows, as the user would, and sends it; `offset` spoils it.
  void enterShownPasskey(std::int64_t attempt, std::int64_t offset = 0) {
    ASSERT_TRUE(runUntil([&] { return screen_->transferController()->watchDidRequestPair(); }))
        << "the wrist never asked the screen to pair";
    std::optional<std::int64_t> shown;
    ASSERT_TRUE(eventually([&] { return (shown = shownPasskey(attempt)).has_value(); }))
        << wrist_.command("radio-status");
    char text[8];
    std::snprintf(text, sizeof text, "%06lld", static_cast<long long>((*shown + offset) % 1000000));
    auto& field = *screen_->passkeyField();
    field.setText("");
    for (const char* c = text; *c; ++c) {
      if (screen_->textFieldShouldChangeCharactersInRange(field, {field.text().size(), 0}, std::string(1, *c))) {
        field.setText(field.text() + *c);
      }
    }
    screen_->connect();
    driver_->runUntilIdle();
  }
  std::string openedURL() const {
    const auto& urls = driver_->application().openedURLs();
    return urls.empty() ? std::string() : urls.back();
  }

  Wrist wrist_;
  std::optional<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<bt::Host> phone_;
  std::shared_ptr<TRVTrakleReporterController> screen_;
  std::shared_ptr<platform::ui::UINavigationController> nav_;
  std::shared_ptr<Finished> finished_ = std::make_shared<Finished>();
};

TEST_F(ProblemReportTest, TheScreenPullsTheWristsLogsAndFilesTheReport) {
  ASSERT_EQ(wrist_.command("report-logs").rfind("ok", 0), 0u);
  openScreen();
  enterShownPasskey(1);
  ASSERT_TRUE(runUntil([&] { return finished_->count > 0; })) << wrist_.command("radio-status");
  EXPECT_EQ(finished_->count, 1);
  EXPECT_TRUE(screen_->transferController()->didFinishTransfer());
  EXPECT_EQ(screen_->kivraBuildString(), std::optional<std::string>(kWristBuild));
  fs::path logs = platform::files::devicePath(vazuda::kTRVKivraPairingLogsPath);
  EXPECT_TRUE(fs::exists(logs / "pairing.log"));
  EXPECT_FALSE(fs::exists(logs / "META-INF"));
  EXPECT_TRUE(fs::exists(logs.string() + ".zip"));
  fs::path companion = platform::files::devicePath(vazuda::kTRVCompanionPairingLogsPath);
  EXPECT_TRUE(fs::exists(companion / "DeviceRegistry.state/activeStateMachine.plist"));
  EXPECT_NE(openedURL().find(std::string("Kivra%20Build:%20") + kWristBuild), std::string::npos) << openedURL();

  // Once the screen has gone, neither side keeps the bond made for the report.
  closeScreen();
  EXPECT_TRUE(eventually([&] {
    std::string status = wrist_.command("radio-status");
    return status.find("report=done") != std::string::npos && status.find("bonds=0") != std::string::npos;
  })) << wrist_.command("radio-status");
  EXPECT_TRUE(runUntil([&] { return phone_->bonds().empty(); }));
}

TEST_F(ProblemReportTest, AWrongPasskeyIsAskedAgainWithAFreshOne) {
  ASSERT_EQ(wrist_.command("report-logs").rfind("ok", 0), 0u);
  openScreen();
  enterShownPasskey(1, 1);
  ASSERT_TRUE(runUntil([&] { return screen_->statusLabel()->text().rfind("Incorrect pin", 0) == 0; }))
      << screen_->statusLabel()->text();
  EXPECT_FALSE(screen_->transferController()->pairingCompleted());
  // The wrist's next request brings a new passkey; the right one goes through.
  enterShownPasskey(2);
  ASSERT_TRUE(runUntil([&] { return finished_->count > 0; })) << wrist_.command("radio-status");
  EXPECT_TRUE(screen_->transferController()->didFinishTransfer());
  EXPECT_EQ(screen_->kivraBuildString(), std::optional<std::string>(kWristBuild));
}

}  // namespace
}  // namespace quellind::testing
