// My Watch > General > Background App Refresh: the watch's visible apps, alphabetically,
// each with a switch that allows or forbids it to refresh in the background. The choice is
// the array "DisabledBackgroundAppUpdateBundleIDs" of the watch home screen's synced domain
// "com.orvek.Wendril", written whole and sent to the watch as that one key on every
// change. When the watch has background refresh off for all apps
// ("DisableBackgroundAppUpdates"), the apps are still listed but without their switches.
//
// The list comes from the app registry's workspace, off the main queue, and is taken on
// the main queue; until the first answer the page shows a spinner row. A workspace that
// does not answer leaves the spinner: the page never shows an empty list for a list it
// could not read.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/appcatalog/ZARApplication.h"
#include "platform/base/Result.h"
#include "platform/notify/Notify.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSTableCell.h"

namespace vazuda {

inline constexpr const char* kTRVBackgroundAppRefreshSpecifierID = "BACKGROUND_APP_UPDATING_CELL_ID";
inline constexpr const char* kTRVDisabledBackgroundAppUpdateBundleIDsKey = "DisabledBackgroundAppUpdateBundleIDs";
inline constexpr const char* kTRVDisableBackgroundAppUpdatesKey = "DisableBackgroundAppUpdates";
inline constexpr const char* kTRVInstalledAppGroupID = "INSTALLED_APP_GROUP_ID";
inline constexpr const char* kTRVBackgroundAppRefreshRowClass = "TRVBackgroundAppRefreshRow";
// Row properties of an app row.
inline constexpr const char* kTRVApplicationKey = "ZARApplicationKey";
inline constexpr const char* kTRVGlobalBARStateKey = "GlobalBARStateKey";
inline constexpr const char* kTRVParentControllerKey = "ParentController";
inline constexpr const char* kTRVApplicationsChangedNotification = "ZARApplicationsChangedNotification";
inline constexpr const char* kTRVBackgroundAppRefreshStateChangedNotification = "BackgroundAppRefreshStateChangedNotification";

// App icons by application identifier, safe to use from any thread; the oldest goes
// first past the limit. Never emptied when the app goes to the background.
class TRVIconMemoryCache {
 public:
  explicit TRVIconMemoryCache(std::size_t countLimit) : countLimit_(countLimit) {}
  std::shared_ptr<platform::ui::UIImage> iconForKey(const std::string& key) const;
  void setIcon(std::shared_ptr<platform::ui::UIImage> icon, const std::string& key);
  std::size_t count() const;
  void removeAllIcons();

 private:
  std::size_t countLimit_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::ui::UIImage>> icons_;
  std::deque<std::string> order_;
};

// An app row: its switch hidden while background refresh is off for all apps.
class TRVBackgroundAppRefreshRow : public platform::settings::PSSwitchTableCell {
 public:
  using PSSwitchTableCell::PSSwitchTableCell;
  std::string className() const override { return kTRVBackgroundAppRefreshRowClass; }
  static void registerClass();
  void refreshCellContentsWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
};

class TRVBackgroundAppRefreshController : public TRVDarkListController {
 public:
  // The watch's apps as the workspace lists them, hidden apps included; called off the
  // main queue.
  using AppListSource = std::function<platform::Result<std::vector<platform::appcatalog::ZARApplication>>()>;
  // The icon of a wrist app by identifier and icon variant; called off the main queue,
  // bounded by its own time-out.
  using IconSource = std::function<std::shared_ptr<platform::ui::UIImage>(const std::string& appID, std::int32_t variant)>;

  // The same list answered through `done`, once, on any queue; asked on the main queue.
  using AnsweredAppListSource = std::function<void(
      std::function<void(platform::Result<std::vector<platform::appcatalog::ZARApplication>>)> done)>;

  // The workspace client of the app's services, found up the page's parents once the list
  // that opens it hangs it under itself; the workspace on the bus where they hold none.
  TRVBackgroundAppRefreshController();
  TRVBackgroundAppRefreshController(AppListSource apps, IconSource icons);
  TRVBackgroundAppRefreshController(AnsweredAppListSource apps, IconSource icons);
  ~TRVBackgroundAppRefreshController() override;
  std::string className() const override { return "TRVBackgroundAppRefreshController"; }
  static void registerClass();

  void setParentController(std::weak_ptr<platform::ui::UIViewController> parent) override;
  void refreshAppList();
  bool backgroundAppRefreshState(const platform::settings::PSSpecifier& row) const;
  void setBackgroundAppRefreshState(bool on, platform::settings::PSSpecifier& row);

  const std::vector<std::string>& disabledAppList() const { return disabledAppList_; }
  // Nothing until the first answer.
  const std::optional<std::vector<platform::appcatalog::ZARApplication>>& applicationList() const { return applicationList_; }
  // Takes a workspace answer (main queue): sorted, stored, rows rebuilt.
  void setApplicationList(std::vector<platform::appcatalog::ZARApplication> apps);
  TRVIconMemoryCache& iconCache() { return *iconCache_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void start();
  platform::settings::ZPSDomainAccessor& backgroundAppRefreshDomainAccessor();
  std::shared_ptr<platform::settings::PSSpecifier> appRow(const platform::appcatalog::ZARApplication& app, bool globalOff);

  AnsweredAppListSource appSource_;
  IconSource iconSource_;
  std::optional<std::vector<platform::appcatalog::ZARApplication>> applicationList_;
  std::vector<std::string> disabledAppList_;
  std::unique_ptr<platform::settings::ZPSDomainAccessor> domain_;
  std::shared_ptr<TRVIconMemoryCache> iconCache_ = std::make_shared<TRVIconMemoryCache>(50);
  std::vector<platform::notify::Token> tokens_;
  // Whether the list was asked for yet.
  bool asked_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vazuda
