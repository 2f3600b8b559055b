// The watch's settings in the running app: the root list's bundle rows (by the watch's
// capabilities, only from folders no one else may write) and the update badge, the
// orientation choices each sent as the one key written, and the software-update pane
// following a relay that answers as the watch would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/settings-host/TRVKivraOrientationController.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/ipc/Listener.h"
#include "platform/settings/PSBundleRows.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSSoftwareUpdate.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::settings;
namespace reg = platform::registry;
namespace su = platform::softwareupdate;
namespace ur = updaterelay;
using platform::Dictionary;
using platform::Value;

constexpr const char* kCapabilityA = "5F0C2A61-7B3E-4D19-A8C2-1E6B9D4F3A70";
constexpr const char* kCapabilityB = "9A4E7C12-3D5B-4F80-B1E6-2C7A8D9E0F11";

class SettingsHostTest : public testing::VazudaAppTest {
 protected:
  void launchWithWatch(const std::vector<std::string>& capabilities = {}) {
    launchWithActiveWatch(id_, "Kestrel");
    if (HasFatalFailure()) return;
    reg::ZRDevicePropertyDiffs properties;
    platform::Array list;
    for (const auto& c : capabilities) list.push_back(Value(c));
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(list)));
    properties[reg::ZRDevicePropertySystemBuildVersion] = reg::ZRDevicePropertyDiffType::set(Value("20S10"));
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id_, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }
  platform::ui::UIViewController* top() { return app_->settingsController()->viewControllers().back().get(); }
  std::vector<std::string> rowIDs(ps::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.specifiers()) {
      if (!row->isGroup()) out.push_back(row->identifier());
    }
    return out;
  }
  ZRDevice watch() { return ZRAppRegistry::sharedInstance()->deviceForPairingID(id_); }
  platform::Uuid id_ = platform::Uuid::random();
};

fs::path writePane(const std::string& name, Dictionary info) {
  fs::path dir = platform::files::devicePath(std::string(ps::kPSWatchAppSettingsBundlesFolder) + "/" + name + ".bundle");
  platform::bundle::testing::writePropertyList(dir / "Info.plist", Value(std::move(info)));
  return dir;
}

TEST_F(SettingsHostTest, TheRootListShowsTheBundlesTheWatchCanUseFromFoldersNoOneElseWrites) {
  writePane("Tides", {{"CFBundleIdentifier", Value("com.example.tides")}, {"CFBundleDisplayName", Value("tides")}});
  writePane("Climate", {{"CFBundleIdentifier", Value("com.example.climate")}, {"CFBundleDisplayName", Value("Climate")},
                        {ps::BPSRequiredWatchCapabilitiesKey, Value(platform::Array{Value(kCapabilityA)})}});
  writePane("Orbit", {{"CFBundleIdentifier", Value("com.example.orbit")},
                      {ps::BPSRequiredWatchCapabilitiesKey, Value(platform::Array{Value(kCapabilityB)})}});
  writePane("Shade", {{"CFBundleIdentifier", Value("com.example.shade")},
                      {ps::BPSForbiddenWatchCapabilitiesKey, Value(platform::Array{Value(kCapabilityA)})}});
  // Anyone may write this one: its code is never loaded, so it gets no row.
  const fs::path loose = writePane("Loose", {{"CFBundleIdentifier", Value("com.example.loose")}});
  ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
  launchWithWatch({kCapabilityA});
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  root->reloadSpecifiers();
  EXPECT_EQ(rowIDs(*root), (std::vector<std::string>{kActiveWatchSpecifierID, kGeneralSpecifierID, "com.example.climate",
                                                     "com.example.tides"}));
  EXPECT_TRUE(root->specifierForID(kGeneralSpecifierID)->property(ps::PSBadgeNumberKey).isNull());

  // A bundle row whose bundle has no code to load: an alert, and the list serves on.
  driver_->finishTransitions();
  root->showController(root->controllerForSpecifier(root->specifierForID("com.example.tides")), false);
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Open Settings");
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  driver_->finishTransitions();
  EXPECT_EQ(app_->settingsController()->viewControllers().size(), 1u);

  // A folder that others may write gives no rows at all.
  ASSERT_EQ(::chmod(platform::files::devicePath(ps::kPSWatchAppSettingsBundlesFolder).c_str(), 0777), 0);
  root->reloadSpecifiers();
  EXPECT_EQ(rowIDs(*root), (std::vector<std::string>{kActiveWatchSpecifierID, kGeneralSpecifierID}));

  // The watch's word that an update waits badges General and its update row.
  auto domain = platform::SyncedDomainAccessor::make("com.orvek.Vazuda", id_.string(),
                                                     platform::files::deviceRoot() / "pairings" / id_.string());
  ASSERT_TRUE(domain);
  ASSERT_TRUE(domain->setValue("kBadgedForSoftwareUpdateKey", Value(true)).ok());
  ASSERT_TRUE(domain->synchronize().ok());
  app_->refreshUpdateBadge();
  driver_->runUntilIdle();
  EXPECT_EQ(root->specifierForID(kGeneralSpecifierID)->property(ps::PSBadgeNumberKey), Value(std::int64_t{1}));
  app_->processURL("vazuda:root=GENERAL_LINK", false);
  driver_->finishTransitions();
  auto* general = dynamic_cast<TRVGeneralSettingsController*>(top());
  ASSERT_TRUE(general);
  EXPECT_EQ(general->specifierForID(kSoftwareUpdateSpecifierID)->property(ps::PSBadgeNumberKey), Value(std::int64_t{1}));
}

TEST_F(SettingsHostTest, EachOrientationChoiceIsWrittenAndSentAsThatOneKey) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  app_->processURL("vazuda:root=GENERAL_LINK&path=ORIENTATION_LINK", false);
  driver_->finishTransitions();
  auto* pane = dynamic_cast<TRVKivraOrientationController*>(top());
  ASSERT_TRUE(pane);
  auto checked = [&](const char* group) {
    auto header = pane->specifierForID(group);
    auto item = header ? ps::PSCheckedRadioItem(pane->specifiers(), *header) : nullptr;
    return item ? item->identifier() : std::string("none");
  };
  // Nothing stored: the left wrist, the crown on the right.
  EXPECT_EQ(checked("WRIST_CHOICE_ID"), "LEFT_HAND_ID");
  EXPECT_EQ(checked("ORIENTATION_CHOICE_ID"), "TUVO_ON_RIGHT_ID");
  EXPECT_EQ(TRVKivraOrientationController::wristChoice(), "Left Wrist");

  struct Case {
    const char* item;
    const char* key;
    bool value;
  };
  for (const Case& c : {Case{"TUVO_ON_LEFT_ID", kTRVInvertUIKey, true}, Case{"RIGHT_HAND_ID", kTRVWornOnRightArmKey, true},
                        Case{"LEFT_HAND_ID", kTRVWornOnRightArmKey, false}}) {
    SCOPED_TRACE(c.item);
    ps::ZPSSyncJournal::shared().clear();
    auto path = pane->indexPathForSpecifier(*pane->specifierForID(c.item));
    ASSERT_TRUE(path);
    pane->tableViewDidSelectRowAtIndexPath(*pane->table(), *path);
    driver_->runUntilIdle();
    const auto entries = ps::ZPSSyncJournal::shared().entries();
    ASSERT_EQ(entries.size(), 2u) << ps::ZPSSyncJournal::shared().description();
    EXPECT_EQ(entries[0].kind, ps::ZPSJournalEntry::Kind::Write);
    EXPECT_EQ(entries[0].value, Value(c.value));
    EXPECT_EQ(entries[1].kind, ps::ZPSJournalEntry::Kind::SyncRequest);
    EXPECT_EQ(entries[1].domain, kTRVVeskDomain);
    EXPECT_EQ(entries[1].keys, std::vector<std::string>{c.key});
    EXPECT_EQ(entries[1].pairingID, id_.string());
  }
  EXPECT_EQ(checked("WRIST_CHOICE_ID"), "LEFT_HAND_ID");
  EXPECT_EQ(checked("ORIENTATION_CHOICE_ID"), "TUVO_ON_LEFT_ID");
}

// kelvad as the pane meets it: what the pane sent, and what the "watch" answers.
class FakeRelay : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<FakeRelay> {
 public:
  void start() {
    listener_ = platform::ipc::Listener::create(su::kSUBKelvaServiceName);
    listener_->setDelegate(weak_from_this());
    listener_->resume();
  }
  ~FakeRelay() override {
    if (listener_) listener_->invalidate();
  }
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override {
    auto service = std::make_shared<platform::ipc::Service<su::SUBKelvaServiceInterface>>();
    std::weak_ptr<FakeRelay> weak = weak_from_this();
    auto peer = std::make_shared<platform::ipc::Client<su::SUBKelvaClientInterface>>(
        platform::ipc::Client<su::SUBKelvaClientInterface>::weak(connection));
    service->on(su::SUBKelvaServiceInterface::kSend, [weak, peer](const Dictionary& message) {
      if (auto self = weak.lock()) self->received(message, *peer);
    });
    service->on(su::SUBKelvaServiceInterface::kSendWithReply,
                [weak](platform::ipc::RequestFor<su::SUBKelvaServiceInterface::kSendWithReply> request, const Dictionary& message) {
                  auto self = weak.lock();
                  if (!self) {
                    request.refuse("gone");
                    return;
                  }
                  self->received(message, std::nullopt);
                  Dictionary state = self->managerState();
                  if (self->noReleaseNotes && state.contains("Descriptor")) {
                    state.set("Error", ur::SUBArchiveError(ur::SUBMakeError(6, std::nullopt, "no documentation")));
                  }
                  request.reply(state);
                });
    platform::ipc::Service<su::SUBKelvaServiceInterface>::exportOn(*connection, service);
    connection->resume();
    return true;
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t count(const std::string& type) {
    auto all = sent();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), type));
  }
  // The state the watch's manager is in, with the update it concerns.
  Dictionary managerState() {
    std::lock_guard lock(mutex_);
    const std::int64_t state = !offer ? 1 : installing_ ? 10 : downloaded_ ? 6 : 3;
    Dictionary answer{{"ManagerState", Value(state)}};
    if (offer) answer.set("Descriptor", ur::SUBArchiveObject(offer));
    return answer;
  }
  std::shared_ptr<ur::SUBDescriptor> offer;
  bool silent = false;
  bool failDownload = false;
  // As the relay says when it could not fetch the release notes: an "Error" beside the
  // update or the download.
  bool noReleaseNotes = false;

 private:
  void received(const Dictionary& message, std::optional<platform::ipc::Client<su::SUBKelvaClientInterface>> peer) {
    const std::string type = message.get(ur::kSUBMessageTypeKey).stringValue();
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(type);
    }
    if (!peer || silent) return;
    auto answer = [&](Dictionary status) {
      if (noReleaseNotes && (status.contains("Descriptor") || status.contains("Download"))) {
        status.set("Error", ur::SUBArchiveError(ur::SUBMakeError(6, std::nullopt, "no documentation")));
      }
      peer->send(su::SUBKelvaClientInterface::kMessage, status);
    };
    if (type == "ScanForUpdates") {
      Dictionary result{{ur::kSUBMessageTypeKey, Value("ScanResult")}};
      if (offer) result.set("Descriptor", ur::SUBArchiveObject(offer));
      else result.set("Error", ur::SUBArchiveError(ur::SUBMakeError(4, std::nullopt, "No update found")));
      answer(result);
    } else if (type == "StartDownload") {
      for (int step = 1; step <= 2; ++step) {
        Dictionary progress{{ur::kSUBMessageTypeKey, Value("DownloadProgress")}};
        if (failDownload && step == 2) {
          progress.set("Error", ur::SUBArchiveError(ur::SUBMakeError(9, std::nullopt, "The download failed")));
        } else {
          auto p = std::make_shared<ur::SUBProgress>();
          p->phase = ur::SUBPhaseDownloading;
          p->portionComplete = step / 2.0f;
          p->estimatedTimeRemaining = step == 1 ? 90 : 0;
          p->isDone = step == 2;
          if (p->isDone) {
            std::lock_guard lock(mutex_);
            downloaded_ = true;
          }
          progress.set("Download", ur::SUBArchiveObject(ur::SUBDownload::downloadWithDescriptor(offer, p)));
        }
        answer(progress);
      }
    } else if (type == "InstallUpdate") {
      {
        std::lock_guard lock(mutex_);
        installing_ = true;
      }
      answer({{ur::kSUBMessageTypeKey, Value("InstallResult")}, {"Descriptor", ur::SUBArchiveObject(offer)}});
    }
  }

  std::mutex mutex_;
  std::vector<std::string> sent_;
  bool downloaded_ = false, installing_ = false;
  std::shared_ptr<platform::ipc::Listener> listener_;
};

class SoftwareUpdatePaneTest : public SettingsHostTest {
 protected:
  void SetUp() override {
    SettingsHostTest::SetUp();
    if (HasFatalFailure()) return;
    relay_ = std::make_shared<FakeRelay>();
    relay_->offer = std::make_shared<ur::SUBDescriptor>();
    relay_->offer->productVersion = "7.1";
    relay_->offer->productBuildVersion = "21S100";
    relay_->offer->productSystemName = "Kivra";
    relay_->offer->downloadSize = 1 << 20;
    relay_->start();
  }
  void TearDown() override {
    relay_.reset();
    SettingsHostTest::TearDown();
  }
  TRVSoftwareUpdateController* openPane() {
    app_->processURL("vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK", false);
    driver_->finishTransitions();
    return dynamic_cast<TRVSoftwareUpdateController*>(top());
  }
  bool waitFor(const std::function<bool()>& done) { return driver_->runUntil(done, 30); }
  // Launched with the watch: the pane finds the relay's update, downloads and installs it.
  void checkDownloadAndInstall();
  std::shared_ptr<FakeRelay> relay_;
};

void SoftwareUpdatePaneTest::checkDownloadAndInstall() {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState();
  EXPECT_EQ(pane->buttonTitle(), "Download and Install");
  EXPECT_TRUE(pane->buttonEnabled());
  EXPECT_EQ(relay_->count("AddClient"), 1u);

  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  // The build the watch updates from is kept for the watch while the download runs.
  EXPECT_EQ(TRVUpdatingFromBuild(watch()), "20S10");
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 6; })) << pane->subState();
  EXPECT_EQ(pane->buttonTitle(), "Install");
  EXPECT_EQ(relay_->count("StartDownload"), 1u);

  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 10; })) << pane->subState();
  EXPECT_FALSE(pane->buttonEnabled());
  EXPECT_EQ(pane->statusText(), "Installing\u2026");
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(SoftwareUpdatePaneTest, ChecksDownloadsAndInstallsTheWatchsUpdate) { checkDownloadAndInstall(); }

// The relay's word that it could not fetch the release notes comes as an "Error" beside
// the update and the download: what counts is the update and its download.
TEST_F(SoftwareUpdatePaneTest, AnUpdateWithoutItsReleaseNotesStillDownloadsAndInstalls) {
  relay_->noReleaseNotes = true;
  checkDownloadAndInstall();
}

TEST_F(SoftwareUpdatePaneTest, AFailedDownloadAlertsAndClearsTheBuildItWasUpdatingFrom) {
  relay_->failDownload = true;
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; }));
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); }));
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Download Update");
  EXPECT_EQ(TRVUpdatingFromBuild(watch()), "");
  // Asked again, the watch still offers the update: it can be downloaded again.
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState();
  EXPECT_TRUE(pane->buttonEnabled());
}

TEST_F(SoftwareUpdatePaneTest, AScanLostWhenTheAppResignsIsAskedAgainOnReturn) {
  relay_->silent = true;
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return relay_->count("ScanForUpdates") == 1; }));
  EXPECT_TRUE(pane->isExpectingScanResult());
  app_->resignActive();
  driver_->runUntilIdle();
  relay_->silent = false;
  app_->becomeActive();
  // The lost scan is asked again: without that the pane would never scan again.
  ASSERT_TRUE(waitFor([&] { return relay_->count("ScanForUpdates") == 2; })) << relay_->count("ScanForUpdates");
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3 && !pane->isExpectingScanResult(); })) << pane->subState();
}

TEST_F(SoftwareUpdatePaneTest, AWatchWithNoUpdateIsUpToDate) {
  relay_->offer.reset();
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 1; })) << pane->subState();
  EXPECT_EQ(pane->tableStatus(), ps::PSSoftwareUpdateTableView::UpToDate);
  EXPECT_TRUE(pane->specifiers().empty());
}

}  // namespace
}  // namespace vazuda
