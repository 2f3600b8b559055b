#include <gtest/gtest.h>

#include "bundles/plug-ins/Folwick/FWActivityApplicationInstallationManager.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/health/plugins/HDPluginHost.h"

namespace folwick {
namespace {

using platform::health::HDPairedDeviceSnapshot;
using platform::health::HDPluginHost;

class FolwickTest : public ::testing::Test {
 protected:
  FolwickTest() { makePlugin(); }

  // A fresh health-service host with the plug-in made on it.
  void makePlugin() {
    plugin_.reset();
    host_ = HDPluginHost::create("/System/Library/Health/PlugIns", [this] { return HDPairedDeviceSnapshot{devices_}; });
    FWInstallationPlatform p;
    p.isInstalled = [this](const std::string& id) {
      EXPECT_EQ(id, "com.orvek.Fitness");
      return installed_;
    };
    p.install = [this](const std::string& id, std::function<void(std::optional<platform::Error>)> done) {
      requested_.push_back(id);
      pending_ = std::move(done);
    };
    p.forceInstall = [this] { return force_; };
    p.log = [this](const std::string& line) { log_.push_back(line); };
    plugin_ = std::make_shared<SDFolwickPlugin>(host_.get(), p);
  }

  // health-service's ready call, as its plug-in host makes it.
  void ready() {
    host_->loadPlugins();
    clock_.runUntilIdle();
  }
  void pairedDevicesChange(std::vector<std::string> devices) {
    devices_ = std::move(devices);
    host_->pairedDevicesMayHaveChanged();
    clock_.runUntilIdle();
  }
  void answer(std::optional<platform::Error> error = std::nullopt) {
    ASSERT_TRUE(pending_);
    auto done = std::move(pending_);
    pending_ = nullptr;
    done(error);
    clock_.runUntilIdle();
  }

  platform::testing::TemporaryDeviceRoot root_{"folwick"};
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<HDPluginHost> host_;
  std::shared_ptr<SDFolwickPlugin> plugin_;
  std::vector<std::string> devices_;
  bool installed_ = false, force_ = false;
  std::vector<std::string> requested_, log_;
  std::function<void(std::optional<platform::Error>)> pending_;
};

TEST_F(FolwickTest, InstallsOnlyWhenPairedOrForcedAndMissing) {
  struct Case {
    bool paired, force, installed, requests;
    const char* line;
  };
  const Case cases[] = {
      {false, false, false, false, "No devices paired, nothing to do."},
      {false, false, true, false, "No devices paired, nothing to do."},
      {true, false, true, false, "Devices paired and Activity is already installed, nothing to do."},
      {false, true, true, false, "Devices paired and Activity is already installed, nothing to do."},
      {false, true, false, true, "Device paired and Acitivty is not installed, requesting installation."},
      {true, false, false, true, "Device paired and Acitivty is not installed, requesting installation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "paired " << c.paired << " force " << c.force << " installed " << c.installed);
    requested_.clear();
    log_.clear();
    pending_ = nullptr;
    makePlugin();
    devices_ = c.paired ? std::vector<std::string>{"pairing-1"} : std::vector<std::string>{};
    force_ = c.force;
    installed_ = c.installed;
    ready();
    EXPECT_EQ(requested_.size(), c.requests ? 1u : 0u);
    EXPECT_NE(std::find(log_.begin(), log_.end(), c.line), log_.end());
    EXPECT_EQ(std::find(log_.begin(), log_.end(), "Activity app force install default set, overriding deviced paired to YES") !=
                  log_.end(),
              c.force);
  }
}

TEST_F(FolwickTest, PairingLaterInstallsAndAChangeDuringARequestIsDropped) {
  EXPECT_EQ(plugin_->pluginIdentifier(), "com.orvek.FolwickPlugin");
  ready();
  EXPECT_TRUE(requested_.empty());
  pairedDevicesChange({"pairing-1"});
  ASSERT_EQ(requested_.size(), 1u);
  EXPECT_EQ(requested_[0], "com.orvek.Fitness");
  // A second watch pairs while the request runs: dropped, not queued.
  pairedDevicesChange({"pairing-1", "pairing-2"});
  EXPECT_EQ(requested_.size(), 1u);
  answer();
  EXPECT_NE(std::find(log_.begin(), log_.end(), "Request to install Activity app succeeded"), log_.end());
  // After the request the next change checks again; the app is there now.
  installed_ = true;
  pairedDevicesChange({"pairing-2"});
  EXPECT_EQ(requested_.size(), 1u);
  // The same set of devices again is no change.
  const auto lines = log_.size();
  pairedDevicesChange({"pairing-2"});
  EXPECT_EQ(log_.size(), lines);
}

TEST_F(FolwickTest, AFailedRequestIsLoggedAndTheNextTriggerRequestsAgain) {
  devices_ = {"pairing-1"};
  ready();
  ASSERT_EQ(requested_.size(), 1u);
  answer(platform::Error::withDescription("com.orvek.storeservice", 3, "disk full"));
  EXPECT_NE(std::find(log_.begin(), log_.end(), "Error for request to install Activity app: disk full"), log_.end());
  pairedDevicesChange({"pairing-1", "pairing-2"});
  EXPECT_EQ(requested_.size(), 2u);
}

TEST_F(FolwickTest, AnAnswerAfterThePluginWentChangesNothing) {
  devices_ = {"pairing-1"};
  ready();
  ASSERT_TRUE(pending_);
  plugin_.reset();
  answer();
  SUCCEED();
}

}  // namespace
}  // namespace folwick
