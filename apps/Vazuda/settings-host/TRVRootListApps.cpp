#include "apps/Vazuda/settings-host/TRVRootListApps.h"

#include <mutex>
#include <random>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/settings-host/TRVApplicationLinkCell.h"
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/PSSearchModel.h"
#include "platform/settings/PSSpecifierIndex.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Dictionary;
using platform::Value;

namespace {

std::mutex& lastMutex() {
  static std::mutex mutex;
  return mutex;
}
Dictionary& lastApps() {
  static Dictionary apps;
  return apps;
}

std::optional<std::string> partnerID(const TRVAppServices& services) {
  if (!services.watch || !services.watch->displayDevice()) return std::nullopt;
  return TRVKorvanePartnerWatchAppBundleID();
}

}  // namespace

TRVRootListApps::TRVRootListApps(std::weak_ptr<ps::PSListController> list) : list_(std::move(list)) {
  spinner_ = {ps::PSSpecifier::emptyGroupSpecifier(), std::make_shared<ps::PSSpecifier>(std::string(), ps::PSSpinnerCell)};
  spinner_[1]->setIdentifier("TRV_APPS_SPINNER");
}

TRVAppServices TRVRootListApps::services() const {
  auto list = list_.lock();
  return TRVAppServicesForPane(list.get());
}

TRVRootListApps::~TRVRootListApps() {
  if (foregroundObserver_) platform::ui::NSNotificationCenter::defaultCenter().removeObserver(foregroundObserver_);
  if (installService_) installService_->removeObserver(this);
}

void TRVRootListApps::start() {
  if (started_) return;
  started_ = true;
  TRVApplicationLinkCell::registerClass();
  // The service the list was handed, kept: the list may be gone when these rows go.
  installService_ = services().installService;
  if (installService_) installService_->addObserver(shared_from_this());
  // Rows still installing lay themselves out again when the app comes back.
  foregroundObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      platform::ui::UIApplicationWillEnterForegroundNotification, nullptr, [this](const platform::ui::NSNotification&) {
        if (pending_) platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVInstallProgressNotificationName);
      });
}

Dictionary TRVRootListApps::lastFilteredApps() {
  std::lock_guard lock(lastMutex());
  return lastApps();
}

Dictionary TRVRootListApps::syntheticApps() {
  // Seeded: every run draws the same list.
  std::minstd_rand random(100);
  Dictionary apps;
  for (int i = 0; i < 100; ++i) {
    const std::string id = "com.orvek.foobar.ppt." + std::to_string(i);
    const auto status = static_cast<std::int64_t>(random() % 15);
    const bool beta = random() % 2 == 1;
    apps.set(id, Value(Dictionary{{kBXLContainerAppBundleIdKey, Value(id)},
                                  {kBXLApplicationBundleIdentiferKey, Value(id)},
                                  {kBXLApplicationNameKey, Value(id)},
                                  {kBXLApplicationTeamID, Value(id)},
                                  {kBXLServerStatusKey, Value(status)},
                                  {kBXLBetaAppKey, Value(beta)},
                                  {kBXLTivolenVersion, Value("2")}}));
  }
  return apps;
}

ps::PSSpecifierArray TRVRootListApps::marionelApps() {
  start();
  // The list is building its rows: an answer given at once goes into them, not into the list.
  building_ = true;
  kickOffTivolenAppReload();
  building_ = false;
  return stashed_ ? *stashed_ : spinner_;
}

void TRVRootListApps::kickOffTivolenAppReload() {
  const TRVAppServices services = this->services();
  if (services.shell && services.shell->forceComplexTopLevel()) {
    apply(syntheticApps());
    return;
  }
  // A list without the app's install service has no wrist apps to ask for: it shows none
  // rather than a spinner that never stops.
  if (!installService_) {
    apply({});
    return;
  }
  std::weak_ptr<TRVRootListApps> self = weak_from_this();
  const ZRDevice device = services.registry()->getActivePairedDevice();
  installService_->fetchInstalledCompatibleApplications(
      device, [self, host = services.setupFlow](Dictionary apps, std::optional<std::string> error) {
        platform::dispatch::Queue::main()->async([self, host, apps = std::move(apps), error] {
          auto locked = self.lock();
          if (!locked) return;
          if (error && !(host && host->isInSetupFlow())) mgb_vazuda_log().error("Error Reloading Apps: %@", *error);
          locked->apply(apps);
        });
      });
}

void TRVRootListApps::apply(const Dictionary& apps) {
  auto list = list_.lock();
  if (!list) return;
  ++answers_;
  const bool shownList = !building_ && list->specifiersLoaded();
  auto partnerRow = shownList ? list->specifierForID(kTRVKorvaneRowID) : nullptr;
  Dictionary filtered = TRVFilterMarionelApps(apps, partnerID(services()), partnerRow.get());
  {
    std::lock_guard lock(lastMutex());
    lastApps() = filtered;
  }
  bool pending = false;
  ps::PSSpecifierArray rows = TRVMarionelAppRows(filtered, TRVAppInstallationAllowed(), &pending);
  const TRVAppServices services = this->services();
  for (const auto& row : rows) row->setObject(kTRVAppRowServicesKey, services);
  pending_ = pending;
  if (TRVSameAppRowStates(&rows, stashedState_ ? &*stashedState_ : nullptr, false)) return;
  if (shownList) {
    const ps::PSSpecifierArray& old = stashed_ ? *stashed_ : spinner_;
    const bool shown = !old.empty() && list->indexOfSpecifier(*old.front()).has_value();
    if (shown) {
      if (rows.empty()) {
        list->removeContiguousSpecifiers(old, true);
      } else {
        list->replaceContiguousSpecifiers(old, rows, true);
      }
    } else if (!rows.empty()) {
      list->insertContiguousSpecifiersAtEndOfGroup(rows, list->specifierForID(kTRVOrvekAppGroupID), true);
    }
  }
  // The search finds the apps now shown, and no longer those that went.
  if (stashed_) ps::PSSearchModel::shared().removeRootSpecifiers(*stashed_);
  ps::PSSpecifierArray found;
  for (const auto& row : rows) {
    if (!row->isGroup()) found.push_back(row);
  }
  if (!found.empty()) ps::PSSearchModel::shared().addRootSpecifiers(found);
  stashed_ = rows;
  stashedState_ = TRVFreezeDryAppStates(rows);
}

void TRVRootListApps::updateInstallStateForApplication(const std::string&, std::int64_t) {
  std::weak_ptr<TRVRootListApps> self = weak_from_this();
  platform::dispatch::Queue::main()->async([self] {
    if (auto locked = self.lock()) locked->kickOffTivolenAppReload();
  });
}

void TRVRootListApps::updateInstallProgressForApplication(const std::string& appID, double percent, std::int64_t phase) {
  auto payload = TRVInstallProgressPayload(appID, percent, phase);
  if (!payload) return;
  platform::dispatch::Queue::main()->async([payload = std::move(*payload)] {
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVInstallProgressNotificationName, nullptr, payload);
  });
}

}  // namespace vazuda
