// The settings host against real processes on a private bus, for the pane bundles' tests:
// the registry daemon with a paired watch of version 6.0, the link service, wrist-sim as the
// watch (keeping what it is synced under the device root), the synced-preferences service
// (started by the bus) and the app launched by the test driver, with the named panes
// installed in its settings-bundle folder. A test opens a pane from its row of My Watch and
// reads what the watch holds with `prefs`.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "platform/base/Files.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/settings/testing/PaneBundles.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/testing/Driver.h"
#include "platform/watchsettings/ZSSManager.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace vazuda::testing {

namespace fs = std::filesystem;
namespace ps = platform::settings;
namespace reg = platform::registry;
using platform::Value;

inline constexpr double kPaneHostWait = 60.0;

class PaneHostTest : public quellind::testing::LinkServiceBusTest {
 protected:
  explicit PaneHostTest(std::vector<std::string> panes) : panes_(std::move(panes)) {}

  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path prefsStore = platform::files::deviceRoot() / "wrist-prefs";
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wren", "--name", "Wren", "-x",
                                    "prefs store " + prefsStore.string()},
                                   kPaneHostWait))
        << wrist_.process.readyLine();
    const fs::path store = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store);
    auto synced = platform::SyncedDomainAccessor::make("com.orvek.pairedsync", wrist_.pairingID.string(), store);
    ASSERT_TRUE(synced);
    ASSERT_TRUE(synced->setValue("hasCompletedInitialSync", Value(true)).ok());
    ASSERT_TRUE(synced->synchronize().ok());
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Wren", store));
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
    const Value archive = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    ASSERT_TRUE(archive.asData());
    ASSERT_TRUE(registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok());

    platform::messaging::LinkConnection::setCurrent(platform::messaging::LinkConnection::current());
    ZRAppRegistry::resetSharedInstance();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    ps::PSSetBluetoothEnabled(true);
    TRVPreferencesAppController::registerClass();
    driver_->launch(kTRVPreferencesAppControllerClass, kTRVPreferencesAppControllerClass);
    app_ = TRVPreferencesAppController::shared();
    ASSERT_TRUE(app_);
    ASSERT_TRUE(driver_->runUntil([&] { return app_->activeWatch() != nullptr; }, kPaneHostWait)) << "the app never saw the watch";
    // The app runs on a device root of its own: the panes are installed there.
    for (const auto& pane : panes_) {
      ps::testing::installPaneBundle(SETTINGS_PANES_DIR, pane);
    }
  }

  void TearDown() override {
    app_.reset();
    driver_.reset();
    ZRAppRegistry::resetSharedInstance();
    if (auto pid = platform::testing::findProcessOnThisBus(VESKPREFSYNCD_PATH); pid > 0) ::kill(pid, SIGKILL);
    for (const auto& service : busStartedServices_) {
      if (auto pid = platform::testing::findProcessOnThisBus(service); pid > 0) ::kill(pid, SIGKILL);
    }
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  // The pane of a bundle row of My Watch, opened as a tap on the row opens it.
  ps::PSListController* openRow(const std::string& identifier) {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    auto root = app_->settingsController()->rootListController();
    root->reloadSpecifiers();
    auto row = root->specifierForID(identifier);
    if (!row) return nullptr;
    root->showController(root->controllerForSpecifier(row), false);
    driver_->finishTransitions();
    return dynamic_cast<ps::PSListController*>(app_->settingsController()->viewControllers().back().get());
  }
  void tap(ps::PSListController& list, const std::string& identifier) {
    auto row = list.specifierForID(identifier);
    ASSERT_TRUE(row) << identifier;
    auto path = list.indexPathForSpecifier(*row);
    ASSERT_TRUE(path) << identifier;
    list.tableViewDidSelectRowAtIndexPath(*list.table(), *path);
    driver_->finishTransitions();
  }
  static std::string rowList(ps::PSListController& list) {
    std::string out;
    for (const auto& row : list.specifiers()) out += row->identifier() + " ";
    return out;
  }
  ps::PSListController* top() {
    return dynamic_cast<ps::PSListController*>(app_->settingsController()->viewControllers().back().get());
  }
  bool waitFor(const std::function<bool()>& done) { return driver_->runUntil(done, kPaneHostWait); }
  std::string prefs(const std::string& domain) const { return wrist_.command("prefs " + domain); }
  // wrist-sim's answer names every key it holds of the domain: these and no others. How
  // many syncs brought them is left alone: writes close together go as one sync or as
  // several, as the machine's timing has it.
  static bool holdsExactly(const std::string& answer, const std::vector<std::string>& keys) {
    const std::string held = "ok count=" + std::to_string(keys.size()) + " applied=";
    if (answer.rfind(held, 0) != 0 || answer.rfind(held + "0 ", 0) == 0) return false;
    for (const auto& key : keys) {
      if (answer.find(key) == std::string::npos) return false;
    }
    return true;
  }
  // The answer without its count of key changes taken in: the keys and values held.
  static std::string heldKeys(const std::string& answer) {
    const auto at = answer.find(" applied=");
    if (at == std::string::npos) return answer;
    const auto end = answer.find(' ', at + 1);
    return answer.substr(0, at) + (end == std::string::npos ? std::string() : answer.substr(end));
  }

  std::vector<std::string> panes_;
  // Other services the bus starts for the panes, ended with the synced-preferences one.
  std::vector<std::string> busStartedServices_;
  quellind::testing::Wrist wrist_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<TRVPreferencesAppController> app_;
};

// A host with no pane bundles whose pages ask the watch's settings service: a watch that stays
// silent is given up on well inside the test's wait.
class WatchSettingsPageTest : public PaneHostTest {
 protected:
  WatchSettingsPageTest() : PaneHostTest({}) {}

  void SetUp() override {
    TRVSetWatchSettingsFactory([] {
      return platform::watchsettings::ZSSManager::initWithQueue(platform::dispatch::Queue::main(), std::chrono::seconds(4));
    });
    PaneHostTest::SetUp();
  }
  void TearDown() override {
    PaneHostTest::TearDown();
    TRVSetWatchSettingsFactory(
        [] { return platform::watchsettings::ZSSManager::initWithQueue(platform::dispatch::Queue::main()); });
  }
};

}  // namespace vazuda::testing
