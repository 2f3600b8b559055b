// The dock pane's two sources of apps, and the lazy icon of its rows.
#include <algorithm>
#include <cctype>
#include <mutex>

#include "bundles/settings-panes/dock/CDSDockSettingsViewController.h"
#include "bundles/settings-panes/dock/CDSIconCache.h"
#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/appcatalog/ZRGIconService.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/log/Log.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Application.h"

namespace quaydel {

namespace {

using platform::dispatch::Queue;
using platform::dispatch::QoS;

// An app the workspace marks hidden is still offered for the dock when its tags hold this exact
// string. CDSBuiltInApps makes that test.
constexpr const char* kShowInDockTag = "showInDockSettings";

auto& providerLog() { return platform::log::Logger::get("com.orvek.Quaydel", "providers"); }

// The text after the last dot, as a last-resort name: "com.orvek.VeskMail" gives "VeskMail". An
// identifier without a dot comes back whole, and one that ends in a dot gives an empty string.
std::string lastComponent(const std::string& id) {
  auto dot = id.find_last_of('.');
  return dot == std::string::npos ? id : id.substr(dot + 1);
}

// A lookup that finds nothing hands the key back, so text equal to the key counts as missing. The
// second table is tried then, and an empty result tells CDSBuiltInApps to fall back on the app's
// own display name.
std::string builtInName(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier("com.orvek.Quaydel");
  if (!bundle) return {};
  std::string text = bundle->localizedString(key, "", "Quaydel");
  if (text == key) text = bundle->localizedString(key, "", "Quaydel-VeskRadio");
  return text == key ? std::string() : text;
}

// Lists the watch's own apps from the workspace. It asks a workspace handed over by the host if
// there is one at the time of the load, else the one on the bus. Both ways end in the same answer
// step.
class BuiltInProvider : public CDSAppDataProvider {
 public:
  explicit BuiltInProvider(CDSWorkspaceSource handed) : handed_(std::move(handed)) {}
  bool isOtherMakers() const override { return false; }
  void loadApps(std::function<void(std::optional<CDSAppMap>)> completion) override {
    namespace ac = platform::appcatalog;
    // Runs on whichever queue the workspace answers on, and hops to the main queue before calling
    // the completion. A failure gives nullopt and not an empty map, because merge treats "no
    // answer" and "no apps" differently.
    auto answer = [completion](platform::Result<ac::ZARWorkspaceInfo> info) {
      std::optional<CDSAppMap> apps;
      if (info.ok()) {
        std::vector<CDSWorkspaceApp> listed;
        for (const auto& app : info->applications) {
          listed.push_back({app.applicationIdentifier(), app.localizedDisplayName(), app.isHidden(), app.appTags});
        }
        apps = CDSBuiltInApps(listed, builtInName);
      } else {
        providerLog().error("The workspace gave no app list: %{public}@", info.error().localizedDescription());
      }
      Queue::main()->async([completion, apps] { completion(apps); });
    };
    // The host's own workspace may answer on a queue of this process: asked without a
    // thread waiting on it.
    if (auto handed = handed_ ? handed_() : std::nullopt) {
      // The callback captures this pointer as well, which keeps the workspace alive until its
      // asynchronous answer arrives. Without the capture it would be destroyed when loadApps
      // returns.
      auto workspace = std::make_shared<ac::ZARApplicationWorkspace>(*handed);
      // Hidden apps are asked for too, since the tag that lets one through can be checked only
      // once it is in the list.
      workspace->getWorkspaceInfo(ac::ZARHiddenApps::Include,
                                  [workspace, answer](platform::Result<ac::ZARWorkspaceInfo> info) { answer(std::move(info)); });
      return;
    }
    // The workspace on the bus waits for its answer: off the main queue, answered on it.
    Queue::global(QoS::UserInitiated)->async([answer] {
      answer(ac::ZARApplicationWorkspace::create(std::chrono::seconds(10))->getWorkspaceInfo(ac::ZARHiddenApps::Include));
    });
  }

 private:
  CDSWorkspaceSource handed_;
};

// Lists the apps of other makers from the install service. The call waits up to ten seconds for
// its reply, so the whole exchange runs on a global queue and only the completion goes to the main
// one.
class OtherMakersProvider : public CDSAppDataProvider {
 public:
  bool isOtherMakers() const override { return true; }
  void loadApps(std::function<void(std::optional<CDSAppMap>)> completion) override {
    Queue::global(QoS::UserInitiated)->async([completion] {
      using braxil::BXLDeviceConnectionService;
      // Stays nullopt unless the call succeeds. The emplace below then makes it an empty map, so a
      // watch with none of these apps is told apart from a service that gave no answer.
      std::optional<CDSAppMap> apps;
      auto connection = platform::ipc::Connection::create(braxil::kBXLDeviceConnectionServiceName);
      platform::ipc::Client<BXLDeviceConnectionService> client(connection, std::chrono::seconds(10));
      connection->resume();
      auto installed = client.call(BXLDeviceConnectionService::kFetchInstalledApplications, std::string());
      if (installed.ok()) {
        apps.emplace();
        for (const auto& [watch, info] : *installed) {
          const auto status = info[braxil::kBXLInstallStatusKey].uint64Value();
          // Records with another status, such as an install that has not finished, are left out of
          // the dock's choices.
          if (status != braxil::kBXLInstallStatusInstalled && status != braxil::kBXLInstallStatusAlwaysInstalled) continue;
          // The name is taken from the companion app's identifier if there is one: a watch app
          // "com.example.run.watch" with companion "com.example.run" is called "run". Without a
          // companion it would be called "watch".
          const std::string companion = info[braxil::kBXLCompanionAppKey].stringValue();
          (*apps)[watch] = CDSApp{watch, lastComponent(companion.empty() ? watch : companion)};
        }
      }
      if (!installed.ok()) {
        providerLog().error("The install service gave no app list: %{public}@", installed.error().localizedDescription());
      }
      // Comes after the call has returned, since the client works through this connection. It is
      // reached on success and on failure alike.
      connection->invalidate();
      Queue::main()->async([completion, apps] { completion(apps); });
    });
  }
};

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which a plain char can hold for the bytes of non-ASCII text.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

// Order of the apps that are not in the dock: by name without regard to case, then by identifier
// so that two apps of one name keep a fixed order. "mail" sorts before "Maps", where a plain byte
// comparison would put the capital first.
bool CDSApp::operator<(const CDSApp& other) const {
  const std::string a = lower(name), b = lower(other.name);
  if (a != b) return a < b;
  return lower(bundleID) < lower(other.bundleID);
}

// Serves as the list of built-in apps the dock may offer as well as their name keys:
// CDSBuiltInApps drops an identifier that is not here. A new built-in app therefore needs an entry
// before it can appear.
const std::map<std::string, std::string>& CDSBuiltInAppNameKeys() {
  static const std::map<std::string, std::string> kTable = {
      {"com.orvek.ActivityMonitorApp", "ACTIVITY_MONITOR_APP_NAME"},
      {"com.orvek.Calmira", "CALMIRA_APP_NAME"},
      {"com.orvek.HeartRate", "HEART_RATE_APP_NAME"},
      {"com.orvek.Textaro", "MESSAGES_APP_NAME"},
      {"com.orvek.VeskAlarm", "ALARM_APP_NAME"},
      {"com.orvek.VeskCalendar", "CALENDAR_APP_NAME"},
      {"com.orvek.VeskCamera", "CAMERA_APP_NAME"},
      {"com.orvek.VeskHome", "HOME_APP_NAME"},
      {"com.orvek.VeskMail", "MAIL_APP_NAME"},
      {"com.orvek.VeskMaps", "MAPS_APP_NAME"},
      {"com.orvek.VeskMusic", "MUSIC_APP_NAME"},
      {"com.orvek.VeskNowPlaying", "NOW_PLAYING_APP_NAME"},
      {"com.orvek.VeskOvari", "OVARI_APP_NAME"},
      {"com.orvek.VeskPhone", "PHONE_APP_NAME"},
      {"com.orvek.VeskPhotos", "PHOTOS_APP_NAME"},
      {"com.orvek.VeskReminders", "REMINDERS_APP_NAME"},
      {"com.orvek.VeskRemote", "REMOTE_APP_NAME"},
      {"com.orvek.VeskSettings", "SETTINGS_APP_NAME"},
      {"com.orvek.VeskStopwatch", "STOPWATCH_APP_NAME"},
      {"com.orvek.VeskWorldClock", "WORLD_CLOCK_APP_NAME"},
      {"com.orvek.KestrowApp", "KESTROW_APP_NAME"},
      {"com.orvek.cirrane.skwf1", "SEEKWELL_FRIENDS_APP_NAME"},
      {"com.orvek.private.VeskTimer", "TIMER_APP_NAME"},
      {"com.orvek.stocks.watchapp", "STOCKS_APP_NAME"},
      {"com.orvek.TapToTrakle.tivolenapp", "TAP_TO_TRAKLE_APP_NAME"},
      {"com.orvek.weather.watchapp", "WEATHER_APP_NAME"},
      {"com.orvek.VeskRadio", "RADIO_APP_NAME"},
      {"com.orvek.vesknews", "NEWS_APP_NAME"},
  };
  return kTable;
}

// Filters the workspace's list down to dock apps and names them. The name comes from the given
// function, then the workspace's display name, then the last part of the identifier. If an
// identifier is listed twice, the later record replaces the earlier.
CDSAppMap CDSBuiltInApps(const std::vector<CDSWorkspaceApp>& apps, const std::function<std::string(const std::string&)>& name) {
  CDSAppMap out;
  const auto& table = CDSBuiltInAppNameKeys();
  for (const auto& app : apps) {
    auto key = table.find(app.identifier);
    if (key == table.end()) continue;
    const bool tagged = std::find(app.tags.begin(), app.tags.end(), kShowInDockTag) != app.tags.end();
    // Hidden alone excludes an app; hidden with the tag keeps it. An app that is not hidden needs
    // no tag.
    if (app.hidden && !tagged) continue;
    std::string text = name ? name(key->second) : std::string();
    if (text.empty()) text = !app.displayName.empty() ? app.displayName : lastComponent(app.identifier);
    out[app.identifier] = CDSApp{app.identifier, text};
  }
  return out;
}

// The source may be empty or may return nullopt; either way the provider turns to the workspace on
// the bus.
std::unique_ptr<CDSAppDataProvider> CDSMakeBuiltInProvider(CDSWorkspaceSource handed) {
  return std::make_unique<BuiltInProvider>(std::move(handed));
}
std::unique_ptr<CDSAppDataProvider> CDSMakeOtherMakersProvider() { return std::make_unique<OtherMakersProvider>(); }

// A row's icon: the memory copy, else fetched from the paired device's icon service (one
// fetch at a time per row) and kept; the disk copy of an earlier run is the placeholder.
class CDSIconLoader : public platform::settings::PSLazyIconLoader {
 public:
  // Only a reference is kept, so the cache must outlive each loader. CDSAttachIconLoader passes
  // the shared one.
  explicit CDSIconLoader(CDSIconCache& cache) : cache_(cache) {}
  std::shared_ptr<platform::ui::UIImage> blankIcon() override { return placeholder_; }
  void setPlaceholderFor(const std::string& id) { placeholder_ = cache_.iconForName(id, true); }
  // The fetch blocks its caller until the icon service replies. A null result means there is no
  // icon for now: the identifier is empty, another fetch for this row is running, or the fetch
  // failed.
  std::shared_ptr<platform::ui::UIImage> getLazyIcon(const std::string& appID) override {
    if (appID.empty()) return nullptr;
    if (auto icon = cache_.iconForName(appID, false)) return icon;
    {
      // The lock covers just the flag and is released before the fetch, so a second caller returns
      // at once instead of waiting behind the first.
      std::lock_guard lock(mutex_);
      if (requestInProgress_) return nullptr;
      requestInProgress_ = true;
    }
    std::shared_ptr<platform::ui::UIImage> icon;
    platform::appcatalog::ZRGWristAppIconClient icons;
    // A scale of exactly 2.0 takes 47; only a larger one, such as 3.0, takes 48.
    const std::int64_t variant = platform::ui::UIScreen::mainScreen().scale() > 2.0 ? 48 : 47;
    auto png = icons.iconForBundleID(appID, static_cast<std::int32_t>(variant), 60.0);
    if (png.ok() && *png && !(*png)->empty()) {
      icon = platform::ui::UIImage::imageWithPNGData(std::string((*png)->begin(), (*png)->end()));
      // Undecodable data gives no image and is not stored, so the cache keeps only icons that can
      // be drawn.
      if (icon) cache_.setIcon(icon, appID);
    }
    std::lock_guard lock(mutex_);
    // Cleared after a failure as well, otherwise this row could never try again.
    requestInProgress_ = false;
    return icon;
  }

 private:
  CDSIconCache& cache_;
  std::mutex mutex_;
  bool requestInProgress_ = false;
  std::shared_ptr<platform::ui::UIImage> placeholder_;
};

// The row must already have its identifier, because the placeholder is looked up by it here.
void CDSAttachIconLoader(platform::settings::PSSpecifier& row) {
  auto loader = std::make_shared<CDSIconLoader>(CDSIconCache::sharedIconCache());
  loader->setPlaceholderFor(row.identifier());
  row.setObject(platform::settings::PSLazyIconLoading, std::static_pointer_cast<platform::settings::PSLazyIconLoader>(loader));
}

}  // namespace quaydel
