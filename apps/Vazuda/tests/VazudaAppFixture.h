// The companion app launched in-process on the testing driver's virtual clock, against
// the real registry daemon on a private bus. Devices are recorded, renamed, switched and
// removed with the registry's private apply-diff request, as a pairing would leave them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVReachabilityMonitor.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/settings/PSHost.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda::testing {

namespace reg = platform::registry;

class VazudaAppTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    ZRAppRegistry::resetSharedInstance();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    answerServerProbes();
    // The phone's radios are on, as on a phone in use: the get-connected alert stays away
    // unless a test turns Bluetooth off.
    platform::settings::PSSetBluetoothEnabled(true);
    tools_ = reg::ZRPairedDeviceRegistry::create();
  }
  void TearDown() override {
    driver_.reset();
    ZRAppRegistry::resetSharedInstance();
    tools_.reset();
    PrivateBusTest::TearDown();
  }

  // Every presented setup flow probes the online services; here they answer from the
  // settings, so no test asks the network.
  void answerServerProbes() {
    platform::Dictionary answers;
    for (const auto& url : TRVBruteForceNetworkReachabilityMonitor::checkDomains()) answers.set(url, platform::Value(true));
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(platform::reachability::kNSURLSessionAnswersKey, platform::Value(answers),
                                 platform::reachability::kSCReachabilitySettingsDomain)
                    .ok());
  }

  void setInternal(bool internal) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("InternalInstall", platform::Value(internal), "com.orvek.VazudaSupport").ok());
  }

  void launch() {
    TRVPreferencesAppController::registerClass();
    driver_->launch(kTRVPreferencesAppControllerClass, kTRVPreferencesAppControllerClass);
    app_ = TRVPreferencesAppController::shared();
    ASSERT_TRUE(app_);
  }

  // Launched with one active watch recorded, on the settings root.
  void launchWithActiveWatch(const platform::Uuid& watch, const std::string& name) {
    launch();
    if (HasFatalFailure()) return;
    record(watch, name, true);
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
  }

  // Launched, with the setup flow taking a pairing code from the camera, so the pairing
  // has started.
  void launchAndStartPairing() {
    launch();
    if (HasFatalFailure()) return;
    app_->tappedStart();
    driver_->finishTransitions();
    auto page = app_->setupController()->pairingPage();
    ASSERT_TRUE(page);
    page->receivedData(MGBVazudaMagicCodeJoin({"1", "2", "", "00", "3", "44", "4.2"}));
    driver_->runUntilIdle();
    ASSERT_TRUE(app_->setupController()->hasStartedPairing());
  }

  // Applies a diff in the daemon and waits until the app has taken the change in.
  void apply(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) {
    const auto before = ZRAppRegistry::sharedInstance()->generation();
    auto answer = tools_->callPrivate(reg::method::kApplyDiff, {reg::encodeDiff(diff)});
    ASSERT_TRUE(answer.ok()) << answer.error().description();
    ASSERT_TRUE(driver_->clock().runUntil([&] { return ZRAppRegistry::sharedInstance()->generation() > before; }, 20))
        << "the app never heard of the change";
    driver_->runUntilIdle();
  }

  void record(const platform::Uuid& id, const std::string& name, bool active, double pairedAt = 1'700'000'000) {
    reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::fromUnixTime(pairedAt));
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(platform::Value(id));
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(platform::Value(name));
    // Its initial sync is recorded as done, so that the registry does not hold it active for
    // a sync that no test runs (which would refuse a switch away from it).
    auto store = platform::files::deviceRoot() / "pairings" / id.string();
    if (auto domain = platform::SyncedDomainAccessor::make("com.orvek.pairedsync", id.string(), store)) {
      (void)domain->setValue("hasCompletedInitialSync", platform::Value(true));
      (void)domain->synchronize();
    }
    properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = reg::ZRDevicePropertyDiffType::set(platform::Value(store.string()));
    for (auto& [key, value] : reg::ZRMutableDevice::diffsToActivate(active, platform::Date::fromUnixTime(pairedAt))) {
      properties[key] = value;
    }
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{id, reg::ZRDeviceDiffType::set(std::move(properties))}}));
  }

  void rename(const platform::Uuid& id, const std::string& name) {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(platform::Value(name));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }

  void remove(const platform::Uuid& id) {
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{id, reg::ZRDeviceDiffType::remove()}}));
  }

  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> tools_;
  std::shared_ptr<TRVPreferencesAppController> app_;
};

}  // namespace vazuda::testing
