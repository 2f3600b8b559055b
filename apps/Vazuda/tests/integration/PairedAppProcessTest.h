// The companion app as a process of its own against real processes on a private bus, for
// cases that kill it with SIGKILL and launch it again: the registry daemon with a paired
// watch of version 6.0, the link service, wrist-sim as the watch (keeping what it is synced,
// and a journal of each key it applied, under <device root>/wrist-prefs) and the named pane
// bundles installed in the app's settings-bundle folder. The app is the Vazuda executable
// driven by its runner's script; the daemons the bus starts for it are ended with the case.
//
// A program using it defines VAZUDA_APP_PATH, WRIST_SIM_PATH, MESSAGING_LINKD_PATH,
// VESKPREFSYNCD_PATH, MORRIND_PATH, TOLMERA_PATH, BRAXILD_PATH and SETTINGS_PANES_DIR.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/settings/testing/PaneBundles.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"
#include "tests/integration/RunProcess.h"

namespace vazuda::testing {

// Generous: each launch starts the app, its daemons and the pane on a loaded machine.
inline constexpr double kAppWait = 120;
// A script's last step: a view that never comes, so the app stays until it is killed.
inline constexpr const char* kStayScript = "await id:no.such.view 900\n";
// The app asks at launch to turn the phone's radios on; the user does.
#define VAZUDA_RADIOS_ON_SCRIPT           \
  "await \"text:Turn On Bluetooth\" 60\n" \
  "alert \"Turn On\"\n"

class PairedAppProcessTest : public quellind::testing::LinkServiceBusTest {
 protected:
  explicit PairedAppProcessTest(std::vector<std::string> panes) : panes_(std::move(panes)) {}

  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    namespace reg = platform::registry;
    using platform::Value;
    root_ = bus_.deviceRoot();
    work_ = std::filesystem::path(root_) / "test-work";
    std::filesystem::create_directories(work_);
    wristPrefs_ = std::filesystem::path(root_) / "wrist-prefs";
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wren", "--name", "Wren", "-x",
                                    "prefs store " + wristPrefs_.string()},
                                   kAppWait))
        << wrist_.process.readyLine();
    store_ = std::filesystem::path(root_) / "pairings" / wrist_.pairingID.string();
    if (pairBeforeLaunch_) {
      ASSERT_NO_FATAL_FAILURE(pairWatch());
    }
    for (const auto& pane : panes_) platform::settings::testing::installPaneBundle(SETTINGS_PANES_DIR, pane);
  }

  // The watch's pairing as it leaves the phone, with the record the app's device list and
  // the panes' version rules read; returns once quellind has made the watch active.
  void pairWatch() {
    ASSERT_NO_FATAL_FAILURE(pairWatchLeavingItInactive());
    ASSERT_NO_FATAL_FAILURE(awaitActiveWatch());
  }
  // The pairing alone: quellind makes the watch active itself, a moment after it lands.
  void pairWatchLeavingItInactive() {
    namespace reg = platform::registry;
    using platform::Value;
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemBuildVersion] = reg::ZRDevicePropertyDiffType::set(Value("20S10"));
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
    properties[reg::ZRDevicePropertyHWModelString] = reg::ZRDevicePropertyDiffType::set(Value("Kivra4,2"));
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairWithInitialSyncDone(registry_, wrist_.pairingID, wrist_.bluetoothID,
                                                                       "Wren", store_, std::move(properties)));
  }
  void awaitActiveWatch() {
    ASSERT_TRUE(quellind::testing::eventually([&] {
      auto active = registry_->getActivePairedDevice();
      return active.ok() && active.value() && active.value()->pairingID() == wrist_.pairingID;
    })) << "quellind never made the paired watch active";
  }

  void TearDown() override {
    // An app still running goes with its process group.
    for (integration::RunProcess* app : {&first_, &second_}) {
      integration::RunProcess gone = std::move(*app);
    }
    std::vector<std::string> started = {VESKPREFSYNCD_PATH, MORRIND_PATH, TOLMERA_PATH, BRAXILD_PATH};
    started.insert(started.end(), busStartedServices_.begin(), busStartedServices_.end());
    for (const auto& path : started) {
      if (auto pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
    }
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  std::filesystem::path writeScript(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = work_ / name;
    std::ofstream(file) << text;
    return file;
  }
  // The app on the bus's device root, running `script`, its standard error in `errors`
  // (under the work folder); with a kill point, the app stops itself with SIGKILL when it
  // reaches that point.
  integration::RunProcess launch(const std::filesystem::path& script, const std::string& errors,
                                 const std::string& killPoint = {}) {
    integration::RunProcess::Options options{.env = {}, .cwd = {}, .errors = work_ / errors, .keepFd = -1};
    if (!killPoint.empty()) options.env.emplace_back(platform::files::testing::kKillPointVariable, killPoint);
    return integration::RunProcess::start({VAZUDA_APP_PATH, root_, "--script", script.string()}, options);
  }
  std::string errorsOf(const std::string& name) const { return readFile(work_ / name); }
  static std::string readFile(const std::filesystem::path& file) {
    auto data = platform::files::readFile(file);
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  static std::string logOf(const std::string& name) {
    return readFile(platform::files::devicePath("/var/log/" + name + ".log"));
  }
  // Waits until the app has ended by SIGKILL.
  static void expectKilled(integration::RunProcess& app, const std::string& errors) {
    const int status = app.wait(kAppWait);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << status << "\n" << app.buffer << "\n" << errors << logOf("Vazuda");
  }
  // Waits until the app has run its script to the end and exited cleanly.
  static void expectFinished(integration::RunProcess& app, const std::string& errors) {
    const int status = app.wait(kAppWait * 2);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << "\n" << errors;
  }
  std::string prefs(const std::string& domain) const { return wrist_.command("prefs " + domain); }
  // Nothing of the phone's changes is left to send: no key marked unsent for the watch, and
  // the synced-preferences service's outbox empty.
  bool settled() const {
    std::error_code error;
    if (std::filesystem::exists(store_ / "SyncedPrefsUnsent", error)) return false;
    const std::filesystem::path outbox = platform::files::devicePath("/var/mobile/Library/VeskPreferencesSync/" +
                                                                     wrist_.pairingID.string() + ".plist");
    if (!std::filesystem::exists(outbox, error)) return true;
    auto bytes = platform::files::readFile(outbox);
    auto decoded = bytes.ok() ? platform::plist::decode(*bytes) : platform::Result<platform::Value>(bytes.error());
    const platform::Dictionary* top = decoded.ok() ? decoded->asDictionary() : nullptr;
    const platform::Array* entries = top ? top->get("entries").asArray() : nullptr;
    return entries && entries->empty();
  }

  std::vector<std::string> panes_;
  // Whether the watch is paired and active before the case launches the app; a case that
  // clears it pairs the watch itself around the launch.
  bool pairBeforeLaunch_ = true;
  // Other services the bus starts for the app, ended with the case.
  std::vector<std::string> busStartedServices_;
  std::string root_;
  std::filesystem::path work_, store_, wristPrefs_;
  quellind::testing::Wrist wrist_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
  integration::RunProcess first_, second_;
};

}  // namespace vazuda::testing
