#include "apps/Vazuda/settings-host/TRVBackgroundAppRefreshController.h"

#include <algorithm>

#include "apps/Vazuda/settings-host/TRVLinkCell.h"
#include "apps/Vazuda/settings-host/TRVWristRaiseController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ac = platform::appcatalog;
using platform::Value;

namespace {

constexpr const char* kRefreshTable = "BackgroundAppRefresh";

// The name a row shows: the display name, else the bundle name.
std::string rowTitle(const ac::ZARApplication& app, bool* missingDisplayName = nullptr) {
  const std::string* display = app.infoPlist["CFBundleDisplayName"].asString();
  if (missingDisplayName) *missingDisplayName = !display || display->empty();
  if (display && !display->empty()) return *display;
  const std::string* bundleName = app.infoPlist["CFBundleName"].asString();
  return bundleName && !bundleName->empty() ? *bundleName : app.applicationIdentifier();
}

using AppList = platform::Result<std::vector<ac::ZARApplication>>;

AppList appsOf(platform::Result<ac::ZARWorkspaceInfo> info) {
  if (!info.ok()) return info.error();
  return std::move(info->applications);
}

// The workspace the app was handed may answer on a queue of this process, which a thread
// blocked on the answer could be the one to run: it is asked without waiting. The one on
// the bus is asked off the main queue, waited for at most its time-out.
TRVBackgroundAppRefreshController::AnsweredAppListSource workspaceApps(
    std::optional<platform::ipc::Client<ac::ZARWorkspaceServiceInterface>> handed) {
  return [handed = std::move(handed)](std::function<void(AppList)> done) {
    if (!handed) {
      platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)->async([done = std::move(done)] {
        done(appsOf(ac::ZARApplicationWorkspace::create(std::chrono::seconds(10))->getWorkspaceInfo(ac::ZARHiddenApps::Include)));
      });
      return;
    }
    auto workspace = std::make_shared<ac::ZARApplicationWorkspace>(*handed);
    workspace->getWorkspaceInfo(ac::ZARHiddenApps::Include,
                                [workspace, done = std::move(done)](platform::Result<ac::ZARWorkspaceInfo> info) {
                                  done(appsOf(std::move(info)));
                                });
  };
}

std::shared_ptr<platform::ui::UIImage> wristAppIcon(const std::string& appID, std::int32_t variant) {
  return TRVWristAppIcon(appID, variant, 0.1);
}

// A row's icon: the page's cached copy, else the wrist-app icon fetcher's, kept in the
// page's cache. An icon that does not come in time leaves the blank one.
class IconLoader : public ps::PSLazyIconLoader {
 public:
  IconLoader(std::shared_ptr<TRVIconMemoryCache> cache, TRVBackgroundAppRefreshController::IconSource source)
      : cache_(std::move(cache)), source_(std::move(source)) {}
  std::shared_ptr<platform::ui::UIImage> blankIcon() override { return nullptr; }
  std::shared_ptr<platform::ui::UIImage> getLazyIcon(const std::string& appID) override {
    if (appID.empty()) return nullptr;
    if (auto icon = cache_->iconForKey(appID)) return icon;
    const std::int32_t variant = platform::ui::UIScreen::mainScreen().scale() > 2.0 ? 48 : 47;
    auto icon = source_ ? source_(appID, variant) : nullptr;
    if (icon) cache_->setIcon(icon, appID);
    return icon;
  }

 private:
  std::shared_ptr<TRVIconMemoryCache> cache_;
  TRVBackgroundAppRefreshController::IconSource source_;
};

}  // namespace

std::shared_ptr<platform::ui::UIImage> TRVIconMemoryCache::iconForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = icons_.find(key);
  return found == icons_.end() ? nullptr : found->second;
}

void TRVIconMemoryCache::setIcon(std::shared_ptr<platform::ui::UIImage> icon, const std::string& key) {
  if (!icon) return;
  std::lock_guard lock(mutex_);
  if (icons_.insert_or_assign(key, std::move(icon)).second) order_.push_back(key);
  while (icons_.size() > countLimit_ && !order_.empty()) {
    icons_.erase(order_.front());
    order_.pop_front();
  }
}

std::size_t TRVIconMemoryCache::count() const {
  std::lock_guard lock(mutex_);
  return icons_.size();
}

void TRVIconMemoryCache::removeAllIcons() {
  std::lock_guard lock(mutex_);
  icons_.clear();
  order_.clear();
}

void TRVBackgroundAppRefreshRow::registerClass() {
  ps::PSRegisterCellClass<TRVBackgroundAppRefreshRow>(kTRVBackgroundAppRefreshRowClass);
}

void TRVBackgroundAppRefreshRow::refreshCellContentsWithSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  PSSwitchTableCell::refreshCellContentsWithSpecifier(specifier);
  if (specifier) control().setHidden(specifier->property(kTRVGlobalBARStateKey).boolValue(false));
}

TRVBackgroundAppRefreshController::TRVBackgroundAppRefreshController()
    : TRVBackgroundAppRefreshController(
          // Asked by the page itself, on the main queue, once it hangs under a list.
          [this](std::function<void(AppList)> done) { workspaceApps(TRVAppServicesForPane(this).workspace)(std::move(done)); },
          wristAppIcon) {}

TRVBackgroundAppRefreshController::TRVBackgroundAppRefreshController(AppListSource apps, IconSource icons)
    : TRVBackgroundAppRefreshController(
          // A list that is waited for is waited for off the main queue.
          [apps = std::move(apps)](std::function<void(AppList)> done) {
            platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated)->async(
                [apps, done = std::move(done)] { done(apps()); });
          },
          std::move(icons)) {}

TRVBackgroundAppRefreshController::TRVBackgroundAppRefreshController(AnsweredAppListSource apps, IconSource icons)
    : appSource_(std::move(apps)), iconSource_(std::move(icons)) {
  setTitle(TRVLocalizedString("BACKGROUND_APP_REFRESH", kRefreshTable));
  TRVBackgroundAppRefreshRow::registerClass();
  auto& domain = backgroundAppRefreshDomainAccessor();
  (void)domain.synchronize();
  if (auto stored = domain.arrayForKey(kTRVDisabledBackgroundAppUpdateBundleIDsKey)) {
    for (const Value& id : *stored) {
      if (const std::string* text = id.asString()) disabledAppList_.push_back(*text);
    }
  }
  std::weak_ptr<bool> alive = alive_;
  for (const char* name : {kTRVApplicationsChangedNotification, kTRVBackgroundAppRefreshStateChangedNotification}) {
    auto registration = platform::notify::registerDispatch(name, platform::dispatch::Queue::main(), [this, alive](platform::notify::Token) {
      if (alive.lock()) refreshAppList();
    });
    if (registration.ok()) tokens_.push_back(registration.token);
  }
}

TRVBackgroundAppRefreshController::~TRVBackgroundAppRefreshController() {
  for (auto token : tokens_) platform::notify::cancel(token);
}

void TRVBackgroundAppRefreshController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVBackgroundAppRefreshController", [] { return std::make_shared<TRVBackgroundAppRefreshController>(); });
}

ps::ZPSDomainAccessor& TRVBackgroundAppRefreshController::backgroundAppRefreshDomainAccessor() {
  if (!domain_) domain_ = std::make_unique<ps::ZPSDomainAccessor>(kTRVWendrilDomain);
  return *domain_;
}

void TRVBackgroundAppRefreshController::setParentController(std::weak_ptr<platform::ui::UIViewController> parent) {
  TRVDarkListController::setParentController(std::move(parent));
  // A page made by class name finds the app's services only once it hangs under the list
  // that opened it: it asks for its first list then, before it is shown.
  if (!asked_ && parentController()) refreshAppList();
}

void TRVBackgroundAppRefreshController::refreshAppList() {
  asked_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The list changes on the main queue only.
  appSource_([this, alive](AppList apps) {
    platform::dispatch::Queue::main()->async([this, alive, apps = std::move(apps)]() mutable {
      if (!alive.lock()) return;
      if (!apps.ok()) {
        mgb_vazuda_log().error("The watch's app list could not be read: %@", apps.error().localizedDescription());
        return;
      }
      setApplicationList(std::move(*apps));
    });
  });
}

void TRVBackgroundAppRefreshController::setApplicationList(std::vector<ac::ZARApplication> apps) {
  std::stable_sort(apps.begin(), apps.end(),
                   [](const ac::ZARApplication& a, const ac::ZARApplication& b) { return rowTitle(a) < rowTitle(b); });
  applicationList_ = std::move(apps);
  reloadSpecifiers();
}

bool TRVBackgroundAppRefreshController::backgroundAppRefreshState(const ps::PSSpecifier& row) const {
  const std::string id = row.property(ps::PSLazyIconAppID).stringValue("");
  return std::find(disabledAppList_.begin(), disabledAppList_.end(), id) == disabledAppList_.end();
}

void TRVBackgroundAppRefreshController::setBackgroundAppRefreshState(bool on, ps::PSSpecifier& row) {
  const std::string id = row.property(ps::PSLazyIconAppID).stringValue("");
  if (id.empty()) return;
  const std::vector<std::string> before = disabledAppList_;
  // One entry per app, whatever the switch went through: a second "off" adds nothing, and
  // "on" leaves no copy behind that would keep the app forbidden.
  std::erase(disabledAppList_, id);
  if (!on) disabledAppList_.push_back(id);
  platform::Array ids;
  for (const auto& each : disabledAppList_) ids.emplace_back(each);
  auto& domain = backgroundAppRefreshDomainAccessor();
  if (!domain.setSyncedValues({{kTRVDisabledBackgroundAppUpdateBundleIDsKey, Value(std::move(ids))}}).ok()) {
    mgb_vazuda_log().error("Background refresh of %@ could not be stored", id);
    disabledAppList_ = before;
    if (auto shown = specifierForID(row.identifier())) reloadSpecifier(shown);
    return;
  }
}

std::shared_ptr<ps::PSSpecifier> TRVBackgroundAppRefreshController::appRow(const ac::ZARApplication& app, bool globalOff) {
  bool missing = false;
  const std::string title = rowTitle(app, &missing);
  if (missing) {
    mgb_vazuda_log().log("Error! Application %@ is missing a localized display name (kCFBundleDisplayName), falling back to bundle name %@.",
                         app.applicationIdentifier(), title);
  }
  auto row = std::make_shared<ps::PSSpecifier>(title, ps::PSSwitchCell);
  const std::string id = app.applicationIdentifier();
  row->setIdentifier(id);
  row->setProperty(ps::PSCellClassKey, Value(kTRVBackgroundAppRefreshRowClass));
  row->setObject(kTRVApplicationKey, app);
  row->setProperty(kTRVGlobalBARStateKey, Value(globalOff));
  row->setObject(kTRVParentControllerKey, std::weak_ptr<ps::PSSpecifierTarget>(
                                              std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this())));
  row->setProperty(ps::PSLazyIconAppID, Value(id));
  row->setObject(ps::PSLazyIconLoading, std::static_pointer_cast<ps::PSLazyIconLoader>(std::make_shared<IconLoader>(iconCache_, iconSource_)));
  row->setObject(ps::PSLazyIconLoadingCustomQueue, platform::dispatch::Queue::global(platform::dispatch::QoS::Default));
  std::weak_ptr<bool> alive = alive_;
  row->setGetter([this, alive](const ps::PSSpecifier& s) { return alive.lock() ? Value(backgroundAppRefreshState(s)) : Value(); });
  row->setSetter([this, alive](const Value& v, ps::PSSpecifier& s) {
    if (alive.lock()) setBackgroundAppRefreshState(v.boolValue(true), s);
  });
  return row;
}

ps::PSSpecifierArray TRVBackgroundAppRefreshController::loadSpecifiers() {
  auto about = ps::PSSpecifier::emptyGroupSpecifier();
  about->setIdentifier("BACKGROUND_APP_REFRESH_GROUP_ID");
  about->setProperty(ps::PSFooterTextGroupKey, Value(TRVLocalizedString("BACKGROUND_APP_REFRESH_FOOTER", kRefreshTable)));
  auto installed = ps::PSSpecifier::emptyGroupSpecifier();
  installed->setIdentifier(kTRVInstalledAppGroupID);
  ps::PSSpecifierArray rows{about, installed};
  // A page no list opened asks for its first list with its first rows.
  if (!asked_) refreshAppList();
  if (!applicationList_) {
    rows.push_back(std::make_shared<ps::PSSpecifier>("", ps::PSSpinnerCell));
    return rows;
  }
  auto& domain = backgroundAppRefreshDomainAccessor();
  (void)domain.synchronize();
  const bool globalOff = domain.boolForKey(kTRVDisableBackgroundAppUpdatesKey);
  for (const auto& app : *applicationList_) {
    if (app.appState.removedSystemApp || app.isHidden()) continue;
    rows.push_back(appRow(app, globalOff));
  }
  return rows;
}

}  // namespace vazuda
