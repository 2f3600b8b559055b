// For a pane bundle's own tests: a fresh device root with one paired watch of a chosen
// system version and capabilities as the active watch, the built bundle installed and its
// principal class made, and what the pane wrote and asked to sync read from the journal.
// The test program must be a pane host (project_settings_pane_host).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/settings/list/PSListController.h"
#include "platform/settings/testing/PaneBundles.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"

namespace platform::settings::testing {

class PaneTestHost {
 public:
  PaneTestHost() {
    std::filesystem::create_directories(files::deviceRoot() / "pairings" / pairingID.string());
    ZPSSetActiveDeviceProvider([this]() -> std::optional<ZPSDevice> {
      if (!paired) return std::nullopt;
      return ZPSDevice{pairingID, (files::deviceRoot() / "pairings" / pairingID.string()).string()};
    });
    BPSSetActiveWatchProvider([this]() -> std::shared_ptr<const registry::ZRMutableDevice> { return paired ? watch : nullptr; });
    setWatch("6.0");
    ZPSSyncJournal::shared().clear();
  }
  ~PaneTestHost() {
    window.reset();
    navigation.reset();
    ui::UIViewAnimator::shared().reset();
    ZPSSetActiveDeviceProvider({});
    BPSSetActiveWatchProvider({});
    ZPSSyncJournal::shared().clear();
  }

  void setWatch(const std::string& version, std::vector<std::string> capabilities = {}) {
    Array list;
    for (auto& c : capabilities) list.push_back(Value(std::move(c)));
    watch = std::make_shared<registry::ZRMutableDevice>(registry::ZRDeviceProperties{
        {registry::ZRDevicePropertyPairingID, Value(pairingID.string())},
        {registry::ZRDevicePropertySystemVersion, Value(version)},
        {registry::ZRDevicePropertyCapabilities, Value(std::move(list))}});
  }

  // The built bundle in the device root and its principal class made. Bundles are opened
  // once per process and kept, so every test's root links to one copy made for the whole
  // program: a bundle opened in an earlier test still finds its files.
  template <class Pane = PSListController>
  std::shared_ptr<Pane> open(const std::string& name) {
    static const std::filesystem::path copies = [] {
      auto dir = std::filesystem::temp_directory_path() / ("pane-bundles-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir);
      static const std::string remove = dir.string();
      std::atexit([] { std::filesystem::remove_all(remove); });
      return dir;
    }();
    if (!std::filesystem::exists(copies / (name + ".bundle"))) {
      std::filesystem::copy(std::filesystem::path(SETTINGS_PANES_DIR) / (name + ".bundle"), copies / (name + ".bundle"),
                            std::filesystem::copy_options::recursive);
    }
    const std::string path = std::string(kPSWatchAppSettingsBundlesFolder) + "/" + name + ".bundle";
    std::filesystem::create_directories(files::devicePath(kPSWatchAppSettingsBundlesFolder));
    std::filesystem::create_directory_symlink(copies / (name + ".bundle"), files::devicePath(path));
    auto bundle = bundle::Bundle::bundleWithPath(path);
    if (!bundle) return nullptr;
    const bundle::Factory* principal = bundle->principalClass();
    if (!principal) {
      Status loaded = bundle->load();
      ADD_FAILURE() << name << " does not load: " << (loaded ? std::string("no principal class") : loaded.error().description());
      return nullptr;
    }
    return std::dynamic_pointer_cast<Pane>(principal->create<ui::UIViewController>());
  }

  // The keys written (in order) and the keyed syncs asked for, as "domain:key,key"
  // ("phone:" in front of a sync from the phone's own values).
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& e : ZPSSyncJournal::shared().entries()) {
      if (e.kind == ZPSJournalEntry::Kind::Write) out.push_back(e.domain + ":" + e.keys.front());
    }
    return out;
  }
  std::vector<std::string> syncs() const {
    std::vector<std::string> out;
    for (const auto& e : ZPSSyncJournal::shared().entries()) {
      if (e.kind != ZPSJournalEntry::Kind::SyncRequest) continue;
      std::string line = (e.source == ZPSJournalEntry::Source::PhoneDefaults ? "phone:" : "") + e.domain + ":";
      for (std::size_t i = 0; i < e.keys.size(); ++i) line += (i ? "," : "") + e.keys[i];
      out.push_back(line);
    }
    return out;
  }
  Value stored(const std::string& domain, const std::string& key) {
    ZPSDomainAccessor accessor(domain);
    (void)accessor.synchronize();
    return accessor.objectForKey(key);
  }
  // The pane at the root of a navigation stack in a phone-sized window, laid out.
  void show(const std::shared_ptr<ui::UIViewController>& pane) {
    navigation = std::make_shared<ui::UINavigationController>(pane);
    window = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
  }
  // What a tap on the row does; false when the list has no such row.
  bool tap(PSListController& list, std::string_view identifier) {
    auto row = list.specifierForID(identifier);
    if (!row || !list.table()) return false;
    auto path = list.indexPathForSpecifier(*row);
    if (!path) return false;
    list.tableViewDidSelectRowAtIndexPath(*list.table(), *path);
    settle();
    return true;
  }
  // Runs what is queued on the main queue now.
  static void drainMain() {
    dispatch::Queue::main()->async([] { dispatch::stopMain(); });
    dispatch::runMain();
  }
  void settle() {
    drainMain();
    if (navigation) navigation->finishTransition();
    ui::UIViewAnimator::shared().finishAll();
    if (window) window->layoutIfNeeded();
  }
  template <class Page = PSListController>
  Page* top() {
    return navigation ? dynamic_cast<Page*>(navigation->topViewController()) : nullptr;
  }
  void clearJournal() { ZPSSyncJournal::shared().clear(); }

  platform::testing::TemporaryDeviceRoot root;
  std::shared_ptr<notify::InProcessCenter> center = notify::useInProcess();
  Uuid pairingID = Uuid::random();
  std::shared_ptr<registry::ZRMutableDevice> watch;
  bool paired = true;
  std::shared_ptr<ui::UINavigationController> navigation;
  std::shared_ptr<ui::UIWindow> window;
};

}  // namespace platform::settings::testing
