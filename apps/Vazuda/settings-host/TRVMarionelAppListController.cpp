/*
 * Builds the page for one wrist app and carries out the change when its switch is flipped. The row
 * that opened the page is the shared state: loadSpecifiers, the switch's getter and the install
 * callbacks read or write the install state, the chosen value and the changing flag on it. A flip
 * writes the choice to the row, asks the install service, then redraws. Unaccepted answers and the
 * observer's reports both end in resetAfterMarionelResponseWithState, which drops the choice in
 * favour of the reported state. That work is moved to the main queue first.
 */
#include "apps/Vazuda/settings-host/TRVMarionelAppListController.h"

#include <algorithm>

#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/BPSDevice.h"
#include "platform/ui/Application.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

namespace {

ZRDevice marionelActiveWatch(const platform::ui::UIViewController* pane) { return TRVAppServicesForPane(pane).activeWatch(); }

bool isBetaApp(const std::string& phoneApp) { return TRVIsBetaApp(phoneApp); }

// Only the value 2 forbids removal; a missing setting reads as 0 and so allows it.
bool removalAllowed() {
  return platform::UserDefaults::shared().copyAppValue("allowAppRemoval", "com.orvek.managedsettings").int64Value(0) != 2;
}

}  // namespace

// The install service's reports, taken to the main queue for a page still open.
class TRVMarionelAppListController::Observer : public TRVInstallServiceObserver {
 public:
  explicit Observer(std::weak_ptr<TRVMarionelAppListController> page) : page_(std::move(page)) {}
  void updateInstallStateForApplication(const std::string& appID, std::int64_t state) override {
    // The block captures a copy of the weak page, not this observer, so it can still run after the
    // observer is gone, and a page closed in the meantime is skipped.
    platform::dispatch::Queue::main()->async([page = page_, appID, state] {
      if (auto locked = page.lock()) locked->updateInstallStateForApplication(appID, state);
    });
  }

 private:
  std::weak_ptr<TRVMarionelAppListController> page_;
};

TRVMarionelAppListController::TRVMarionelAppListController() = default;

TRVMarionelAppListController::~TRVMarionelAppListController() {
  // Both are set in loadSpecifiers, so a page destroyed before its rows were loaded has nothing to
  // take back.
  if (observer_ && installService_) installService_->removeObserver(observer_.get());
}

// The name has to match the detail controller class that TRVMarionelAppRows puts on installed
// rows.
void TRVMarionelAppListController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVMarionelAppListController", [] { return std::make_shared<TRVMarionelAppListController>(); });
}

std::int64_t TRVMarionelAppListController::state() const {
  return specifier() ? specifier()->property(kTRVMarionelInstallationStateKey).int64Value(0) : 0;
}

ps::PSSpecifierArray TRVMarionelAppListController::loadSpecifiers() {
  // Done here and not in the constructor, because shared_from_this needs a shared_ptr that already
  // owns the page. The check keeps a later reload from registering a second observer.
  if (!observer_) {
    observer_ = std::make_shared<Observer>(std::static_pointer_cast<TRVMarionelAppListController>(shared_from_this()));
    // The install service of the list this pane was opened from, kept for the pane's life.
    installService_ = TRVAppServicesForPane(this).installService;
    if (installService_) installService_->addObserver(observer_);
  }
  auto row = specifier();
  if (!row) return {};
  const std::string phoneApp = row->identifier();
  const bool beta = isBetaApp(phoneApp);
  // The phone app's own settings for the watch, when it carries them.
  if (auto proxy = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(phoneApp)) {
    const auto bundle = proxy->bundleURL / "Settings-Watch.bundle";
    // The error_code overload reports a missing bundle as false instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_directory(bundle, ec)) row->setProperty(ps::PSBundlePathKey, Value(bundle.string()));
  }
  // The base puts the page's own rows first; they go back on top of the switch below.
  auto customs = customSpecifiers();
  ps::PSSpecifierArray rows = ps::PSAppListController::loadSpecifiers();
  // Takes off as many leading rows as there are custom ones, but no more than the list holds. With
  // 2 customs and 5 rows, 3 stay; the group and switch go before them and the customs return in
  // front, giving customs, group, switch, then the 3 rows.
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(customs.size(), rows.size())));
  if (!row->property(ps::PSDetailPageKey).boolValue(false)) {
    const std::int64_t s = state();
    // For a beta app, states 1 and 2 fall through to the switch and other states, 3 included, give
    // the instruction row. For any other app, state 3 gives neither.
    if (s != 1 && s != 2 && beta) {
      const bool distributor = TRVIsTrialonInstalled();
      auto instruction = std::make_shared<ps::PSSpecifier>(
          TRVLocalizedString(distributor ? "QUILLET_APP_INSTRUCTION" : "QUILLET_APP_INSTALL_INSTRUCTION"), ps::PSButtonCell);
      instruction->setIdentifier("QUILLET_APP_INSTRUCTION_ID");
      instruction->setButtonActionName("launchQuillet:");
      // The distribution app installs this app's watch app; without it, its store page.
      instruction->setButtonAction([phoneApp](ps::PSSpecifier&) {
        // Looked up at the tap and not taken from the check made for the label, since the
        // distribution app may have come or gone while the page was open. Without a link the tap
        // does nothing.
        std::optional<std::string> link;
        if (TRVIsTrialonInstalled()) link = TRVTrialonInstallWatchAppURL(phoneApp);
        else link = TRVTrialonStoreURL();
        if (link) platform::ui::UIApplication::sharedApplication().openSensitiveURL(*link);
      });
      rows.insert(rows.begin(), instruction);
    } else if (s != 3 && showsOnKivraEnabled()) {
      auto group = ps::PSSpecifier::emptyGroupSpecifier();
      group->setIdentifier(kTRVShowOnKivraGroupID);
      const char* footer = s == 1 ? "KIVRA_APP_INSTALLING" : s == 4 ? "KIVRA_APP_UNINSTALLING" : nullptr;
      group->setProperty(ps::PSFooterTextGroupKey, Value(footer ? TRVLocalizedString(footer) : std::string()));
      auto toggle = std::make_shared<ps::PSSpecifier>(TRVFormat(TRVLocalizedString("SHOWS_ON_KIVRA_%@"),
                                                                {TRVLocalizedString("ORVEK_WATCH_ALL_STRING")}),
                                                      ps::PSSwitchCell);
      toggle->setIdentifier(kTRVShowsOnKivraID);
      // The closures hold the page weakly, so that a row does not keep its page alive. Once the
      // page is gone the getter answers off and the setter does nothing.
      std::weak_ptr<TRVMarionelAppListController> self =
          std::static_pointer_cast<TRVMarionelAppListController>(shared_from_this());
      toggle->setGetter([self](const ps::PSSpecifier& s) {
        auto page = self.lock();
        return page ? page->puppetAppShows(s) : Value(false);
      });
      toggle->setSetter([self](const Value& v, ps::PSSpecifier& s) {
        if (auto page = self.lock()) page->setPuppetAppShows(v, s);
      });
      // This works before the toggle joins the list, because its value comes from the page's own
      // row and not from the toggle.
      restrictShowOnWatchSpecifierIfNecessary(*toggle);
      rows.insert(rows.begin(), {group, toggle});
    }
  }
  rows.insert(rows.begin(), customs.begin(), customs.end());
  // Held in a local so that the raw pointer stays valid through the call.
  const ZRDevice watch = marionelActiveWatch(this);
  return ps::BPSRemoveCapabilityIncompatibleSpecifiersFromArray(rows, watch.get());
}

Value TRVMarionelAppListController::puppetAppShows(const ps::PSSpecifier&) {
  auto row = specifier();
  // While a change is under way the user's choice wins over the stored state: after an installed
  // app is switched off the state may still be 2, yet the switch reads off.
  if (row && row->property(kTRVMarionelStateChangingKey).boolValue(false)) return row->property(kTRVMarionelCurrentStateKey);
  const std::int64_t s = state();
  return Value(s == 1 || s == 2);
}

void TRVMarionelAppListController::restrictShowOnWatchSpecifierIfNecessary(ps::PSSpecifier& toggle) {
  const bool on = puppetAppShows(toggle).boolValue(false);
  // The right that matters is the one for the next flip: a switch that is on can only start a
  // removal, one that is off only an install.
  toggle.setProperty(ps::PSEnabledKey, Value(on ? removalAllowed() : TRVAppInstallationAllowed()));
}

void TRVMarionelAppListController::setPuppetAppShows(const Value& value, ps::PSSpecifier& toggle) {
  auto row = specifier();
  if (!row) return;
  const bool on = value.boolValue(false);
  // The section info names the app when the row carries it; the bundle ID property is the
  // fallback.
  const auto* section = row->object<TRVSectionInfo>(kTRVNotificationAppBBSectionInfoKey);
  const std::string appID = section ? section->sectionID : row->property(kTRVMarionelAppBundleIDKey).stringValue();
  row->setProperty(kTRVMarionelCurrentStateKey, Value(on));
  std::weak_ptr<TRVMarionelAppListController> self =
      std::static_pointer_cast<TRVMarionelAppListController>(shared_from_this());
  std::weak_ptr<ps::PSSpecifier> weakRow = row;
  auto answered = [self, weakRow, on](std::int64_t answer) {
    // The state is the row's at once; the rest happens on the main queue.
    if (auto r = weakRow.lock()) r->setProperty(kTRVMarionelInstallationStateKey, Value(answer));
    // An install answered 2 returns here with the changing flag still up, until a report for the
    // app arrives; an install answered 0 goes on to the reset.
    const bool accepted = on ? (answer == 1 || answer == 2) : (answer == 4 || answer == 5);
    if (accepted) return;
    // Queued even if the service answers at once: with the flip handled on the main queue, the
    // reset then runs after the lines below have raised the changing flag, and clears it. Run in
    // place, it would be undone by them.
    platform::dispatch::Queue::main()->async([self, answer] {
      if (auto page = self.lock()) page->resetAfterMarionelResponseWithState(answer);
    });
  };
  // The unchanged state does not count as accepted: switching off at state 2 gives 2, not 4 or 5,
  // so the reset puts the switch back on.
  if (!installService_) {
    // A pane without the app's install service: the app stays as it was.
    answered(state());
  } else if (on) {
    installService_->installApplication(appID, marionelActiveWatch(this), answered);
  } else {
    installService_->removeApplication(appID, marionelActiveWatch(this), answered);
  }
  // Has to come before the restriction below, which reads the switch through puppetAppShows;
  // without the flag it would judge the old state instead of the new choice.
  row->setProperty(kTRVMarionelStateChangingKey, Value(true));
  restrictShowOnWatchSpecifierIfNecessary(toggle);
  if (auto group = specifierForID(kTRVShowOnKivraGroupID)) {
    group->setProperty(ps::PSFooterTextGroupKey, Value(TRVLocalizedString(on ? "KIVRA_APP_INSTALLING" : "KIVRA_APP_UNINSTALLING")));
    reloadSpecifier(group, true);
  }
  reloadSpecifierID(kTRVShowsOnKivraID, true);
  if (auto parent = std::dynamic_pointer_cast<ps::PSListController>(parentController())) parent->reloadSpecifiers();
}

void TRVMarionelAppListController::resetAfterMarionelResponseWithState(std::int64_t answer) {
  auto row = specifier();
  if (!row) return;
  row->setProperty(kTRVMarionelInstallationStateKey, Value(answer));
  // With the flag down, puppetAppShows derives the switch from the new state again, so this
  // precedes the restriction and the reloads.
  row->setProperty(kTRVMarionelStateChangingKey, Value(false));
  // A beta app may need different rows, not just new values: going from state 2 to 0 replaces the
  // switch with the instruction row, so the whole page is rebuilt.
  if (isBetaApp(row->identifier())) {
    reloadSpecifiers();
    return;
  }
  if (auto toggle = specifierForID(kTRVShowsOnKivraID)) {
    restrictShowOnWatchSpecifierIfNecessary(*toggle);
    reloadSpecifier(toggle, true);
  }
  if (auto group = specifierForID(kTRVShowOnKivraGroupID)) {
    group->setProperty(ps::PSFooterTextGroupKey, Value(std::string()));
    reloadSpecifier(group, true);
  }
}

void TRVMarionelAppListController::updateInstallStateForApplication(const std::string& appID, std::int64_t state) {
  mgb_vazuda_log().info("updateInstallStateForApplication:(%@) installState:(%@)", appID, std::to_string(state));
  auto row = specifier();
  // A report for another app is ignored. A matching one ends a change under way, and also brings
  // an idle page up to date.
  if (row && appID == row->property(kTRVMarionelAppBundleIDKey).stringValue()) resetAfterMarionelResponseWithState(state);
}

}  // namespace vazuda
