// The dock pane: which wrist apps are favourites in the wrist device's dock and in which
// order, up to the maximum the wrist device sets, and (release 4.0 and later) whether the
// dock is ordered by favourites or by most recent use. Everything lives in the home-screen
// application's synced domain "com.orvek.Wendril"; every change writes its whole key and
// asks the synced-preferences service to send exactly that key.
//
// Apps come from two providers: built-in apps from the app registry's workspace, other
// makers' apps from the install service. A provider that fails keeps the favourites it
// would have listed (their rows show the identifier until it answers again), so that one
// failed answer never takes other makers' apps out of the dock at the next save.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/ipc/Client.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSListFamily.h"
#include "platform/ui/Notifications.h"

namespace quaydel {

inline constexpr const char* kCDSDockDomain = "com.orvek.Wendril";
inline constexpr const char* kCDSFavoriteApplicationsKey = "FavoriteApplications";
inline constexpr const char* kCDSMaximumFavoriteApplicationsKey = "MaximumFavoriteApplications";
inline constexpr const char* kCDSMRUBasedDockLayoutKey = "MRUBasedDockLayout";
inline constexpr const char* kCDSDockSettingsChangedNotification = "WNLDockSettingsChangedNotification";
inline constexpr const char* kCDSDockAddCounter = "com.orvek.Wendril.DockAdd.Vazuda";
inline constexpr const char* kCDSDockRemoveCounter = "com.orvek.Wendril.DockRemove.Vazuda";
inline constexpr const char* kCDSDockReorderedCounter = "com.orvek.Wendril.DockReordered.Vazuda";
inline constexpr const char* kCDSActiveGroupID = "ActiveGroup";
inline constexpr const char* kCDSInactiveGroupID = "InactiveGroup";
inline constexpr const char* kCDSOrderingGroupID = "OrderingOptionGroup";
inline constexpr const char* kCDSOrderingFavoritesID = "DOCK_ORDERING_FAVORITES";
inline constexpr const char* kCDSOrderingMRUID = "DOCK_ORDERING_MRU";
inline constexpr std::int64_t kCDSMRUMinimumVersion = 0x40000;

struct CDSApp {
  std::string bundleID;
  std::string name;
  // By name, case-insensitively, then by identifier, case-insensitively.
  bool operator<(const CDSApp& other) const;
};
using CDSAppMap = std::map<std::string, CDSApp>;

// One source of listed apps; the answer (none: the source failed) arrives on the main queue.
class CDSAppDataProvider {
 public:
  virtual ~CDSAppDataProvider() = default;
  virtual void loadApps(std::function<void(std::optional<CDSAppMap>)> completion) = 0;
  // Whose records win when both list an app.
  virtual bool isOtherMakers() const = 0;
};

// The fixed table of built-in wrist apps that may be listed: identifier -> name key.
const std::map<std::string, std::string>& CDSBuiltInAppNameKeys();
// The built-in provider's listing of a workspace's apps (identifier, display name, hidden,
// tags) by the table and the "showInDockSettings" tag.
struct CDSWorkspaceApp {
  std::string identifier;
  std::string displayName;
  bool hidden = false;
  std::vector<std::string> tags;
};
CDSAppMap CDSBuiltInApps(const std::vector<CDSWorkspaceApp>& apps, const std::function<std::string(const std::string&)>& name);

// The workspace client the host hands its panes, asked as the apps are loaded; none: the
// workspace on the bus.
using CDSWorkspaceSource =
    std::function<std::optional<platform::ipc::Client<platform::appcatalog::ZARWorkspaceServiceInterface>>()>;
std::unique_ptr<CDSAppDataProvider> CDSMakeBuiltInProvider(CDSWorkspaceSource handed = {});
std::unique_ptr<CDSAppDataProvider> CDSMakeOtherMakersProvider();
// Gives an app row its lazy icon (the shared icon cache, the paired device's icon service).
void CDSAttachIconLoader(platform::settings::PSSpecifier& row);

class CDSDockSettingsViewController : public platform::settings::PSEditableListController {
 public:
  // Without providers: the two real ones (built-in first).
  explicit CDSDockSettingsViewController(std::vector<std::unique_ptr<CDSAppDataProvider>> providers = {});
  ~CDSDockSettingsViewController() override;
  std::string className() const override { return "CDSDockSettingsViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Loads the settings and the apps again; `done` after the rows are rebuilt.
  void loadData(std::function<void()> done = {});

  bool useMRUOrdering() const { return useMRUOrdering_; }
  bool canDisplayMRUOption() const;
  std::int64_t maximumActiveBundleIDs() const { return maximum_; }
  const std::vector<std::string>& activeBundleIDs() const { return active_; }
  const std::vector<std::string>& inactiveBundleIDs() const { return inactive_; }

  // An app row's setter and getter.
  void setActiveState(bool active, const std::shared_ptr<platform::settings::PSSpecifier>& row);
  bool activeState(const platform::settings::PSSpecifier& row) const;

  // Editing.
  platform::ui::UITableViewCellEditingStyle editingStyleForSpecifier(const platform::settings::PSSpecifier& row) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  void tableViewCommitEditingStyle(platform::ui::UITableView& table, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath path) override;
  std::optional<std::string> deleteConfirmationTitleForSpecifier(const platform::settings::PSSpecifier&) override;
  bool canMoveSpecifier(const platform::settings::PSSpecifier&) override { return true; }
  platform::ui::NSIndexPath targetIndexPathForMove(platform::ui::NSIndexPath from, platform::ui::NSIndexPath proposed) override;
  void tableViewMoveRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath from,
                                   platform::ui::NSIndexPath to) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::string text(const std::string& key) const;
  bool hasSettings() const { return maximum_ > 0; }
  bool isFull() const { return static_cast<std::int64_t>(active_.size()) >= maximum_; }
  bool isActive(const std::string& id) const;
  std::optional<long> sectionOfGroup(const std::string& id);
  void changeActiveState(bool active, const std::string& id);
  std::size_t sortedInactiveIndex(const std::string& id) const;
  void saveSettings();
  void selectOrdering(bool mru);
  void showLimitReached(std::shared_ptr<platform::settings::PSSpecifier> row);
  void merge(const std::vector<std::optional<CDSAppMap>>& answers, const std::vector<std::string>& stored);
  const CDSApp& appFor(const std::string& id) const;

  std::vector<std::unique_ptr<CDSAppDataProvider>> providers_;
  bool useMRUOrdering_ = false;
  mutable std::optional<bool> canDisplayMRUOption_;
  std::int64_t maximum_ = 0;
  CDSAppMap apps_;
  std::vector<std::string> active_, inactive_;
  std::uint64_t load_ = 0;
  platform::ui::NSNotificationCenter::Token changed_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quaydel
