// The watch's settings in the running app: the root list's bundle rows (by the watch's
// capabilities, only from folders no one else may write) and the update badge, the
// orientation choices each sent as the one key written, and the software-update pane
// following a relay that answers as the watch would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "apps/Vazuda/settings-host/TRVDisplayAndBrightnessController.h"
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/settings-host/TRVKivraOrientationController.h"
#include "apps/Vazuda/settings-host/TRVKorvaneSettings.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateViews.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Notifications.h"
#include "platform/device/ProfileConnection.h"
#include "platform/device/UnlockManager.h"
#include "platform/pairedunlock/PURemoteDeviceClient.h"
#include "platform/ui/UIProgressView.h"
#include "apps/Vazuda/settings-host/TRVWristRaiseController.h"
#include "apps/Vazuda/settings-host/TRVApplicationLinkCell.h"
#include "apps/Vazuda/settings-host/TRVMarionelAppListController.h"
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "apps/Vazuda/settings-host/TRVMirroredSettingsControllers.h"
#include "apps/Vazuda/settings-host/TRVNotificationsDataSource.h"
#include "apps/Vazuda/settings-host/TRVSampleApplicationListController.h"
#include "apps/Vazuda/settings-host/TRVRootListApps.h"
#include "apps/Vazuda/settings-host/TRVSoundsController.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/settings-host/TRVGalleryCell.h"
#include "apps/Vazuda/settings-host/TRVLinkCell.h"
#include "apps/Vazuda/devices/TRVActiveWatchCell.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/PSBundleRows.h"
#include "platform/settings/PSSearchModel.h"
#include "platform/settings/PSSpecifierIndex.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/settings/list/PSSoftwareUpdate.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/ZPHCellularPlanManager.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "apps/Vazuda/settings-host/TRVResetController.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::settings;
namespace reg = platform::registry;
namespace su = platform::softwareupdate;
namespace ur = updaterelay;
using platform::Dictionary;
using platform::Value;
using testing::FakeInstallService;
using testing::FakeUpdateRelay;

// The root-list test launches the watch with capability A and not B. A pane that requires A
// therefore shows, one that requires B does not, and one that forbids A does not, so a single
// launch covers the three outcomes of the capability check.
constexpr const char* kCapabilityA = "5F0C2A61-7B3E-4D19-A8C2-1E6B9D4F3A70";
constexpr const char* kCapabilityB = "9A4E7C12-3D5B-4F80-B1E6-2C7A8D9E0F11";

class SettingsHostTest : public testing::VazudaAppTest {
 protected:
  // Launches with an active watch and then applies one registry update holding its capabilities,
  // system build, version and Bluetooth identifier. Because the update comes after the launch, a
  // case that depends on capabilities in the root list calls reloadSpecifiers before it reads the
  // rows. Each caller checks HasFatalFailure afterwards, since a fatal assertion inside a helper
  // ends only that helper.
  void launchWithWatch(const std::vector<std::string>& capabilities = {}) {
    launchWithActiveWatch(id_, "Kestrel");
    if (HasFatalFailure()) return;
    reg::ZRDevicePropertyDiffs properties;
    platform::Array list;
    for (const auto& c : capabilities) list.push_back(Value(c));
    // The capabilities are set even when the argument is empty, so a watch launched without any
    // has an empty array in the registry rather than a missing property. The build "20S10" set
    // below is the value the update cases later expect from TRVUpdatingFromBuild.
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(list)));
    properties[reg::ZRDevicePropertySystemBuildVersion] = reg::ZRDevicePropertyDiffType::set(Value("20S10"));
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
    // As the registry keeps it: a UUID, not its text.
    properties[reg::ZRDevicePropertyBluetoothIdentifier] =
        reg::ZRDevicePropertyDiffType::set(Value(*platform::Uuid::parse(kWatchBluetoothID)));
    // The diff is keyed by id_, the same pairing ID the launch used, and marked as an update, so
    // it changes the watch already on record and adds no second one.
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id_, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }
  // Hands out a plain pointer to the last controller on the settings stack. The stack keeps the
  // ownership, so the pointer must not be used after its page has been popped; cases that pop a
  // page ask for top() again.
  platform::ui::UIViewController* top() { return app_->settingsController()->viewControllers().back().get(); }
  // Lists the identifiers in the order of the list, leaving group headers out. Comparing the whole
  // vector catches a missing row, an extra row and a wrong order in one check.
  std::vector<std::string> rowIDs(ps::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.specifiers()) {
      if (!row->isGroup()) out.push_back(row->identifier());
    }
    return out;
  }
  // Looks the device up at each call instead of keeping it, so a case sees the registry's present
  // record after an update.
  ZRDevice watch() { return app_->registry()->deviceForPairingID(id_); }
  // The text must parse as a UUID, because launchWithWatch dereferences the parse result
  // unchecked. The same identifier is used to play the paired watch being heard nearby and to
  // enable unlocking with it.
  static constexpr const char* kWatchBluetoothID = "5C1D0A7E-3B2F-4E61-9A8C-0D4E2F6B7A19";
  // GoogleTest builds a new fixture object for each test, so each test gets a pairing ID of its
  // own, while the helpers within one test all speak of the same watch.
  platform::Uuid id_ = platform::Uuid::random();
};

// Writes a pane bundle made of an Info.plist and nothing else. That is enough for a row, but there
// is no code to load, which is what the "Unable to Open Settings" step relies on. The folder comes
// back so that a case can change its mode or delete it.
fs::path writePane(const std::string& name, Dictionary info) {
  fs::path dir = platform::files::devicePath(std::string(ps::kPSWatchAppSettingsBundlesFolder) + "/" + name + ".bundle");
  platform::bundle::testing::writePropertyList(dir / "Info.plist", Value(std::move(info)));
  return dir;
}

TEST_F(SettingsHostTest, TheRootListShowsTheBundlesTheWatchCanUseFromFoldersNoOneElseWrites) {
  // Tides is written before Climate, yet the expected rows below have Climate first: the order of
  // the rows does not follow the order in which the panes were written.
  writePane("Tides", {{"CFBundleIdentifier", Value("com.example.tides")}, {"CFBundleDisplayName", Value("tides")}});
  writePane("Climate", {{"CFBundleIdentifier", Value("com.example.climate")}, {"CFBundleDisplayName", Value("Climate")},
                        {ps::BPSRequiredWatchCapabilitiesKey, Value(platform::Array{Value(kCapabilityA)})}});
  // Orbit asks for capability B, which the launch below does not give the watch, so its row must
  // be missing.
  writePane("Orbit", {{"CFBundleIdentifier", Value("com.example.orbit")},
                      {ps::BPSRequiredWatchCapabilitiesKey, Value(platform::Array{Value(kCapabilityB)})}});
  // Shade is the opposite case: it names capability A as forbidden, and the watch has A. A check
  // that looked at required capabilities alone would let this row through.
  writePane("Shade", {{"CFBundleIdentifier", Value("com.example.shade")},
                      {ps::BPSForbiddenWatchCapabilitiesKey, Value(platform::Array{Value(kCapabilityA)})}});
  // Anyone may write this one: its code is never loaded, so it gets no row.
  const fs::path loose = writePane("Loose", {{"CFBundleIdentifier", Value("com.example.loose")}});
  // Mode 0777 gives everyone write permission on the bundle folder. The call is asserted because,
  // if it failed, Loose would be an ordinary pane and its missing row would prove nothing.
  ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
  launchWithWatch({kCapabilityA});
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  // The launch built the list before the capabilities were applied, so it is rebuilt here and the
  // rows judged are those for a watch with capability A.
  root->reloadSpecifiers();
  // Of the five panes written, two are expected between the fixed rows and the partner row. Orbit,
  // Shade and Loose are each left out for a different reason: a required capability, a forbidden
  // one and the folder's permissions.
  EXPECT_EQ(rowIDs(*root), (std::vector<std::string>{kActiveWatchSpecifierID, kGeneralSpecifierID, kTRVNotificationsSpecifierID,
                                                     kTRVSoundsSpecifierID, kTRVAppLayoutSpecifierID, "com.example.climate", "com.example.tides",
                                                     kTRVKorvaneRowID}));
  // Taken before any update is reported, this is the baseline for the badge check further down;
  // without it a badge that was there from the start would pass.
  EXPECT_TRUE(root->specifierForID(kGeneralSpecifierID)->property(ps::PSBadgeNumberKey).isNull());

  // A bundle row whose bundle has no code to load: an alert, and the list serves on.
  driver_->finishTransitions();
  // The controller is made and shown through the list's own methods, not by a tap, so the step
  // tests what happens once a codeless pane is opened. The stack still holding one controller
  // after the alert shows that nothing was pushed.
  root->showController(root->controllerForSpecifier(root->specifierForID("com.example.tides")), false);
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Open Settings");
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  driver_->finishTransitions();
  EXPECT_EQ(app_->settingsController()->viewControllers().size(), 1u);

  // A folder that others may write gives no rows at all.
  ASSERT_EQ(::chmod(platform::files::devicePath(ps::kPSWatchAppSettingsBundlesFolder).c_str(), 0777), 0);
  // This time the folder holding all the panes is writable by others while Climate and Tides keep
  // their own modes. Both rows must go, so the check covers the parent folder as well as each
  // bundle.
  root->reloadSpecifiers();
  EXPECT_EQ(rowIDs(*root),
            (std::vector<std::string>{kActiveWatchSpecifierID, kGeneralSpecifierID, kTRVNotificationsSpecifierID, kTRVSoundsSpecifierID, kTRVAppLayoutSpecifierID,
                                      kTRVKorvaneRowID}));

  // The watch's word that an update waits badges General and its update row.
  auto domain = platform::SyncedDomainAccessor::make("com.orvek.Vazuda", id_.string(),
                                                     platform::files::deviceRoot() / "pairings" / id_.string());
  // The accessor is made for the watch's own folder under pairings, named by its ID, so the write
  // below plays the watch reporting an update.
  ASSERT_TRUE(domain);
  ASSERT_TRUE(domain->setValue("kBadgedForSoftwareUpdateKey", Value(true)).ok());
  // The value is synchronised before refreshUpdateBadge asks the app to look. The badge is then
  // awaited with runUntilIdle, since the rows are changed by work that may still be queued.
  ASSERT_TRUE(domain->synchronize().ok());
  app_->refreshUpdateBadge();
  driver_->runUntilIdle();
  // The badge is the integer 1, a count, although what the watch stored is the boolean true. The
  // comparison is typed, so a badge set to true would not match.
  EXPECT_EQ(root->specifierForID(kGeneralSpecifierID)->property(ps::PSBadgeNumberKey), Value(std::int64_t{1}));
  // General is opened after the badge was refreshed, so the update row has to pick the state up
  // when the page is built, not from a notice it received while on screen.
  app_->processURL("vazuda:root=GENERAL_LINK", false);
  driver_->finishTransitions();
  auto* general = dynamic_cast<TRVGeneralSettingsController*>(top());
  ASSERT_TRUE(general);
  EXPECT_EQ(general->specifierForID(kSoftwareUpdateSpecifierID)->property(ps::PSBadgeNumberKey), Value(std::int64_t{1}));
}

// My Watch's search after the root list rebuilt its rows: each row once, by its new self;
// a pane bundle that went is no longer found, one that came is.
TEST_F(SettingsHostTest, TheSearchFollowsTheRootListsRebuiltRows) {
  const fs::path tides = writePane("Tides", {{"CFBundleIdentifier", Value("com.example.tides")}, {"CFBundleDisplayName", Value("Tides")}});
  auto& model = ps::PSSearchModel::shared();
  // The search model is shared by the whole process. Rows registered by an earlier test would be
  // found here too and spoil the counts of one, so it is emptied before the launch and again at
  // the end.
  model.removeAllRootSpecifiers();
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  root->loadViewIfNeeded();
  ASSERT_TRUE(root->searchController());
  // Runs one search through the list's search controller. The results are copied before the search
  // is made inactive, so they do not depend on what the controller keeps afterwards, and each call
  // starts from a closed search.
  auto search = [&](const std::string& text) {
    root->searchController()->setActive(true, text);
    auto found = root->searchController()->results();
    root->searchController()->setActive(false);
    return found;
  };
  ASSERT_EQ(search("general").size(), 1u);
  ASSERT_EQ(search("tides").size(), 1u);

  // Nothing changed on disk, so this rebuild must leave the search results the same in number. A
  // model that added the new rows without dropping the old ones would find General twice.
  root->reloadSpecifiers();
  auto general = search("general");
  ASSERT_EQ(general.size(), 1u) << "a row found twice after the list was rebuilt";
  // Compares the specifier object itself, not its identifier. A result still holding the row from
  // before the rebuild would have the right identifier but be an object that the list no longer
  // shows.
  EXPECT_EQ(general[0].specifier, root->specifierForID(kGeneralSpecifierID));

  // One pane is deleted and another written before a single reload, so that one rebuild has to
  // both drop a row from the search and add one.
  fs::remove_all(tides);
  writePane("Harbor", {{"CFBundleIdentifier", Value("com.example.harbor")}, {"CFBundleDisplayName", Value("Harbor")}});
  root->reloadSpecifiers();
  ASSERT_FALSE(root->specifierForID("com.example.tides"));
  // These searches ask the model directly, without activating the search controller first. The
  // model must therefore have been brought up to date by the reload itself and not by the opening
  // of a search.
  EXPECT_TRUE(model.search("tides").empty()) << "a row the list no longer has";
  ASSERT_EQ(model.search("harbor").size(), 1u) << "a new row waits for no search to be found";
  EXPECT_EQ(model.search("harbor")[0].specifier, root->specifierForID("com.example.harbor"));
  EXPECT_EQ(search("general").size(), 1u);
  model.removeAllRootSpecifiers();
}

// A row tapped again while its pane slides in, or while a sheet covers the list, opens
// nothing more: My Watch shows the one pane, and a tap once the list is back opens it again.
TEST_F(SettingsHostTest, ARowTappedDuringATransitionOrUnderASheetOpensNoSecondPane) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto nav = app_->settingsController();
  auto root = nav->rootListController();
  root->loadViewIfNeeded();
  auto sounds = root->specifierForID(kTRVSoundsSpecifierID);
  ASSERT_TRUE(sounds);
  // The index path is worked out once and used for each tap. That holds because the list is not
  // rebuilt in this test, so Sounds stays at the same place.
  auto path = root->indexPathForSpecifier(*sounds);
  ASSERT_TRUE(path);
  // Counts the controllers on the stack including the root list, so 1 means that no pane is open
  // and 2 means exactly one.
  auto panes = [&] { return nav->viewControllers().size(); };
  // Moves the clock on by 1 and then runs for the full 0.2 limit, because the condition never
  // becomes true. A second push that came late would have time to show up before the panes are
  // counted.
  auto settle = [&] { driver_->clock().advance(1); driver_->clock().runUntil([] { return false; }, 0.2); };
  ASSERT_EQ(panes(), 1u);

  ASSERT_TRUE(root->table()->userTappedRow(*path));
  // Guards the case itself: the second tap means something only while the first push is in
  // progress. If the push had finished at once, a refused tap below would have another cause.
  ASSERT_TRUE(nav->transitionCoordinator()) << "the pane's push is not animated; the case shows nothing";
  // This tap must come before settle(), while the transition coordinator still exists. The first
  // tap was reported as taken and this one must be reported as refused.
  EXPECT_FALSE(root->table()->userTappedRow(*path));
  settle();
  ASSERT_EQ(panes(), 2u) << "a second tap during the push opened a second pane";
  EXPECT_TRUE(dynamic_cast<TRVSoundsController*>(nav->viewControllers().back().get()));

  nav->popToRootViewControllerAnimated(false);
  settle();
  auto sheet = std::make_shared<platform::ui::UIViewController>();
  // Set by the presentation's completion. The tap is tried only after this is true, so a refusal
  // is owed to the sheet that covers the list and not to a presentation still under way.
  bool shown = false;
  root->presentViewController(sheet, false, [&] { shown = true; });
  settle();
  ASSERT_TRUE(shown);
  EXPECT_FALSE(root->table()->userTappedRow(*path));
  EXPECT_EQ(panes(), 1u);
  root->dismissViewControllerAnimated(false, nullptr);
  settle();
  // The very same row and path work again once the sheet is gone. This separates a block that
  // lasts as long as the sheet from a list that has stopped answering taps.
  EXPECT_TRUE(root->table()->userTappedRow(*path));
  settle();
  EXPECT_EQ(panes(), 2u);
}

TEST_F(SettingsHostTest, TheRootListsLinkRowsShowSquareIconsLocalOnesWithoutAskingTheWatch) {
  writePane("Horlane", {{"CFBundleIdentifier", Value("com.orvek.Horlane")}, {"CFBundleDisplayName", Value("Clock")}});
  writePane("Tides", {{"CFBundleIdentifier", Value("com.example.tides")}, {"CFBundleDisplayName", Value("tides")}});
  // The list of requested IDs and its lock are held by shared pointers that the fetcher copies. An
  // icon load that is still running when the test body ends then writes to live objects and not to
  // dead locals.
  auto asked = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  // The icon cache is static and outlives a test. It is emptied first so that no icon from another
  // test can stand in for a load, and emptied at the end so that none is left for the next.
  TRVLinkCell::_iconCache().removeAllIcons();
  // Installed before the launch so that the app starts with it. It records each ID it is asked for
  // and returns no image: the case needs to know who asked, not to show a picture.
  clients_.iconFetcher = [asked, mutex](const std::string& appID, std::int32_t, double) {
    std::lock_guard lock(*mutex);
    asked->push_back(appID);
    return std::shared_ptr<platform::ui::UIImage>();
  };
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  root->reloadSpecifiers();
  // lazyID is the ID the row carries for lazy icon loading, and squareIconName the name of the
  // icon drawn in the app. An empty name marks a row that has no drawn icon and has to ask the
  // icon service.
  struct Case {
    const char* row;
    const char* lazyID;
    const char* squareIconName;
  };
  // General, Notifications and Sounds have no app behind them: their icons are drawn here.
  for (const Case& c : {Case{"com.orvek.Horlane", "com.orvek.VeskAlarm", "clock"}, Case{"com.example.tides", "com.example.tides", ""},
                        Case{kGeneralSpecifierID, "general", "general"},
                        Case{kTRVNotificationsSpecifierID, "notifications", "notifications"},
                        Case{kTRVSoundsSpecifierID, "sounds", "sounds"}}) {
    SCOPED_TRACE(c.row);
    auto row = root->specifierForID(c.row);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->property(ps::PSCellClassKey), Value(kTRVLinkCellClass));
    EXPECT_EQ(row->property(ps::PSLazyIconAppID), Value(c.lazyID));
    // A missing property reads as the empty string here. The Tides row, which carries no drawn
    // icon name, thus compares equal to the "" in its case without a branch of its own.
    EXPECT_EQ(row->property(kTRVSquareIconNameKey).stringValue(""), c.squareIconName);
    EXPECT_TRUE(row->object<std::shared_ptr<platform::dispatch::Queue>>(ps::PSLazyIconLoadingCustomQueue));
  }
  // The active watch's row keeps its own cell.
  EXPECT_EQ(root->specifierForID(kActiveWatchSpecifierID)->property(ps::PSCellClassKey), Value(kTRVActiveWatchCellClass));

  // The list's cell for the clock row shows the drawn clock; the watch is asked only for the others.
  auto clock = root->specifierForID("com.orvek.Horlane");
  auto path = root->indexPathForSpecifier(*clock);
  ASSERT_TRUE(path);
  auto cell = std::dynamic_pointer_cast<TRVLinkCell>(root->tableViewCellForRowAtIndexPath(*root->table(), *path));
  ASSERT_TRUE(cell);
  // The image may reach the cell after the cell has been made, so the test waits for one. The
  // image view itself is tested first because it may be missing too.
  ASSERT_TRUE(driver_->clock().runUntil([&] { return cell->imageView() && cell->imageView()->image(); }, 20));
  // Comparing with the cache entry under "clock" shows which icon was used. The row's bundle is
  // com.orvek.Horlane, so an icon looked up by bundle ID would be stored under another key.
  EXPECT_EQ(cell->imageView()->image(), TRVLinkCell::_iconCache().iconForKey("clock"));
  // So does General's, with its badge beside it.
  auto general = root->specifierForID(kGeneralSpecifierID);
  auto generalPath = root->indexPathForSpecifier(*general);
  ASSERT_TRUE(generalPath);
  auto generalCell = std::dynamic_pointer_cast<TRVLinkCell>(root->tableViewCellForRowAtIndexPath(*root->table(), *generalPath));
  ASSERT_TRUE(generalCell);
  ASSERT_TRUE(driver_->clock().runUntil([&] { return generalCell->imageView() && generalCell->imageView()->image(); }, 20));
  EXPECT_EQ(generalCell->imageView()->image(), TRVLinkCell::_iconCache().iconForKey("general"));
  // A pane with no icon drawn here asks the icon service the app was handed.
  auto tides = root->specifierForID("com.example.tides");
  auto tidesPath = root->indexPathForSpecifier(*tides);
  ASSERT_TRUE(tidesPath);
  auto tidesCell = root->tableViewCellForRowAtIndexPath(*root->table(), *tidesPath);
  ASSERT_TRUE(tidesCell);
  // The condition takes the lock at each look, since the fetcher may append at the same moment.
  // Asking is enough; the fetcher returns nothing, so no image can be waited for.
  EXPECT_TRUE(driver_->clock().runUntil(
      [&] {
        std::lock_guard lock(*mutex);
        return std::count(asked->begin(), asked->end(), "com.example.tides") > 0;
      },
      20))
      << "the tides row never asked the app's icon service";
  {
    std::lock_guard lock(*mutex);
    // Checked after the Tides request has been seen, so the recorder is known to work and a count
    // of 0 is not just an unused hook. The list names the lazy IDs of the drawn rows and also
    // General's row ID, in case a row asked under that.
    for (const char* local : {"com.orvek.VeskAlarm", "general", "notifications", "sounds", kGeneralSpecifierID}) {
      EXPECT_EQ(std::count(asked->begin(), asked->end(), local), 0) << local;
    }
  }
  TRVLinkCell::_iconCache().removeAllIcons();
}

// A watch that can change its face shows the face gallery right below its own row, the
// gallery filling its cell edge to edge; one that cannot has no gallery row, and a rebuilt
// list moves the one gallery into its new cell.
TEST_F(SettingsHostTest, OnlyAWatchThatChangesItsFaceShowsTheGalleryInTheRootList) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  root->reloadSpecifiers();
  // Finds the gallery by its cell class and gives null when there is none. It reads the list's
  // present specifiers, so it must be called again after a reload.
  const auto galleryRow = [&]() -> std::shared_ptr<ps::PSSpecifier> {
    for (const auto& row : root->specifiers()) {
      if (row->property(ps::PSCellClassKey) == Value(kTRVGalleryCellClass)) return row;
    }
    return nullptr;
  };
  EXPECT_FALSE(galleryRow());
  EXPECT_FALSE(root->specifierForID(kTRVFaceGalleryGroupID));
  // The gallery is told which watch it shows whether or not the list shows it.
  auto shownByTheGallery = [] {
    // Turns a missing device into an empty optional, so the comparison below fails cleanly instead
    // of dereferencing null when the gallery has been told of no watch.
    auto device = TRVFaceGalleryViewController::displayDevice();
    return device ? device->pairingID() : std::nullopt;
  };
  EXPECT_EQ(shownByTheGallery(), std::optional<platform::Uuid>(id_));
  // Without the gallery only the first section's header differs from the platform's.
  const double platformHeader = root->TRVPreferencesListController::tableViewHeightForHeaderInSection(*root->table(), 1).value_or(-1);
  EXPECT_EQ(root->tableViewHeightForHeaderInSection(*root->table(), 0), std::optional<double>(35));
  // platformHeader was taken by calling the base class's method by its qualified name, which
  // bypasses the root list's override. Both sides map a missing height to -1, so they also agree
  // when neither gives one.
  EXPECT_EQ(root->tableViewHeightForHeaderInSection(*root->table(), 1).value_or(-1), platformHeader);
  EXPECT_TRUE(root->table()->drawsTopSeparatorForSection(1));

  // The update carries one property, the face customization capability, so the list before and
  // after it differs by that capability alone. The list is then reloaded by hand to take it up.
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyCapabilities] =
      reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(ps::BPSHasZTKCustomizationCapabilityKey)}));
  apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{id_, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  root->reloadSpecifiers();
  auto row = galleryRow();
  ASSERT_TRUE(row);
  const auto& rows = root->specifiers();
  const auto at = std::find(rows.begin(), rows.end(), row);
  // The two checks below step back from the row by one and by two. At least two entries must stand
  // before it, or those iterators would run off the front of the list.
  ASSERT_GE(at - rows.begin(), 2);
  EXPECT_EQ((*(at - 1))->identifier(), kTRVFaceGalleryGroupID);
  // The flat list reads: the active watch's row, then the gallery's group header, then the gallery
  // row. The distance of two from the row accounts for that header in between.
  EXPECT_EQ((*(at - 2))->identifier(), kActiveWatchSpecifierID);
  EXPECT_EQ(row->cellType(), ps::PSNoCell);
  // The height is left to the table, so the row takes the size its contents ask for instead of a
  // fixed number.
  EXPECT_EQ(row->property(ps::PSTableCellHeightKey), Value(platform::ui::UITableViewAutomaticDimension));
  // The gallery's section sits close under the watch's row; the section after it keeps
  // the platform's header.
  {
    auto path = root->indexPathForSpecifier(*row);
    ASSERT_TRUE(path);
    EXPECT_EQ(root->tableViewHeightForHeaderInSection(*root->table(), 0), std::optional<double>(35));
    EXPECT_EQ(root->tableViewHeightForHeaderInSection(*root->table(), path->section), std::optional<double>(5));
    // Only the gallery's section goes without the hairline over its first row.
    for (long section = 0; section < root->table()->numberOfSections(); ++section) {
      // Walks through the sections so that a separator wrongly removed elsewhere is also caught.
      // The expected value is true for a section other than the gallery's and false for the
      // gallery's own.
      EXPECT_EQ(root->table()->drawsTopSeparatorForSection(section), section != path->section) << section;
    }
    EXPECT_EQ(root->tableViewHeightForHeaderInSection(*root->table(), path->section + 1).value_or(-1),
              root->TRVPreferencesListController::tableViewHeightForHeaderInSection(*root->table(), path->section + 1).value_or(-1));
  }

  // The first round checks the cell of the list as it stands, the second the cell after another
  // reload. Both rounds make the same demands, so the gallery must have left the first cell for
  // the second.
  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(build);
    if (build == 1) {
      root->reloadSpecifiers();
      // The row is looked up again because the list was rebuilt; a specifier kept from before may
      // no longer belong to it.
      row = galleryRow();
      ASSERT_TRUE(row);
    }
    auto path = root->indexPathForSpecifier(*row);
    ASSERT_TRUE(path);
    auto cell = std::dynamic_pointer_cast<TRVGalleryCell>(root->tableViewCellForRowAtIndexPath(*root->table(), *path));
    ASSERT_TRUE(cell);
    auto* faces = root->facesController().get();
    ASSERT_TRUE(faces);
    // The cell must hold the view of the list's one faces controller and not a copy. Since a view
    // has one superview at a time, finding this cell's content view there proves that an earlier
    // cell no longer shows it.
    EXPECT_EQ(cell->galleryView(), faces->view());
    ASSERT_EQ(faces->view()->superview(), &cell->contentView()) << "the one gallery sits in the newest cell";
    // A definite frame is given and laid out first, because the pinned edges take effect at
    // layout. The result is compared with the content view's bounds and not with 320 by 400, so an
    // inset between cell and content view does no harm.
    cell->setFrame({0, 0, 320, 400});
    cell->layoutIfNeeded();
    EXPECT_EQ(faces->view()->frame(), cell->contentView().bounds()) << "pinned to all four edges";
  }
}

// Beside its panes (an expanded split view) the root list opens General the first time it
// appears, not again, and draws its rows without disclosure arrows; collapsed, it opens
// nothing by itself.
TEST_F(SettingsHostTest, BesideItsPanesTheRootListOpensGeneralOnceAndDrawsNoArrows) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  auto& split = *app_->settingsSplitViewController();
  // Asks the list for a new General cell at each call, so the accessory seen is the one chosen for
  // the split view's present state. The missing path is reported with EXPECT because a fatal
  // assertion cannot be used in a function that returns a value.
  const auto generalCell = [&] {
    auto path = root->indexOfGeneralController();
    EXPECT_TRUE(path);
    return path ? std::dynamic_pointer_cast<ps::PSTableCell>(root->tableViewCellForRowAtIndexPath(*root->table(), *path)) : nullptr;
  };
  // The split view's state is forced and the appearance call is made by hand, so the case does not
  // depend on the size of the test screen.
  split.setCollapsedOverride(true);
  root->viewDidAppear(false);
  driver_->finishTransitions();
  EXPECT_EQ(top(), root.get()) << "collapsed: nothing opens by itself";
  // An appearance while collapsed must not use up the one automatic opening. If it did, the
  // expanded appearance below would open nothing.
  EXPECT_FALSE(root->didFirstLoad());
  auto cell = generalCell();
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->accessoryType, platform::ui::UITableViewCellAccessoryType::DisclosureIndicator);

  // Same list and same call as before; only the split state has changed. The General page, the
  // first-load flag and the missing arrow can therefore be put down to that.
  split.setCollapsedOverride(false);
  root->viewDidAppear(false);
  driver_->finishTransitions();
  EXPECT_TRUE(dynamic_cast<TRVGeneralSettingsController*>(top())) << "beside the panes, General opens first";
  EXPECT_TRUE(root->didFirstLoad());
  cell = generalCell();
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->accessoryType, platform::ui::UITableViewCellAccessoryType::None);

  // The user's way back is played by a pop, and the list is told once more that it appeared.
  // Without the first-load flag it would push General again and the user could not stay on the
  // list.
  app_->settingsController()->popToRootViewControllerAnimated(false);
  driver_->finishTransitions();
  root->viewDidAppear(false);
  driver_->finishTransitions();
  EXPECT_EQ(top(), root.get()) << "only the first appearance opens General";
  // An empty optional removes the forced state, leaving the split view to decide for itself again.
  split.setCollapsedOverride(std::nullopt);
}

// A list that does not say where its General row is selects nothing; a wrist app's
// settings row is found by the last part of its bundle's name, a missing one not at all.
class BareRootList : public TRVPreferencesListController {
 protected:
  // Three link rows carry a bundle ID with a path in front, one without a path, and one whose last
  // part begins with the whole of another's. The row identifier repeats the full bundle text, so a
  // case can tell which row was matched. No General row is supplied.
  ps::PSSpecifierArray loadSpecifiers() override {
    ps::PSSpecifierArray rows;
    for (const char* bundle : {"Applications/com.example.tides", "com.example.harbour", "Watch/com.example.tides.extra"}) {
      auto row = std::make_shared<ps::PSSpecifier>(bundle, ps::PSLinkCell);
      row->setIdentifier(std::string("row.") + bundle);
      row->setProperty(ps::PSAppSettingsBundleIDKey, Value(bundle));
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(SettingsHostTest, AWristAppsRowIsFoundByItsBundlesLastNameAndABareListSelectsNoGeneral) {
  auto list = std::make_shared<BareRootList>();
  list->loadViewIfNeeded();
  struct Case {
    const char* bundle;
    const char* row;
  };
  // "com.example.tides" must match the part after the slash in the first row and not the third
  // row, although that one starts with the same text. "tides" and "Applications" are only pieces
  // of a name, so they find nothing, and the empty name must not match a row by accident.
  for (const Case& c : {Case{"com.example.tides", "row.Applications/com.example.tides"},
                        Case{"com.example.harbour", "row.com.example.harbour"},
                        Case{"com.example.tides.extra", "row.Watch/com.example.tides.extra"}, Case{"tides", nullptr},
                        Case{"Applications", nullptr}, Case{"", nullptr}}) {
    SCOPED_TRACE(c.bundle);
    auto found = list->specifierForBundle(c.bundle);
    if (!c.row) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->identifier(), c.row);
  }
  // The class does not say where General is, so the index is empty. Forcing the selection must
  // then leave the table with no selected row instead of picking the first one.
  EXPECT_FALSE(list->indexOfGeneralController());
  list->selectGeneralCategoryForced(true, true);
  EXPECT_FALSE(list->table()->indexPathForSelectedRow());
}

TEST_F(SettingsHostTest, EachOrientationChoiceIsWrittenAndSentAsThatOneKey) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  app_->processURL("vazuda:root=GENERAL_LINK&path=ORIENTATION_LINK", false);
  driver_->finishTransitions();
  auto* pane = dynamic_cast<TRVKivraOrientationController*>(top());
  ASSERT_TRUE(pane);
  // Gives the identifier of the ticked row in a group, or "none" when the group is missing or has
  // no tick. A failed check thus prints a readable word and does not dereference null.
  auto checked = [&](const char* group) {
    auto header = pane->specifierForID(group);
    auto item = header ? ps::PSCheckedRadioItem(pane->specifiers(), *header) : nullptr;
    return item ? item->identifier() : std::string("none");
  };
  // Nothing stored: the left wrist, the crown on the right.
  EXPECT_EQ(checked("WRIST_CHOICE_ID"), "LEFT_HAND_ID");
  EXPECT_EQ(checked("ORIENTATION_CHOICE_ID"), "TUVO_ON_RIGHT_ID");
  // The static reading used outside the pane must agree with what the pane ticks when nothing is
  // stored.
  EXPECT_EQ(TRVKivraOrientationController::wristChoice(), "Left Wrist");

  struct Case {
    const char* item;
    const char* key;
    bool value;
  };
  // The order matters. The left wrist is ticked from the start, so it is tapped only after the
  // right one has been chosen, which makes the last tap a real change from true back to false.
  for (const Case& c : {Case{"TUVO_ON_LEFT_ID", kTRVInvertUIKey, true}, Case{"RIGHT_HAND_ID", kTRVWornOnRightArmKey, true},
                        Case{"LEFT_HAND_ID", kTRVWornOnRightArmKey, false}}) {
    SCOPED_TRACE(c.item);
    // The journal is shared and keeps earlier entries. Clearing it just before the tap makes the
    // two entries counted below belong to this choice alone.
    ps::ZPSSyncJournal::shared().clear();
    auto path = pane->indexPathForSpecifier(*pane->specifierForID(c.item));
    ASSERT_TRUE(path);
    pane->tableViewDidSelectRowAtIndexPath(*pane->table(), *path);
    driver_->runUntilIdle();
    const auto entries = ps::ZPSSyncJournal::shared().entries();
    // One choice leaves two entries: the local write, then the request to send it. The order is
    // checked by index, since a request made before the write could send the old value.
    ASSERT_EQ(entries.size(), 2u) << ps::ZPSSyncJournal::shared().description();
    EXPECT_EQ(entries[0].kind, ps::ZPSJournalEntry::Kind::Write);
    EXPECT_EQ(entries[0].value, Value(c.value));
    EXPECT_EQ(entries[1].kind, ps::ZPSJournalEntry::Kind::SyncRequest);
    EXPECT_EQ(entries[1].domain, kTRVWatchDomain);
    // The request names exactly one key. If the pane sent all the keys it knows, the watch's other
    // orientation value would be sent again with each choice.
    EXPECT_EQ(entries[1].keys, std::vector<std::string>{c.key});
    EXPECT_EQ(entries[1].pairingID, id_.string());
  }
  // After the three taps the wrist is back on the left while the crown stays where the first tap
  // put it, so the wrist choices did not disturb the other group.
  EXPECT_EQ(checked("WRIST_CHOICE_ID"), "LEFT_HAND_ID");
  EXPECT_EQ(checked("ORIENTATION_CHOICE_ID"), "TUVO_ON_LEFT_ID");
}

// The wake screen pane opened on a fresh list; `stored` is written into the watch's copy
// of each (domain, key) first.
class WakeScreenTest : public SettingsHostTest {
 protected:
  // Writes the stored values, then opens the wake pane afresh and returns it, or null if another
  // page came up. The app is launched on the first call only, so within one test the capabilities
  // given to later calls have no effect.
  TRVWristRaiseController* openWake(const std::vector<std::string>& capabilities,
                                    const std::vector<std::tuple<const char*, const char*, Value>>& stored = {}) {
    if (!app_) {
      launchWithWatch(capabilities);
      if (HasFatalFailure()) return nullptr;
    }
    // The values are written and synchronised while the pane is closed. They need a launched app,
    // because the accessor is named by domain alone and the watch it belongs to has to be on
    // record by then.
    for (const auto& [domain, key, value] : stored) {
      ps::ZPSDomainAccessor accessor(domain);
      EXPECT_TRUE(accessor.setObject(key, value).ok());
      EXPECT_TRUE(accessor.synchronize().ok());
    }
    // Going back to the top first drops a wake pane left open by an earlier call. The URL then
    // builds a new one, which reads the values just stored.
    app_->popToTopLevelSettingsAnimated(false);
    app_->processURL("vazuda:root=GENERAL_LINK&path=WAKE_SCREEN_LINK", false);
    driver_->finishTransitions();
    return dynamic_cast<TRVWristRaiseController*>(top());
  }
  static std::string checked(ps::PSListController& pane, const char* group) {
    auto header = pane.specifierForID(group);
    auto item = header ? ps::PSCheckedRadioItem(pane.specifiers(), *header) : nullptr;
    return item ? item->identifier() : std::string("none");
  }
  // A missing group gives "no group" and a group without a footer gives the empty text, so cases
  // that expect an empty footer do not pass when the whole group is absent.
  static std::string footer(ps::PSListController& pane, const char* group) {
    auto header = pane.specifierForID(group);
    return header ? header->property(ps::PSFooterTextGroupKey).stringValue() : std::string("no group");
  }
  // Selects the row through the table's delegate method and lets queued work finish. It uses fatal
  // assertions, which end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void tap(ps::PSListController& pane, const char* identifier) {
    auto row = pane.specifierForID(identifier);
    ASSERT_TRUE(row) << identifier;
    auto path = pane.indexPathForSpecifier(*row);
    ASSERT_TRUE(path);
    pane.tableViewDidSelectRowAtIndexPath(*pane.table(), *path);
    driver_->runUntilIdle();
  }
  // With these four the pane shows its fullest form: the stickiness and tap groups, the crown
  // switch and the media switch. The plain wrist raise group is replaced, as the stored-values
  // case checks.
  const std::vector<std::string> allCapabilities_{kTRVRotateToWakeCapability, kTRVMediaAutoLaunchCapability,
                                                  ps::BPSBacklightAwakeExtendKey, ps::BPSAppStickinessBehaviorCapabilityKey};
};

TEST_F(WakeScreenTest, StoredValuesCheckTheirRowsAndFooters) {
  struct Case {
    const char* name;
    Value timeout;  // "OnWakeTimeoutSeconds"
    Value screenOff;  // "AutoScreenOffSeconds"
    const char* stickyRow;
    const char* stickyFooter;
    const char* tapRow;
  };
  // A timeout of 0, a missing one and 500 all tick the eight-minute row but leave the footer
  // empty; 120 ticks the same row with its footer, 30 the session row and -1 the face row. For the
  // screen-off time, 15 or nothing ticks the short row, while 16 and 70 both tick the long one.
  const Case cases[] = {
      {"nothing stored", Value(), Value(), "EIGHT_MINUTE_WINDOW_ID", "", "SHORT_WAKE_ID"},
      {"zero", Value(std::int64_t{0}), Value(std::int64_t{15}), "EIGHT_MINUTE_WINDOW_ID", "", "SHORT_WAKE_ID"},
      {"not offered", Value(std::int64_t{500}), Value(std::int64_t{16}), "EIGHT_MINUTE_WINDOW_ID", "", "LONG_WAKE_ID"},
      {"two minutes", Value(std::int64_t{120}), Value(std::int64_t{70}), "EIGHT_MINUTE_WINDOW_ID",
       "An app used in the last 2 minutes comes back on a wrist raise.", "LONG_WAKE_ID"},
      {"in session", Value(std::int64_t{30}), Value(std::int64_t{15}), "APP_STICKS_IN_SESSION_ID",
       "An app in a session comes back on a wrist raise.", "SHORT_WAKE_ID"},
      {"always the face", Value(std::int64_t{-1}), Value(std::int64_t{15}), "ALWAYS_SHOW_WATCH_FACE_NO_STICKINESS_ID",
       "The watch face shows on every wrist raise.", "SHORT_WAKE_ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are written in each round, the empty ones included, so no round reads what the
    // round before it stored.
    auto* pane = openWake(allCapabilities_, {{"com.orvek.vesk", kTRVOnWakeTimeoutSecondsKey, c.timeout},
                                             {kTRVSystemPrefsDomain, kTRVAutoScreenOffSecondsKey, c.screenOff}});
    ASSERT_TRUE(pane);
    EXPECT_EQ(checked(*pane, "APP_STICKINESS_GROUP_ID"), c.stickyRow);
    EXPECT_EQ(footer(*pane, "APP_STICKINESS_GROUP_ID"), c.stickyFooter);
    EXPECT_EQ(checked(*pane, "ON_TAP_GROUP_ID"), c.tapRow);
    // On a watch with the stickiness capability the older two-way face choice must not appear next
    // to the newer group.
    EXPECT_FALSE(pane->specifierForID("ON_WRIST_RAISE_GROUP_ID"));
  }
}

// Collects a view's own text and that of its subviews, depth first. Hidden subviews are skipped
// with all they contain. Empty pieces add no blank: a view with text "A" and subviews holding ""
// and "B" gives "A B". Whether the view passed in is itself hidden is not looked at.
std::string textIn(const platform::ui::UIView& view) {
  std::string text = view.visibleText();
  for (const auto& sub : view.subviews()) {
    if (sub->isHidden()) continue;
    const std::string inner = textIn(*sub);
    if (!inner.empty()) text += (text.empty() ? "" : " ") + inner;
  }
  return text;
}

// Every one-choice list of General's panes, tapped row by row through its table: the
// screen ticks exactly the row tapped, and the footer shown is the one its choice has.
TEST_F(WakeScreenTest, EveryOneChoiceListTicksTheRowChosenAndShowsItsFooter) {
  // Each entry names a page, the capabilities that make the group appear on it, the group and the
  // rows to tap. The wake page is listed with no capabilities and with all of them, because those
  // two watches show different groups.
  struct List {
    const char* url;
    std::vector<std::string> capabilities;
    const char* group;
    std::vector<const char*> rows;  // tapped in this order
  };
  const List lists[] = {
      {"vazuda:root=GENERAL_LINK&path=WAKE_SCREEN_LINK", {}, "ON_WRIST_RAISE_GROUP_ID",
       {"ALLOW_PERSISTENT_APPS_ID", "ALWAYS_SHOW_WATCH_FACE_ID", "ALLOW_PERSISTENT_APPS_ID"}},
      {"vazuda:root=GENERAL_LINK&path=WAKE_SCREEN_LINK", allCapabilities_, "APP_STICKINESS_GROUP_ID",
       {"APP_STICKS_IN_SESSION_ID", "ONE_HOUR_WINDOW_ID", "ALWAYS_SHOW_WATCH_FACE_NO_STICKINESS_ID", "EIGHT_MINUTE_WINDOW_ID"}},
      {"vazuda:root=GENERAL_LINK&path=WAKE_SCREEN_LINK", allCapabilities_, "ON_TAP_GROUP_ID",
       {"LONG_WAKE_ID", "SHORT_WAKE_ID"}},
      {"vazuda:root=GENERAL_LINK&path=ORIENTATION_LINK", {}, "WRIST_CHOICE_ID", {"RIGHT_HAND_ID", "LEFT_HAND_ID"}},
      {"vazuda:root=GENERAL_LINK&path=ORIENTATION_LINK", {}, "ORIENTATION_CHOICE_ID", {"TUVO_ON_LEFT_ID", "TUVO_ON_RIGHT_ID"}},
  };
  for (const List& list : lists) {
    SCOPED_TRACE(list.group);
    // A fresh app for each watch: its capabilities decide the rows.
    driver_.reset();
    // The old driver is let go before the old app, and a new driver is in place before the next
    // launch. The fixture's SetUp runs once per test, so the loop has to renew both by itself.
    app_.reset();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    launchWithWatch(list.capabilities);
    ASSERT_FALSE(HasFatalFailure());
    app_->processURL(list.url, false);
    driver_->finishTransitions();
    auto* pane = dynamic_cast<ps::PSListController*>(top());
    ASSERT_TRUE(pane);
    for (const char* row : list.rows) {
      SCOPED_TRACE(row);
      // The row is picked by its visible name, which goes through the table as a user's touch
      // would, where the other wake cases call the selection method directly.
      ASSERT_TRUE(driver_->pickRow(pane->specifierForID(row)->name()));
      driver_->runUntilIdle();
      pane->table()->layoutIfNeeded();
      // The header is looked up again after each tap, so the footer text read from it below
      // belongs to the list as it now stands.
      auto header = pane->specifierForID(list.group);
      ASSERT_TRUE(header);
      // Turns the group's specifier into the table's section number, which is needed to ask the
      // table for cells and footer views.
      const auto section = ps::PSSpecifierIndex(pane->specifiers()).sectionForGroup(*header);
      ASSERT_TRUE(section);
      std::vector<std::string> ticked;
      // The ticks are read from the cells on the table and not from the specifiers. A tick left
      // behind on the old row would make the vector two long, and a tick that was not redrawn
      // would make it empty; both fail against the one expected row.
      for (long r = 0; r < pane->table()->numberOfRowsInSection(static_cast<long>(*section)); ++r) {
        auto cell = std::dynamic_pointer_cast<ps::PSTableCell>(
            pane->table()->cellForRowAtIndexPath({static_cast<long>(*section), r}));
        ASSERT_TRUE(cell);
        if (cell->isChecked()) ticked.push_back(cell->specifier()->identifier());
      }
      EXPECT_EQ(ticked, std::vector<std::string>{row});
      const std::string footer = header->property(ps::PSFooterTextGroupKey).stringValue();
      auto shown = pane->table()->footerViewForSection(static_cast<long>(*section));
      // A table with no footer view for the section counts as empty text, which is right for a
      // choice whose footer text is empty. Otherwise the words visible in the view must equal the
      // group's footer property.
      EXPECT_EQ(shown ? textIn(*shown) : std::string(), footer);
    }
  }
}

TEST_F(WakeScreenTest, AWatchWithoutTheCapabilitiesShowsTheSwitchAndTheFaceChoiceOnly) {
  // The key is worded in the negative: true stored under it ticks the row that lets the last used
  // app stay, as the checks below show.
  auto* pane = openWake({}, {{"com.orvek.vesk", kTRVViewOnWakeDisabledKey, Value(true)}});
  ASSERT_TRUE(pane);
  // This is the complete row list, so a crown, media, stickiness or tap row that slipped in on a
  // watch without the capabilities would fail here.
  EXPECT_EQ(rowIDs(*pane), (std::vector<std::string>{"WAKE_SCREEN_ON_WRIST_RAISE_SWITCH_ID", "ALLOW_PERSISTENT_APPS_ID",
                                                      "ALWAYS_SHOW_WATCH_FACE_ID"}));
  EXPECT_EQ(checked(*pane, "ON_WRIST_RAISE_GROUP_ID"), "ALLOW_PERSISTENT_APPS_ID");
  EXPECT_EQ(footer(*pane, "ON_WRIST_RAISE_GROUP_ID"), "The watch shows what you last used.");
  // Nothing stored: the switch shows on.
  EXPECT_EQ(pane->specifierForID("WAKE_SCREEN_ON_WRIST_RAISE_SWITCH_ID")->performGetter(), Value(true));
  ASSERT_NO_FATAL_FAILURE(tap(*pane, "ALWAYS_SHOW_WATCH_FACE_ID"));
  EXPECT_EQ(checked(*pane, "ON_WRIST_RAISE_GROUP_ID"), "ALWAYS_SHOW_WATCH_FACE_ID");
  EXPECT_EQ(footer(*pane, "ON_WRIST_RAISE_GROUP_ID"), "The watch always shows its face.");
}

TEST_F(WakeScreenTest, TurningTheWristRaiseOffAndOnTakesItsChoicesOutAndPutsThemBackAfterTheLastSwitch) {
  auto* pane = openWake(allCapabilities_);
  ASSERT_TRUE(pane);
  for (const char* id : {"WAKE_SCREEN_ON_WRIST_RAISE_SWITCH_ID", "WAKE_SCREEN_ON_CROWN_UP_SWITCH_ID"}) {
    EXPECT_EQ(pane->specifierForID(id)->performGetter(), Value(true)) << id;
  }
  // The full order is kept before anything is switched. Comparing with it after off and on shows
  // that the choices returned to their old place and not to the end of the list.
  const std::vector<std::string> full = rowIDs(*pane);
  ps::ZPSSyncJournal::shared().clear();
  pane->specifierForID("WAKE_SCREEN_ON_WRIST_RAISE_SWITCH_ID")->performSetter(Value(false));
  driver_->runUntilIdle();
  // The group header and its rows must go together; a header left alone would show an empty
  // section. The tap group does not depend on the wrist raise, so it has to stay.
  EXPECT_FALSE(pane->specifierForID("APP_STICKINESS_GROUP_ID"));
  EXPECT_FALSE(pane->specifierForID("EIGHT_MINUTE_WINDOW_ID"));
  EXPECT_TRUE(pane->specifierForID("ON_TAP_GROUP_ID"));
  const auto entries = ps::ZPSSyncJournal::shared().entries();
  ASSERT_EQ(entries.size(), 2u) << ps::ZPSSyncJournal::shared().description();
  // Stored inverted: the gesture is disallowed.
  EXPECT_EQ(entries[0].value, Value(true));
  // The user's switch and the stored key have opposite senses: switched off means a disallowed
  // gesture stored as true. This is why the value checked above is true for a switch set to false.
  EXPECT_EQ(entries[1].domain, kTRVWendrilDomain);
  EXPECT_EQ(entries[1].keys, std::vector<std::string>{kTRVDisallowWakeGestureKey});
  pane->specifierForID("WAKE_SCREEN_ON_WRIST_RAISE_SWITCH_ID")->performSetter(Value(true));
  driver_->runUntilIdle();
  EXPECT_EQ(rowIDs(*pane), full);
  // The media switch has no identifier: the stickiness group comes right after it.
  auto index = pane->indexOfSpecifierID("APP_STICKINESS_GROUP_ID");
  ASSERT_TRUE(index);
  // The media switch is checked by name because it cannot be found by ID. The entry right before
  // the stickiness header in the flat list must be that switch, which fixes the place where the
  // group is put back.
  EXPECT_EQ(pane->specifiers()[*index - 1]->name(), "Auto-launch Audio Apps");
}

TEST_F(WakeScreenTest, EachChoiceIsWrittenAndSentAsThatOneKey) {
  auto* pane = openWake(allCapabilities_);
  ASSERT_TRUE(pane);
  struct Case {
    const char* row;  // tapped, or a switch turned off
    const char* domain;
    const char* key;
    Value value;
  };
  // The stickiness rows write 30, 3600, -1 and 120, in that order. The eight-minute row is ticked
  // by default, so it comes last to be a real change, and the footer check after the loop depends
  // on 120 being the last timeout written.
  const Case cases[] = {
      {"APP_STICKS_IN_SESSION_ID", "com.orvek.vesk", kTRVOnWakeTimeoutSecondsKey, Value(std::int64_t{30})},
      {"ONE_HOUR_WINDOW_ID", "com.orvek.vesk", kTRVOnWakeTimeoutSecondsKey, Value(std::int64_t{3600})},
      {"ALWAYS_SHOW_WATCH_FACE_NO_STICKINESS_ID", "com.orvek.vesk", kTRVOnWakeTimeoutSecondsKey, Value(std::int64_t{-1})},
      {"EIGHT_MINUTE_WINDOW_ID", "com.orvek.vesk", kTRVOnWakeTimeoutSecondsKey, Value(std::int64_t{120})},
      {"LONG_WAKE_ID", kTRVSystemPrefsDomain, kTRVAutoScreenOffSecondsKey, Value(std::int64_t{70})},
      {"SHORT_WAKE_ID", kTRVSystemPrefsDomain, kTRVAutoScreenOffSecondsKey, Value(std::int64_t{15})},
      {"WAKE_SCREEN_ON_CROWN_UP_SWITCH_ID", kTRVWendrilDomain, kTRVEnableRotateToWakeKey, Value(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ps::ZPSSyncJournal::shared().clear();
    auto row = pane->specifierForID(c.row);
    ASSERT_TRUE(row);
    // A switch is set to off and read back through its getter; the other rows are tapped through
    // the table. Both ways then meet the same journal checks.
    if (row->cellType() == ps::PSSwitchCell) {
      row->performSetter(Value(false));
      EXPECT_EQ(row->performGetter(), Value(false));
    } else {
      ASSERT_NO_FATAL_FAILURE(tap(*pane, c.row));
      // The key decides in which group the tick must show. It is made into a string first so that
      // the comparison is of the text and not of two pointers.
      const char* group = std::string(c.key) == kTRVAutoScreenOffSecondsKey ? "ON_TAP_GROUP_ID" : "APP_STICKINESS_GROUP_ID";
      EXPECT_EQ(checked(*pane, group), c.row);
    }
    // The four facts checked for each row are the value written, the domain, the single key sent
    // and the watch it is meant for. The journal was cleared at the top of the round, so an extra
    // write or request raises the count above two.
    const auto entries = ps::ZPSSyncJournal::shared().entries();
    ASSERT_EQ(entries.size(), 2u) << ps::ZPSSyncJournal::shared().description();
    EXPECT_EQ(entries[0].kind, ps::ZPSJournalEntry::Kind::Write);
    EXPECT_EQ(entries[0].value, c.value);
    EXPECT_EQ(entries[1].kind, ps::ZPSJournalEntry::Kind::SyncRequest);
    EXPECT_EQ(entries[1].domain, c.domain);
    EXPECT_EQ(entries[1].keys, std::vector<std::string>{c.key});
    EXPECT_EQ(entries[1].pairingID, id_.string());
  }
  // Read after the later rows have been changed as well: the tap and crown choices must leave the
  // footer of the stickiness group alone.
  EXPECT_EQ(footer(*pane, "APP_STICKINESS_GROUP_ID"), "An app used in the last 2 minutes comes back on a wrist raise.");
}

// The wrist apps at the end of the root list, from the install service the test plays.
class RootListAppsTest : public SettingsHostTest {
 protected:
  // Returns to the top and gives the root list as the type that owns the wrist app rows, or null
  // if another controller is at the bottom of the stack. The pointer stays valid while the app is
  // running, as the root is not popped.
  TRVSettingsListController* root() {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    return dynamic_cast<TRVSettingsListController*>(app_->settingsController()->viewControllers().front().get());
  }
  // The rows after the General row, group titles in brackets.
  std::vector<std::string> appRows(ps::PSListController& list) {
    // Each app becomes "name=state", for example "Tide=2", so one vector shows the order, the
    // section and the install state together. Rows without an install state, such as General, are
    // left out, and -1 would mark a state that is not a number.
    std::vector<std::string> out;
    for (const auto& row : list.specifiers()) {
      if (row->isGroup()) {
        // Groups without a title only space the list, so they are skipped; those with one show
        // where the installed and the available apps begin.
        if (!row->name().empty()) out.push_back("[" + row->name() + "]");
      } else if (row->cellType() == ps::PSSpinnerCell) {
        out.push_back("spinner");
      } else if (row->hasProperty(kTRVMarionelInstallationStateKey)) {
        out.push_back(row->name() + "=" + std::to_string(row->property(kTRVMarionelInstallationStateKey).int64Value(-1)));
      }
    }
    return out;
  }
  // Reloads the list and waits until the service's answer has been taken.
  void reloadAndSettle(TRVSettingsListController& list) {
    list.reloadSpecifiers();
    // Every answer asked for so far, this one last: the list is its only asker.
    const std::size_t asked = installService_->fetches();
    // The count of questions is taken after the reload, so it includes this one. If three have
    // been asked, the wait ends once three answers are taken; stopping at the first new answer
    // could leave an older one to judge by.
    ASSERT_TRUE(driver_->runUntil([&] { return list.wristApps()->answersTaken() >= asked; }, 30));
  }
  bool waitFor(const std::function<bool()>& done) { return driver_->runUntil(done, 30); }
};

TEST_F(RootListAppsTest, InstalledAndAvailableAppsFollowTheServiceAndASameAnswerChangesNothing) {
  // State 2 puts an app among the installed ones, while 1 and 5 put it among the available ones.
  // The order given here is not the order shown: "aster" comes before "Tide" in spite of its small
  // letter.
  installService_->setApps({{"com.example.tide.wrist", Value(FakeInstallService::app("com.example.tide.wrist", "Tide", 2))},
                            {"com.example.aster.wrist", Value(FakeInstallService::app("com.example.aster.wrist", "aster", 2))},
                            {"com.example.bramble.wrist", Value(FakeInstallService::app("com.example.bramble.wrist", "Bramble", 1))},
                            {"com.example.cove.wrist", Value(FakeInstallService::app("com.example.cove.wrist", "Cove", 5))},
                            // Never rows of their own.
                            {"com.orvek.stocks.watchapp", Value(FakeInstallService::app("com.orvek.stocks.watchapp", "Stocks", 2))},
                            {TRVKorvanePartnerWatchAppBundleID(), Value(FakeInstallService::app(TRVKorvanePartnerWatchAppBundleID(), "Stride", 2))}});
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* list = root();
  ASSERT_TRUE(list);
  // The answers that came before the app had its watch are gone by now.
  ASSERT_NO_FATAL_FAILURE(reloadAndSettle(*list));
  // The partner's wrist app fills the partner row, above the sections.
  const std::vector<std::string> expected{"Workout Partner=2", "[Installed Apps]", "aster=2", "Tide=2",
                                          "[Available Apps]",  "Bramble=1",        "Cove=5"};
  // The Stocks app appears nowhere and the partner's app under no section, though the service
  // reports both as installed. The partner's state shows on the row that stands above the
  // sections.
  EXPECT_EQ(appRows(*list), expected);
  const auto& rows = list->specifiers();
  // The partner row is found by the bundle ID it carries, since its visible name is not the name
  // the service gave.
  const auto partner = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
    return row->property(kTRVMarionelAppBundleIDKey) == Value(TRVKorvanePartnerWatchAppBundleID());
  });
  ASSERT_NE(partner, rows.end());
  EXPECT_EQ((*partner)->detailControllerClass(), kTRVKorvaneSettingsControllerClass);
  // The row's identifier is the wrist app's bundle ID with ".phone" added, while the property
  // checked below keeps the plain wrist ID. Mixing up the two would look for a row that does not
  // exist.
  auto tide = list->specifierForID("com.example.tide.wrist.phone");
  ASSERT_TRUE(tide);
  EXPECT_EQ(tide->cellType(), ps::PSLinkListCell);
  EXPECT_EQ(tide->detailControllerClass(), "TRVMarionelAppListController");
  EXPECT_EQ(tide->property(kTRVMarionelAppBundleIDKey), Value("com.example.tide.wrist"));
  // An installed app links to a page of its own, but an offered one has none to open yet, so its
  // row is a title and value cell.
  EXPECT_EQ(list->specifierForID("com.example.cove.wrist.phone")->cellType(), ps::PSTitleValueCell);
  // Bramble is in state 1, an install under way, which is what makes the list report rows as
  // pending.
  EXPECT_TRUE(list->wristApps()->hasRowsPendingInstallation());

  // The same answer again: the very same rows stay.
  ASSERT_NO_FATAL_FAILURE(reloadAndSettle(*list));
  // The pointer kept from before the reload is compared, not just the identifier. Rebuilding equal
  // rows would pass the text check below but fail here.
  EXPECT_EQ(list->specifierForID("com.example.tide.wrist.phone"), tide);
  EXPECT_EQ(appRows(*list), expected);

  // Bramble installed: it moves to the installed section, nothing is pending.
  installService_->setApps({{"com.example.tide.wrist", Value(FakeInstallService::app("com.example.tide.wrist", "Tide", 2))},
                            {"com.example.aster.wrist", Value(FakeInstallService::app("com.example.aster.wrist", "aster", 2))},
                            {"com.example.bramble.wrist", Value(FakeInstallService::app("com.example.bramble.wrist", "Bramble", 2))},
                            {"com.example.cove.wrist", Value(FakeInstallService::app("com.example.cove.wrist", "Cove", 5))}});
  installService_->sendState("com.example.bramble.wrist", 2);
  // The size alone would not do as a condition, because the list has seven entries before the
  // change too. Index 3 held "Tide=2" then and holds "Bramble=2" after "aster" once the move is
  // done.
  ASSERT_TRUE(driver_->runUntil([&] { return appRows(*list).size() == 7 && appRows(*list)[3] == "Bramble=2"; }, 10))
      << ::testing::PrintToString(appRows(*list));
  EXPECT_EQ(appRows(*list), (std::vector<std::string>{"Workout Partner=2", "[Installed Apps]", "aster=2", "Bramble=2", "Tide=2",
                                                      "[Available Apps]", "Cove=5"}));
  EXPECT_FALSE(list->wristApps()->hasRowsPendingInstallation());
}

TEST_F(RootListAppsTest, OneAppTakingAnothersPlaceInTheSameStateIsShown) {
  installService_->setApps({{"com.example.tide.wrist", Value(FakeInstallService::app("com.example.tide.wrist", "Tide", 2))}});
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* list = root();
  // Two entries means the section title and the one app, so the wait ends when Tide has been shown
  // and there is something to replace.
  ASSERT_TRUE(driver_->runUntil([&] { return appRows(*list).size() == 2; }, 10)) << ::testing::PrintToString(appRows(*list));
  // Same count, same state at each place, another app; then the same app renamed.
  installService_->setApps({{"com.example.reed.wrist", Value(FakeInstallService::app("com.example.reed.wrist", "Reed", 2))}});
  ASSERT_NO_FATAL_FAILURE(reloadAndSettle(*list));
  // The list before was also one title and one app in state 2. A check for changes that compared
  // only the number of rows and their states would keep Tide on screen.
  EXPECT_EQ(appRows(*list), (std::vector<std::string>{"[Installed Apps]", "Reed=2"}));
  // Now the bundle ID and the state stay and the name alone is new, so the name must be part of
  // the comparison as well.
  installService_->setApps({{"com.example.reed.wrist", Value(FakeInstallService::app("com.example.reed.wrist", "Reed Notes", 2))}});
  ASSERT_NO_FATAL_FAILURE(reloadAndSettle(*list));
  EXPECT_EQ(appRows(*list), (std::vector<std::string>{"[Installed Apps]", "Reed Notes=2"}));
}

TEST_F(RootListAppsTest, AFailedOrEmptyAnswerTakesTheSpinnerAndTheRowsAwayAndTheListServesOn) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* list = root();
  // The first answer is empty since no apps were given to the service. The wait is for an answer
  // taken, not for rows, because no rows will come.
  ASSERT_TRUE(waitFor([&] { return list->wristApps() && list->wristApps()->answersTaken() > 0; }));
  EXPECT_EQ(appRows(*list), std::vector<std::string>{});
  // State 0 also counts as available, next to the 1 and 5 used in the case above.
  installService_->setApps({{"com.example.tide.wrist", Value(FakeInstallService::app("com.example.tide.wrist", "Tide", 0))}});
  ASSERT_NO_FATAL_FAILURE(reloadAndSettle(*list));
  EXPECT_EQ(appRows(*list), (std::vector<std::string>{"[Available Apps]", "Tide=0"}));
  // The service fails, with nothing: the rows go, the rest of the list stays.
  installService_->setApps({});
  // The error comes together with an empty set of apps. After it the app rows must go without a
  // spinner left turning, and no alert may appear, as the rest of the settings does not need the
  // install service.
  installService_->setError("the install daemon is not running");
  ASSERT_NO_FATAL_FAILURE(reloadAndSettle(*list));
  EXPECT_EQ(appRows(*list), std::vector<std::string>{});
  EXPECT_TRUE(list->specifierForID(kGeneralSpecifierID));
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(RootListAppsTest, WithInstallsRestrictedAvailableRowsAreDisabledAndInstalledOnesNot) {
  // The restriction is written and synchronised before the launch, so the rows are built with it
  // in force from the first answer on.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("allowAppInstallation", Value(std::int64_t{2}), "com.orvek.managedsettings").ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.managedsettings").ok());
  installService_->setApps({{"com.example.tide.wrist", Value(FakeInstallService::app("com.example.tide.wrist", "Tide", 2))},
                            {"com.example.cove.wrist", Value(FakeInstallService::app("com.example.cove.wrist", "Cove", 5))}});
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* list = root();
  // Four entries are two section titles with one app each, so both apps have arrived before either
  // is judged.
  ASSERT_TRUE(driver_->runUntil([&] { return appRows(*list).size() == 4; }, 10)) << ::testing::PrintToString(appRows(*list));
  // An app already on the watch can still be opened and managed; the restriction falls on the row
  // that would start an install.
  EXPECT_TRUE(list->specifierForID("com.example.tide.wrist.phone")->isEnabled());
  EXPECT_FALSE(list->specifierForID("com.example.cove.wrist.phone")->isEnabled());
}

TEST(InstallProgressTest, OnlyTheTwoPhasesReachTheRowsAsPercentOfTheWhole) {
  struct Case {
    std::int64_t phase;
    double percent;
    std::optional<double> whole;
  };
  // Phase 1 covers 0 to 54 of the whole and phase 2 the remaining 46. Phase 2 at 50 percent is
  // thus 54 + 0.5 * 46 = 77. Phases 0 and 3 give no payload, so they cannot move the bar.
  for (const Case& c : {Case{0, 50, std::nullopt}, Case{1, 0, 0.0}, Case{1, 100, 54.0}, Case{2, 0, 54.0}, Case{2, 50, 77.0},
                        Case{2, 100, 100.0}, Case{3, 50, std::nullopt}}) {
    auto payload = TRVInstallProgressPayload("com.example.tide.wrist", c.percent, c.phase);
    // Whether there is a payload is asserted before it is read, so a phase that wrongly yields
    // nothing ends the test instead of dereferencing an empty optional.
    ASSERT_EQ(payload.has_value(), c.whole.has_value()) << c.phase;
    if (c.whole) {
      EXPECT_DOUBLE_EQ((*payload)["progress"].doubleValue(-1), *c.whole) << c.phase << " " << c.percent;
    }
  }
}

TEST_F(RootListAppsTest, TheRowInstallsAndCallsOffAndShowsTheProgressItWasLastTold) {
  installService_->setApps({{"com.example.cove.wrist", Value(FakeInstallService::app("com.example.cove.wrist", "Cove", 5))}});
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* list = root();
  ASSERT_TRUE(driver_->runUntil([&] { return appRows(*list).size() == 2; }, 10)) << ::testing::PrintToString(appRows(*list));
  auto row = list->specifierForID("com.example.cove.wrist.phone");
  ASSERT_TRUE(row);
  // The cell class has to be registered before a cell can be made for the row; otherwise the cast
  // in the lambda below has nothing of this type to find.
  TRVApplicationLinkCell::registerClass();
  // Makes a new cell for the same row and brings it to the state a shown cell has: filled from the
  // row, sized and laid out. Calling it again plays the list making the row's cell anew, and null
  // comes back if the cell is of another class.
  auto make = [&] {
    auto cell = std::dynamic_pointer_cast<TRVApplicationLinkCell>(ps::PSTableCell::cellForSpecifier(row, "app"));
    if (cell) {
      cell->refreshCellContentsWithSpecifier(row);
      cell->setFrame({0, 0, 375, 60});
      cell->layoutSubviews();
    }
    return cell;
  };
  auto cell = make();
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->appID(), "com.example.cove.wrist");
  // The inline button is what the rest of the case presses, so its absence ends the test here.
  ASSERT_TRUE(cell->useInlineInstallButtonUI());
  EXPECT_FALSE(cell->installButton()->isHidden());
  EXPECT_TRUE(cell->installSpinnerButton()->isHidden());

  // The touch is sent straight to the button. The request, the row's new state 1 and the change
  // from button to spinner are then checked without waiting, so they must happen within the press.
  cell->installButton()->sendActionsForControlEvents(platform::ui::UIControlEventTouchUpInside);
  EXPECT_EQ(installService_->requests(), std::vector<std::string>{"install com.example.cove.wrist"});
  EXPECT_EQ(row->property(kTRVMarionelInstallationStateKey), Value(std::int64_t{1}));
  EXPECT_TRUE(cell->installButton()->isHidden());
  EXPECT_TRUE(cell->installSpinnerButton()->showingSpinner());
  // Progress for another app changes nothing; the first value above 0 replaces the spinner.
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  // The posts are counted from here, so progress notices from before this point do not satisfy the
  // waits.
  const std::size_t posts = center.postCount(kTRVInstallProgressNotificationName);
  installService_->sendProgress("com.example.tide.wrist", 40, 1);
  installService_->sendProgress("com.example.cove.wrist", 0, 1);
  // Waits until both notices have been posted, the one for the other app and the one with 0
  // percent. Only then does a spinner that is still turning show that the two were ignored.
  ASSERT_TRUE(waitFor([&] { return center.postCount(kTRVInstallProgressNotificationName) >= posts + 2; }));
  EXPECT_TRUE(cell->installSpinnerButton()->showingSpinner());
  installService_->sendProgress("com.example.cove.wrist", 50, 2);
  ASSERT_TRUE(waitFor([&] { return center.postCount(kTRVInstallProgressNotificationName) >= posts + 3; }));
  EXPECT_FALSE(cell->installSpinnerButton()->showingSpinner());
  // Half of phase 2 is 54 + 23 = 77 of the whole, the same sum as in the payload test. The value
  // 50 as it was sent must not reach the button.
  EXPECT_DOUBLE_EQ(cell->installSpinnerButton()->progress(), 77.0);
  // A row made again while it installs shows that progress at once.
  auto again = make();
  // A new cell has received no notice itself, so the 77 must come from what is remembered for the
  // app and not from the older cell.
  EXPECT_DOUBLE_EQ(again->installSpinnerButton()->progress(), 77.0);

  // While the app installs, the progress button is the way to call it off. It asks the service to
  // remove the app and puts the row into state 4, in which neither button shows and the label
  // speaks instead.
  cell->installSpinnerButton()->sendActionsForControlEvents(platform::ui::UIControlEventTouchUpInside);
  EXPECT_EQ(installService_->requests().back(), "remove com.example.cove.wrist");
  EXPECT_EQ(row->property(kTRVMarionelInstallationStateKey), Value(std::int64_t{4}));
  EXPECT_EQ(cell->valueLabel()->text(), "Removing\u2026");
  EXPECT_TRUE(cell->installButton()->isHidden());
  EXPECT_TRUE(cell->installSpinnerButton()->isHidden());
  // A row made for an app that no longer installs forgets its progress.
  make();
  // The remembered progress belongs to the class and is keyed by app ID, so it outlives the cells.
  // If it stayed after a cancelled install, the next install would start its bar at 77.
  EXPECT_DOUBLE_EQ(TRVApplicationLinkCell::cachedProgress("com.example.cove.wrist"), 0.0);
}

TEST_F(RootListAppsTest, ThePerAppSwitchInstallsAndSettlesOnTheServicesAnswer) {
  installService_->setApps({{"com.example.tide.wrist", Value(FakeInstallService::app("com.example.tide.wrist", "Tide", 2))}});
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* list = root();
  ASSERT_TRUE(driver_->runUntil([&] { return appRows(*list).size() == 2; }, 10)) << ::testing::PrintToString(appRows(*list));
  // The page is made but not pushed; the shared pointer keeps it alive. Its switch is worked
  // through the specifier, with no transitions to wait for.
  auto page = std::dynamic_pointer_cast<TRVMarionelAppListController>(
      list->controllerForSpecifier(list->specifierForID("com.example.tide.wrist.phone")));
  ASSERT_TRUE(page);
  auto toggle = page->specifierForID(kTRVShowsOnKivraID);
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->performGetter(), Value(true));
  EXPECT_EQ(page->specifierForID(kTRVShowOnKivraGroupID)->property(ps::PSFooterTextGroupKey), Value(""));

  // Off, accepted (removal under way): the footer says so until the service reports.
  installService_->setAnswer(4);
  // The service's answer was set just before this, since the request is made from within the
  // setter and the answer may be taken soon after.
  toggle->performSetter(Value(false));
  ASSERT_TRUE(waitFor([&] { return page->specifier()->property(kTRVMarionelInstallationStateKey) == Value(std::int64_t{4}); }));
  EXPECT_EQ(installService_->requests().back(), "remove com.example.tide.wrist");
  // In state 4 the switch already reads off although the app is still being removed; the footer is
  // what tells the user that it is not done.
  EXPECT_EQ(toggle->performGetter(), Value(false));
  EXPECT_EQ(page->specifierForID(kTRVShowOnKivraGroupID)->property(ps::PSFooterTextGroupKey), Value("Removing\u2026"));
  // State 5, the app merely on offer, ends the removal. The footer empties and the switch stays
  // off.
  installService_->sendState("com.example.tide.wrist", 5);
  ASSERT_TRUE(waitFor([&] { return page->specifierForID(kTRVShowOnKivraGroupID)->property(ps::PSFooterTextGroupKey) == Value(""); }));
  EXPECT_EQ(toggle->performGetter(), Value(false));

  // On, refused (the service answers 3): the switch settles off at once.
  installService_->setAnswer(3);
  toggle->performSetter(Value(true));
  // Between the tap and the answer the switch reads as the user set it. The wait below then sees
  // it fall back to off by itself once the refusal arrives.
  EXPECT_EQ(toggle->performGetter(), Value(true));
  ASSERT_TRUE(waitFor([&] { return toggle->performGetter() == Value(false); }));
  EXPECT_EQ(installService_->requests().back(), "install com.example.tide.wrist");
  EXPECT_EQ(page->specifierForID(kTRVShowOnKivraGroupID)->property(ps::PSFooterTextGroupKey), Value(""));
}

TEST_F(SettingsHostTest, ThePartnerAppsIdentifiersAreOverriddenOnlyOnAnInternalInstall) {
  // The overrides are written first and read while the install is not yet marked as internal. The
  // built-in values returned then show that the override domain is ignored and not merely empty.
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("StoreID", Value("42"), kTRVKorvaneOverrideDomain).ok());
  ASSERT_TRUE(defaults.setAppValue("BundleExtensionID", Value("com.example.other.wrist"), kTRVKorvaneOverrideDomain).ok());
  ASSERT_TRUE(defaults.synchronize(kTRVKorvaneOverrideDomain).ok());
  // The default watch app ID is built from the partner's phone app ID with a suffix, so the two
  // cannot drift apart.
  EXPECT_EQ(TRVKorvanePartnerStoreID(), 604118520);
  EXPECT_EQ(TRVKorvanePartnerWatchAppBundleID(), TRVKorvanePartnerBundleID() + ".tivolenapp");
  EXPECT_EQ(TRVKorvanePartnerMinimumAppVersion(), "5.1");
  ASSERT_TRUE(defaults.setAppValue(kMGBInternalInstallKey, Value(true), kMGBSupportDomain).ok());
  ASSERT_TRUE(defaults.synchronize(kMGBSupportDomain).ok());
  // The override was stored as the text "42" and is read back as the number 42, so the reading has
  // to convert it.
  EXPECT_EQ(TRVKorvanePartnerStoreID(), 42);
  EXPECT_EQ(TRVKorvanePartnerWatchAppBundleID(), "com.example.other.wrist");
  // No override was stored for the minimum version, so it must keep its built-in value when the
  // other two change.
  EXPECT_EQ(TRVKorvanePartnerMinimumAppVersion(), "5.1");
}

// The set-up's settings pane gets a section of its own at the list's end, and shows only
// there, on an internal install that does not hide it; everywhere else it is not shown.
TEST_F(SettingsHostTest, TheInternalSettingsRowEndsTheListOnlyOnAnInternalInstallThatShowsIt) {
  const fs::path bundle = platform::files::devicePath(kTRVInternalSettingsBundlePath);
  // The pane is a bundle at its own fixed path, with an identifier and a name as any pane has. The
  // name is not used for the special row, which must read "Internal Settings".
  platform::bundle::testing::writePropertyList(
      bundle / "Info.plist", Value(Dictionary{{"CFBundleIdentifier", Value("com.example.setupsettings")},
                                              {"CFBundleDisplayName", Value("Set-Up Settings")}}));
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  struct Case {
    const char* name;
    bool internal, hidden, shown;
  };
  // Hiding is tried only on an internal install, where it makes a difference. The three cases run
  // in one app, so each reload has to undo what the one before it did.
  for (const Case& c : {Case{"customer", false, false, false}, Case{"internal", true, false, true},
                        Case{"internalHidden", true, true, false}}) {
    SCOPED_TRACE(c.name);
    setInternal(c.internal);
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("SuppressInternalSettingsUI", Value(c.hidden), kVazudaDomain).ok());
    root->reloadSpecifiers();
    const auto ids = rowIDs(*root);
    // back() on an empty vector is undefined, so there must be at least one row before the last
    // one is looked at.
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back() == kTRVInternalSettingsSpecifierID, c.shown);
    // The bundle's own identifier is looked for among the ordinary rows. It is expected there
    // exactly when the special row is not shown, so in each of the three cases the pane has one
    // row and not two or none.
    const bool shownAmongPanes = std::find(ids.begin(), ids.end(), "com.example.setupsettings") != ids.end();
    EXPECT_EQ(shownAmongPanes, !c.shown) << "the pane shows once";
    if (!c.shown) continue;
    auto row = root->specifierForID(kTRVInternalSettingsSpecifierID);
    EXPECT_EQ(row->name(), "Internal Settings");
    EXPECT_EQ(row->property(ps::PSSpecifierSearchPlistKey), Value("CompanionInternalSettings"));
    const auto path = root->indexPathForSpecifier(*row);
    ASSERT_TRUE(path);
    // The row is at the very end of the list and may lie below the visible part. It is scrolled
    // into view so that the search for its text finds a drawn cell.
    root->table()->scrollToRowAtIndexPath(*path, platform::ui::UITableViewScrollPosition::Bottom, false);
    driver_->finishTransitions();
    EXPECT_TRUE(driver_->find("text:Internal Settings"));
  }
}

// The app layout row opens its bundle's own page; a bundle that is not there gives an
// empty page, and the list serves on.
TEST_F(SettingsHostTest, TheAppLayoutRowOpensAnEmptyPageWithoutItsBundle) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto root = app_->settingsController()->rootListController();
  ASSERT_TRUE(root->specifierForID(kTRVAppLayoutSpecifierID));
  // This static choice tells which rows get their controller from
  // customControllerForRootSpecifierID. App Layout does and General does not, and an ID it does
  // not know must give null instead of some default page.
  EXPECT_TRUE(TRVSettingsListController::wantsCustomControllerForRootSpecifierID(kTRVAppLayoutSpecifierID));
  EXPECT_FALSE(TRVSettingsListController::wantsCustomControllerForRootSpecifierID(kGeneralSpecifierID));
  EXPECT_FALSE(root->customControllerForRootSpecifierID("NO_SUCH_ROW"));
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->tap("text:App Layout"));
  driver_->finishTransitions();
  auto* page = top();
  ASSERT_TRUE(page);
  // The name is that of the plain base class, so no settings page was substituted. Here a missing
  // bundle gives no alert, unlike a pane row whose bundle has no code.
  EXPECT_EQ(page->className(), "UIViewController") << "an empty page";
  EXPECT_TRUE(driver_->alerts().empty());
}

// A watch heard nearby that is none of the paired ones puts Pair New Watch under the
// watch's row; the paired watch heard again does not; going to the background takes the
// button away until a watch is heard again.
TEST_F(SettingsHostTest, AnUnpairedWatchNearbyOffersToPairItUntilTheAppGoesAway) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  driver_->finishTransitions();
  auto root = app_->settingsController()->rootListController();
  // Plays the discovery of a watch by posting the notification that the proximity manager would
  // send, with an identifier and a signal strength. Letting the transitions finish gives the list
  // time to add its row.
  const auto heard = [&](const std::string& identifier) {
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(
        platform::proximity::PPDeviceWasDiscoveredNotification, nullptr,
        Dictionary{{platform::proximity::PPDiscoveredDeviceIdentifierKey, Value(identifier)},
                   {platform::proximity::PPDiscoveredDeviceRSSIKey, Value(std::int64_t{-50})}});
    driver_->finishTransitions();
  };
  // Demands that the button stand directly after the active watch's row. The end of the vector is
  // checked before stepping past the watch, so a list without the button gives false and no read
  // beyond the end.
  const auto buttonAfterWatch = [&] {
    const auto ids = rowIDs(*root);
    const auto at = std::find(ids.begin(), ids.end(), kActiveWatchSpecifierID);
    return at != ids.end() && at + 1 != ids.end() && *(at + 1) == kTRVPairNewWatchSpecifierID;
  };
  // This is the identifier launchWithWatch stored for the paired watch. The list must compare the
  // heard identifier, given as text, with the one the registry keeps as a UUID.
  heard(kWatchBluetoothID);
  EXPECT_FALSE(root->specifierForID(kTRVPairNewWatchSpecifierID)) << "the paired watch itself";
  heard("0F3C6A1E-7D42-4B8E-A5C9-2E71D0B4F836");
  ASSERT_TRUE(buttonAfterWatch());
  EXPECT_TRUE(driver_->find("text:Pair New Watch"));
  // A reload keeps it while the watch was heard.
  root->reloadSpecifiers();
  EXPECT_TRUE(buttonAfterWatch());

  // The background notice is posted directly; the app is not really suspended. It must clear both
  // the row and the memory that a watch was heard, and the reload below tests the second of these.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::ui::UIApplicationDidEnterBackgroundNotification);
  driver_->finishTransitions();
  EXPECT_FALSE(root->specifierForID(kTRVPairNewWatchSpecifierID));
  root->reloadSpecifiers();
  EXPECT_FALSE(root->specifierForID(kTRVPairNewWatchSpecifierID)) << "not heard since";

  // The same watch as before is heard again. It must count as new, or the button would stay away
  // for good once the app had been in the background.
  heard("0F3C6A1E-7D42-4B8E-A5C9-2E71D0B4F836");
  ASSERT_TRUE(buttonAfterWatch());
  ASSERT_TRUE(driver_->tap("text:Pair New Watch"));
  // The tap may lead straight into the set-up or to an alert first. Either one shows that the
  // request was made, so the wait accepts both.
  EXPECT_TRUE(driver_->runUntil([&] { return app_->isInSetupFlow() || !driver_->alerts().empty(); }, 30))
      << "the tap asks for a new pairing";
}

// A watch with a plan of its own shows the cellular row where its pane is installed. Tapped
// before the watch has a plan, the row waits for the plan manager's word, a spinner in its
// cell, and then opens its pane (here one with no code, so the list's alert says so); a
// tap on another row meanwhile ends the wait; with a plan it opens at once.
TEST_F(SettingsHostTest, TheCellularRowWaitsForThePlansBeforeItOpens) {
  namespace tel = platform::telephony;
  const auto telephony = [](const char* key, Value value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), tel::kCTSettingsDomain).ok());
  };
  launchWithWatch({kTRVCellularPlansCapability});
  ASSERT_FALSE(HasFatalFailure());
  driver_->finishTransitions();
  auto root = app_->settingsController()->rootListController();
  root->reloadSpecifiers();
  // The watch has the capability at this point but the pane's bundle is not on disk, so both
  // conditions are needed for the row.
  EXPECT_FALSE(root->specifierForID(kTRVCellularSpecifierID)) << "no pane installed";
  platform::bundle::testing::writePropertyList(
      platform::files::devicePath(kTRVCellularSettingsBundlePath) / "Info.plist",
      Value(Dictionary{{"CFBundleIdentifier", Value("com.example.cellular")}}));
  root->reloadSpecifiers();
  driver_->finishTransitions();
  // The identifiers are copied into a local vector, and the two guards below keep the iterator
  // inside it before the entry after Sounds is read.
  const auto ids = rowIDs(*root);
  const auto sounds = std::find(ids.begin(), ids.end(), kTRVSoundsSpecifierID);
  ASSERT_NE(sounds, ids.end());
  ASSERT_NE(sounds + 1, ids.end());
  EXPECT_EQ(*(sounds + 1), kTRVCellularSpecifierID);

  const auto cell = [&] {
    auto path = root->indexPathForSpecifier(*root->specifierForID(kTRVCellularSpecifierID));
    return path ? root->table()->cellForRowAtIndexPath(*path) : nullptr;
  };
  // Looks at the accessory view of the cell on show. No cell, no accessory or an accessory of
  // another kind all count as not spinning, so the check can be used before, during and after the
  // wait.
  const auto spinning = [&] {
    auto shown = cell();
    auto* spinner = shown ? dynamic_cast<platform::ui::UIActivityIndicatorView*>(shown->accessoryView.get()) : nullptr;
    return spinner && spinner->isAnimating();
  };
  // The plan manager's word, as every observer hears it; the list's own observer, added
  // first, has handed it to the main queue by the time this one hears it.
  std::atomic<int> words{0};
  auto& plans = tel::ZPHCellularPlanManager::sharedInstance();
  // The observer counts into a local by reference, so it has to be removed before the test ends;
  // the token is kept for that. The counter is atomic because the word may come on another thread.
  const auto token = plans.addPlanInfoDidChangeObserver([&](const std::optional<platform::Error>&) { ++words; });
  // Asks for the plans and waits for a word newer than those already counted. Running until idle
  // afterwards lets the list act on what its own observer put on the main queue.
  const auto planWord = [&] {
    const int before = words;
    plans.updateCellularPlansWithFetch(false);
    ASSERT_TRUE(driver_->runUntil([&] { return words > before; }));
    driver_->runUntilIdle();
  };
  // The alert's title is read only after the wait has seen an alert; if the wait runs out, the &&
  // stops before front() is called on an empty list.
  const auto alertShown = [&] {
    return driver_->runUntil([&] { return !driver_->alerts().empty(); }) &&
           driver_->alerts().front().title == "Unable to Open Settings";
  };

  // The manager holds its word: the row waits.
  telephony("PlanInfoSilent", Value(true));
  ASSERT_TRUE(driver_->tap("text:Cellular"));
  driver_->finishTransitions();
  // The manager was told to keep silent, so the list stays in its waiting state long enough to be
  // looked at. Spinner, flag and missing alert together show a row that waits and has not opened.
  EXPECT_TRUE(spinning());
  EXPECT_TRUE(root->navigateWhenReceivingCellularPlanResult());
  EXPECT_TRUE(driver_->alerts().empty()) << "nothing opened yet";
  // Another row ends the wait: a later word opens nothing.
  ASSERT_TRUE(driver_->tap("text:Sounds & Haptics"));
  driver_->finishTransitions();
  // Both marks of the wait must be cleared by the tap on Sounds: the row that was loading and the
  // wish to navigate. With either left, the plan word sent below could open the cellular pane over
  // whatever the user is reading.
  EXPECT_FALSE(root->loadingSpecifier());
  EXPECT_FALSE(root->navigateWhenReceivingCellularPlanResult());
  app_->settingsController()->popToRootViewControllerAnimated(false);
  driver_->finishTransitions();
  EXPECT_FALSE(spinning());
  // The manager speaks again, and planWord delivers the late answer. No alert may follow, since
  // the only thing that would raise one here is the opening of the codeless pane.
  telephony("PlanInfoSilent", Value(false));
  ASSERT_NO_FATAL_FAILURE(planWord());
  EXPECT_TRUE(driver_->alerts().empty());

  // The word comes: the spinner goes and the pane is opened.
  ASSERT_TRUE(driver_->tap("text:Cellular"));
  // No word is sent by hand this time. The tap itself must ask the manager, and the answer alone
  // brings the pane up.
  EXPECT_TRUE(alertShown()) << "the tap asked the manager, whose word opened the pane";
  EXPECT_FALSE(root->loadingSpecifier());
  EXPECT_FALSE(spinning());
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  driver_->finishTransitions();

  // With a plan set up the pane opens at once, with no wait.
  telephony("PlanIsSetUp", Value(true));
  ASSERT_TRUE(driver_->tap("text:Cellular"));
  // Checked directly after the tap, before the driver runs anything further, so a wait that merely
  // ended quickly would still be seen.
  EXPECT_FALSE(root->loadingSpecifier());
  EXPECT_FALSE(root->navigateWhenReceivingCellularPlanResult());
  EXPECT_TRUE(alertShown());
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  driver_->finishTransitions();
  plans.removePlanInfoDidChangeObserver(token);
}

// The watch's paired-unlock side as the update pane asks it: its passcode, or no answer.
class FakeWatchUnlockSide : public platform::pairedunlock::PURemoteDeviceClient {
 public:
  // Answers within the call, while the lock is held. The handler must therefore not ask again on
  // the same thread, because the mutex is not recursive.
  void queryRemoteDeviceState(StateHandler done) override {
    std::lock_guard lock(mutex);
    ++queries;
    // An unreachable watch gives no state at all together with an error. The query was counted
    // before this branch, so the unlock cases expect one query here too.
    if (unreachable) {
      done(std::nullopt, platform::Error::withDescription(platform::pairedunlock::kPUErrorDomain, 0, "no answer"));
      return;
    }
    platform::pairedunlock::PURemoteDeviceState state;
    state.version = 0x60000;
    state.passcodeSet = passcode;
    done(state, std::nullopt);
  }
  // The update pane is expected to ask for the state only, so the actions are accepted and do
  // nothing.
  void requestRemoteDeviceRemoteAction(std::int64_t, std::int64_t) override {}
  void requestRemoteDeviceRemoveLockout() override {}
  void unpairForUnlock() override {}

  // The lock covers the answer and the counter during a query. The cases set passcode and
  // unreachable before they launch, so no query can be running at that time.
  std::mutex mutex;
  bool passcode = false;
  bool unreachable = false;
  int queries = 0;
};

// Adds to the base fixture a relay that offers an update and a watch whose passcode state can be
// set. Cases change the offer or the relay's flags before launching, open the pane by URL and
// follow its subState(): 3 with an update offered, 6 with it downloaded, 10 while it installs.
class SoftwareUpdatePaneTest : public SettingsHostTest {
 protected:
  void SetUp() override {
    SettingsHostTest::SetUp();
    // A fatal failure in the base set-up does not stop this method by itself, and the relay used
    // below would not be there.
    if (HasFatalFailure()) return;
    // A watch still without a passcode of its own, unless a case gives it one.
    unlockSide_ = std::make_shared<FakeWatchUnlockSide>();
    // Each client the app makes is this one shared object, so a case can set the watch's answer in
    // advance and count the queries whoever made the client.
    platform::pairedunlock::PURemoteDeviceClient::setMaker(
        [side = unlockSide_](std::weak_ptr<platform::pairedunlock::PUConnectionDelegate>) { return side; });
    // The relay the fixture stands in with, offering an update.
    relay_ = updateRelay_;
    ASSERT_TRUE(relay_);
    // The offer is a shared object that the relay hands out, so a case can add documentation to
    // it, or take it away, until the pane scans.
    relay_->offer = std::make_shared<ur::SUBDescriptor>();
    relay_->offer->productVersion = "7.1";
    relay_->offer->productBuildVersion = "21S100";
    relay_->offer->productSystemName = "Kivra";
    relay_->offer->downloadSize = 1 << 20;
  }
  void TearDown() override {
    // The maker is global and holds the fake, so it is cleared here; otherwise the next test would
    // talk to this test's watch. The base fixture is taken down last, since the relay belongs to
    // it.
    platform::pairedunlock::PURemoteDeviceClient::setMaker({});
    relay_.reset();
    SettingsHostTest::TearDown();
  }
  // Opens the pane through the app's URL handling and gives null when another page is on top,
  // which the cases assert on.
  TRVSoftwareUpdateController* openPane() {
    app_->processURL("vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK", false);
    driver_->finishTransitions();
    return dynamic_cast<TRVSoftwareUpdateController*>(top());
  }
  bool waitFor(const std::function<bool()>& done) { return driver_->runUntil(done, 30); }
  // Launched with the watch: the pane finds the relay's update, downloads and installs it.
  void checkDownloadAndInstall();
  std::shared_ptr<FakeUpdateRelay> relay_;
  std::shared_ptr<FakeWatchUnlockSide> unlockSide_;
};

// Walks the whole way from offer to install by pressing the same button row twice. It returns void
// so that it can use fatal assertions, and it is shared by the case with release notes and the one
// where fetching them fails.
void SoftwareUpdatePaneTest::checkDownloadAndInstall() {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState();
  EXPECT_EQ(pane->buttonTitle(), "Download and Install");
  EXPECT_TRUE(pane->buttonEnabled());
  // The pane must register with the relay once. A second registration would mean that opening the
  // pane or scanning signs it on again.
  EXPECT_EQ(relay_->count("AddClient"), 1u);

  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  // The build the watch updates from is kept for the watch while the download runs.
  EXPECT_EQ(TRVUpdatingFromBuild(watch()), "20S10");
  // The same button now installs instead of downloads, which its new title shows. The next press
  // is therefore made only after state 6 has been seen.
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 6; })) << pane->subState();
  EXPECT_EQ(pane->buttonTitle(), "Install");
  EXPECT_EQ(relay_->count("StartDownload"), 1u);

  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 10; })) << pane->subState();
  // During the install the button is off, so a second press cannot start another one.
  EXPECT_FALSE(pane->buttonEnabled());
  EXPECT_EQ(pane->statusText(), "Installing\u2026");
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(SoftwareUpdatePaneTest, ChecksDownloadsAndInstallsTheWatchsUpdate) { checkDownloadAndInstall(); }

// The relay's word that it could not fetch the release notes comes as an "Error" beside
// the update and the download: what counts is the update and its download.
TEST_F(SoftwareUpdatePaneTest, AnUpdateWithoutItsReleaseNotesStillDownloadsAndInstalls) {
  // Set before the launch, so the first scan already meets the error. The same steps and counts as
  // in the plain case must hold.
  relay_->noReleaseNotes = true;
  checkDownloadAndInstall();
}

// An update whose documentation has release notes gets a Learn More row that opens them in
// full; an update without notes (no documentation, or documentation without notes) has no
// such row.
struct ReleaseNotesCase {
  // There are three levels of nothing: no documentation, documentation with no notes, and notes
  // that are an empty text. The boolean and the optional tell them apart, and the name becomes
  // part of the test's name.
  const char* name;
  bool documentation;
  std::optional<std::string> notes;
  // What a reader sees of the notes' markup.
  const char* shows = "";
};

class SoftwareUpdateReleaseNotesTest : public SoftwareUpdatePaneTest,
                                       public ::testing::WithParamInterface<ReleaseNotesCase> {};

TEST_P(SoftwareUpdateReleaseNotesTest, LearnMoreOpensTheUpdatesReleaseNotesOnlyWhenItHasSome) {
  const ReleaseNotesCase& c = GetParam();
  if (c.documentation) {
    relay_->offer->documentation = std::make_shared<ur::SUBDocumentation>();
    // The relay carries the notes as raw bytes, so the text is copied into a data object and must
    // come out of the pane unchanged.
    if (c.notes) relay_->offer->documentation->setReleaseNotes(platform::Data(c.notes->begin(), c.notes->end()));
  }
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState();
  // Empty notes count as none: a Learn More row that opened an empty page would be of no use. The
  // pane's own releaseNotes() reads as empty text in all the cases without notes.
  const bool shown = c.notes && !c.notes->empty();
  EXPECT_EQ(pane->releaseNotes(), c.notes.value_or(""));
  EXPECT_EQ(pane->specifierForID(kTRVSoftwareUpdateReleaseNotesID) != nullptr, shown);
  if (!shown) {
    EXPECT_FALSE(driver_->find("text:Learn More"));
    return;
  }
  ASSERT_TRUE(driver_->tap("text:Learn More"));
  driver_->finishTransitions();
  auto* detail = dynamic_cast<TRVSoftwareUpdateReleaseNotesDetail*>(top());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->title(), "About This Update");
  EXPECT_EQ(detail->releaseNotes(), *c.notes);
  // What is looked for is the text without its tags. Two paragraphs in the markup are expected as
  // two lines, as the first case spells out.
  EXPECT_TRUE(driver_->find(std::string("text:") + c.shows)) << "the notes show on the page";
  // The page is the host's colours and its text cannot be selected.
  ASSERT_TRUE(detail->webView());
  EXPECT_EQ(detail->webView()->html(), *c.notes);
  const auto& scripts = detail->webView()->evaluatedScripts();
  // Exactly three scripts, in a fixed order: no selection, background colour, text colour. The
  // colours are formed from the host's style functions, so a change of style needs no change here.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], "document.body.style.webkitUserSelect='none';");
  EXPECT_EQ(scripts[1], "document.body.style.backgroundColor='" +
                            platform::settings::BPSStyleStringForColor(platform::settings::BPSBackgroundColor()) + "';");
  EXPECT_EQ(scripts[2], "document.body.style.color='" +
                            platform::settings::BPSStyleStringForColor(platform::settings::BPSTextColor()) + "';");
}

// The last argument turns the case's name into the test's suffix. GoogleTest accepts only letters,
// digits and underscores there and wants each name once, which holds for these four.
INSTANTIATE_TEST_SUITE_P(
    Documentation, SoftwareUpdateReleaseNotesTest,
    ::testing::Values(ReleaseNotesCase{"withNotes", true, "<p>Rings fill faster.</p><p>The alarm fades in.</p>",
                                       "Rings fill faster.\nThe alarm fades in."},
                      ReleaseNotesCase{"documentationWithoutNotes", true, std::nullopt},
                      ReleaseNotesCase{"emptyNotes", true, ""},
                      ReleaseNotesCase{"noDocumentation", false, std::nullopt}),
    [](const ::testing::TestParamInfo<ReleaseNotesCase>& info) { return std::string(info.param.name); });

TEST_F(SoftwareUpdatePaneTest, AFailedDownloadAlertsAndClearsTheBuildItWasUpdatingFrom) {
  relay_->failDownload = true;
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; }));
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  // The alert is the sign that the failure has come back from the relay, so the checks after it do
  // not race with the download.
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); }));
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Download Update");
  // The build is recorded when the download starts, as the successful case shows. It must be
  // cleared on failure, or the watch would be taken to be still updating from it.
  EXPECT_EQ(TRVUpdatingFromBuild(watch()), "");
  // Asked again, the watch still offers the update: it can be downloaded again.
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState();
  EXPECT_TRUE(pane->buttonEnabled());
}

// The watch hears that the user accepted the update's terms only after the phone's own
// passcode and Agree on the licence; a wrong passcode or Disagree sends nothing and gives
// the button back.
TEST_F(SoftwareUpdatePaneTest, TheAcceptanceGoesOutOnlyAfterThePhonesPasscodeAndAgree) {
  relay_->offer->documentation = std::make_shared<ur::SUBDocumentation>();
  const std::string license = "<p>Use it kindly.</p>";
  // A licence in the documentation is what brings up the terms page; the offer of the base fixture
  // has none.
  relay_->offer->documentation->setLicenseAgreement(platform::Data(license.begin(), license.end()));
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  // The passcode is the phone's own and is set after the launch, with the empty text standing for
  // no earlier passcode. Without one there would be nothing to ask before the terms.
  ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "271828").ok());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState();
  // Presses the button and types a passcode into the sheet that follows. The button must be off in
  // the meantime, so the same update cannot be started twice. The number of characters typed is
  // asserted, since a partly filled field would not submit.
  auto press = [&](const std::string& passcode) {
    pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
    driver_->finishTransitions();
    EXPECT_FALSE(pane->buttonEnabled()) << "the button waits for the sheets";
    ASSERT_TRUE(driver_->find("id:DevicePINField"));
    ASSERT_EQ(driver_->typeText("id:DevicePINField", passcode), passcode.size());
    driver_->finishTransitions();
    driver_->runUntilIdle();
  };
  press("000000");
  // After the wrong passcode neither the terms nor a message to the relay may appear, and the
  // button has to work again for the next try.
  EXPECT_FALSE(driver_->find("id:softwareUpdate.terms"));
  EXPECT_TRUE(pane->buttonEnabled());
  EXPECT_EQ(relay_->count("UserDidAcceptTermsAndConditions"), 0u);

  press("271828");
  ASSERT_TRUE(driver_->find("id:softwareUpdate.terms"));
  EXPECT_TRUE(driver_->find("text:Use it kindly."));
  ASSERT_TRUE(driver_->tap("id:softwareUpdate.terms.disagree"));
  driver_->finishTransitions();
  driver_->runUntilIdle();
  EXPECT_TRUE(pane->buttonEnabled());
  // Disagree comes after a correct passcode, so this shows that the passcode alone does not count
  // as acceptance. No download may have started either.
  EXPECT_EQ(relay_->count("UserDidAcceptTermsAndConditions"), 0u);
  EXPECT_EQ(relay_->count("StartDownload"), 0u);

  // The passcode is typed once more, since an earlier correct entry does not carry over to a new
  // press.
  press("271828");
  ASSERT_TRUE(driver_->tap("id:softwareUpdate.terms.agree"));
  driver_->finishTransitions();
  // The download is awaited first. Once it has started, the acceptance must already have gone out,
  // exactly once.
  ASSERT_TRUE(waitFor([&] { return relay_->count("StartDownload") == 1u; }));
  EXPECT_EQ(relay_->count("UserDidAcceptTermsAndConditions"), 1u);
}

// Whether the phone's passcode is asked before the terms follows the watch's unlock
// state: asked while the watch unlocks with the phone or has no passcode of its own, not
// while the watch has one and will ask for it itself; an unlock state that cannot be had
// is the unreachable alert, whose OK gives the button back with nothing sent.
struct AutoUnlockCase {
  // The four booleans are the inputs: unlocking with the phone enabled, the watch's own passcode,
  // the phone's unlock manager failing, and the watch not answering. The enum says what the user
  // must see first: the passcode sheet, the terms or the alert.
  const char* name;
  bool unlockEnabled;
  bool watchPasscode;
  bool managerFails;
  bool watchUnreachable;
  enum { Sheet, Terms, Alert } outcome;
};

class SoftwareUpdateAutoUnlockTest : public SoftwareUpdatePaneTest, public ::testing::WithParamInterface<AutoUnlockCase> {};

TEST_P(SoftwareUpdateAutoUnlockTest, ThePhonesPasscodeIsAskedAsTheWatchsUnlockStateSays) {
  const AutoUnlockCase& c = GetParam();
  relay_->offer->documentation = std::make_shared<ur::SUBDocumentation>();
  const std::string license = "<p>Mind the tide tables.</p>";
  relay_->offer->documentation->setLicenseAgreement(platform::Data(license.begin(), license.end()));
  // The watch's answer is set before the launch, so whichever moment the pane chooses to ask, it
  // gets the state of this case.
  unlockSide_->passcode = c.watchPasscode;
  unlockSide_->unreachable = c.watchUnreachable;
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  // The phone's passcode has to exist before unlocking is enabled below, because enabling takes it
  // as an argument.
  ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "864209").ok());
  auto& unlock = platform::device::UnlockManager::sharedInstance();
  if (c.unlockEnabled) {
    // The manager answers on its queue, which the driver runs.
    auto answer = std::make_shared<std::atomic<int>>(0);
    // The result arrives later on another queue, so it is kept in a shared atomic: 0 for no answer
    // yet, 1 for success, 2 for failure. The test waits for anything but 0 and then demands 1,
    // which tells a refusal from a missing answer.
    unlock.enableUnlockWithDevice(kWatchBluetoothID, "864209", [answer](bool success, const std::optional<platform::Error>&) {
      answer->store(success ? 1 : 2);
    });
    ASSERT_TRUE(waitFor([&] { return answer->load() != 0; }));
    ASSERT_EQ(answer->load(), 1);
  }
  // The failure is switched on after enabling, so it affects the query made by the pane and not
  // the set-up. The switch is static, and it is turned off again below for the tests that follow.
  ASSERT_TRUE(platform::device::UnlockManager::setFailQuery(c.managerFails).ok());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState();
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  driver_->finishTransitions();
  switch (c.outcome) {
    case AutoUnlockCase::Sheet:
      // The terms must not be on screen yet; they come only after the six digits have been
      // accepted.
      ASSERT_TRUE(waitFor([&] { return driver_->find("id:DevicePINField") != nullptr; }));
      EXPECT_FALSE(driver_->find("id:softwareUpdate.terms"));
      ASSERT_EQ(driver_->typeText("id:DevicePINField", "864209"), 6u);
      driver_->finishTransitions();
      ASSERT_TRUE(waitFor([&] { return driver_->find("id:softwareUpdate.terms") != nullptr; }));
      break;
    case AutoUnlockCase::Terms:
      ASSERT_TRUE(waitFor([&] { return driver_->find("id:softwareUpdate.terms") != nullptr; }));
      // The terms are up without a passcode sheet. The watch has a passcode of its own and is not
      // unlocked by the phone, so the phone does not ask.
      EXPECT_FALSE(driver_->find("id:DevicePINField"));
      break;
    case AutoUnlockCase::Alert:
      ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); }));
      EXPECT_EQ(driver_->alerts().front().title, "Watch Not Reachable");
      // The button stays off until the alert is answered and comes back with OK. With no sheet, no
      // terms and no message to the relay, the user is where the press began.
      EXPECT_FALSE(pane->buttonEnabled()) << "the button waits for the alert";
      ASSERT_TRUE(driver_->pickAlertAction("OK"));
      driver_->finishTransitions();
      driver_->runUntilIdle();
      EXPECT_TRUE(pane->buttonEnabled());
      EXPECT_FALSE(driver_->find("id:DevicePINField"));
      EXPECT_FALSE(driver_->find("id:softwareUpdate.terms"));
      EXPECT_EQ(relay_->count("UserDidAcceptTermsAndConditions"), 0u);
      EXPECT_EQ(relay_->count("StartDownload"), 0u);
      break;
  }
  // The phone's manager is asked first. When it fails, the watch is not asked at all, hence 0; in
  // the other cases one press means one query, even if the watch does not answer.
  EXPECT_EQ(unlockSide_->queries, c.managerFails ? 0 : 1);
  ASSERT_TRUE(platform::device::UnlockManager::setFailQuery(false).ok());
  if (c.outcome == AutoUnlockCase::Alert) return;
  // Seeing the terms is not accepting them. The count must still be 0 here and become 1 only after
  // the tap on Agree.
  EXPECT_EQ(relay_->count("UserDidAcceptTermsAndConditions"), 0u) << "accepted before Agree";
  ASSERT_TRUE(driver_->tap("id:softwareUpdate.terms.agree"));
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return relay_->count("StartDownload") == 1u; }));
  EXPECT_EQ(relay_->count("UserDidAcceptTermsAndConditions"), 1u);
}

// Unlocking enabled leads to the sheet whether the watch has a passcode or not. With it disabled,
// the watch's passcode decides between terms and sheet. Either source of the state failing gives
// the alert, even where the other values would lead elsewhere.
INSTANTIATE_TEST_SUITE_P(
    UnlockStates, SoftwareUpdateAutoUnlockTest,
    ::testing::Values(AutoUnlockCase{"unlockWithPasscodeOnTheWatch", true, true, false, false, AutoUnlockCase::Sheet},
                      AutoUnlockCase{"unlockWithoutWatchPasscode", true, false, false, false, AutoUnlockCase::Sheet},
                      AutoUnlockCase{"noUnlockNoWatchPasscode", false, false, false, false, AutoUnlockCase::Sheet},
                      AutoUnlockCase{"noUnlockWithWatchPasscode", false, true, false, false, AutoUnlockCase::Terms},
                      AutoUnlockCase{"unlockManagerFails", false, true, true, false, AutoUnlockCase::Alert},
                      AutoUnlockCase{"watchUnreachable", true, true, false, true, AutoUnlockCase::Alert}),
    [](const ::testing::TestParamInfo<AutoUnlockCase>& info) { return std::string(info.param.name); });

// The watch's first boot into its new system, shown once over whatever the pane showed:
// the bar starts at the part already gone, moves a second each second and stops full.
TEST_F(SoftwareUpdatePaneTest, TheFirstBootIndicatorStartsAtTheElapsedPartFillsAndOutlastsStatusChanges) {
  // A silent relay sends no status, so nothing but the calls in this case can change the table.
  relay_->silent = true;
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  auto* table = dynamic_cast<TRVSoftwareUpdateTableView*>(pane->table());
  ASSERT_TRUE(table);
  // 150 of 300 seconds have gone, so the bar must start at 0.5 and not at 0.
  pane->displayRevLockBootProgressIndicatorWithElapsedDuration(150, 300);
  driver_->finishTransitions();
  ASSERT_TRUE(table->isDisplayingRevLockBootProgressIndicator());
  ASSERT_TRUE(table->progressBar());
  EXPECT_FLOAT_EQ(table->progressBar()->progress(), 0.5f);
  EXPECT_EQ(table->state(), platform::settings::PSSoftwareUpdateTableView::Content);
  // A status that would show the checking view arrives while the boot indicator is up. The table
  // must keep its content state, or the bar would vanish under a passing status.
  table->setState(platform::settings::PSSoftwareUpdateTableView::Checking);
  EXPECT_EQ(table->state(), platform::settings::PSSoftwareUpdateTableView::Content) << "the indicator stays";
  // 150 + 75 = 225 of 300 gives 0.75. The next step would reach 305, so the bar has to stop at 1.0
  // instead of running past its end.
  driver_->advance(75);
  EXPECT_FLOAT_EQ(table->progressBar()->progress(), 0.75f);
  driver_->advance(80);
  EXPECT_FLOAT_EQ(table->progressBar()->progress(), 1.0f);
  // The elapsed time is compared before and after another 30 seconds. A full bar alone would not
  // show whether the timer behind it is still running.
  const double elapsed = table->revLockBootProgressIndicatorElapsedDuration();
  driver_->advance(30);
  EXPECT_EQ(table->revLockBootProgressIndicatorElapsedDuration(), elapsed) << "the timer stopped at full";
  // A second request changes nothing.
  pane->displayRevLockBootProgressIndicatorWithElapsedDuration(0, 300);
  // If the second request were honoured, the bar would fall back to 0; staying full shows that the
  // indicator is started once.
  EXPECT_FLOAT_EQ(table->progressBar()->progress(), 1.0f);
}

// The title row pictures the pane's own watch behind the white gear alone; the install
// group's footer is the pane's footer view, whose text follows the pane's state.
TEST_F(SoftwareUpdatePaneTest, TheTitleRowPicturesTheWatchAndTheFooterFollowsTheState) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState();
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->find(std::string("id:") + kTRVSoftwareUpdateTitleID));
  auto* cell = pane->titleCell();
  ASSERT_TRUE(cell);
  ASSERT_TRUE(cell->device());
  // The picture must be that of the watch the pane belongs to, so the pairing IDs are compared and
  // not the device objects.
  EXPECT_EQ(cell->device()->pairingID(), watch()->pairingID());
  auto& icon = cell->animatedIcon();
  EXPECT_EQ(icon.className(), "TRVSoftwareUpdateAnimatedIcon");
  EXPECT_TRUE(icon.outerGear());
  EXPECT_FALSE(icon.innerGear());
  EXPECT_FALSE(icon.outerGearShadow());
  EXPECT_EQ(cell->progressDisplayStyle(), platform::settings::PSSoftwareUpdateProgressStyle::None);
  EXPECT_TRUE(cell->gearBackgroundImage()) << "the watch's picture";

  // The label is found by its identifier and its superview must be the pane's footer class. This
  // proves that the custom view is on screen and not the table's ordinary footer.
  auto* footerText = driver_->find("id:softwareUpdate.footer");
  ASSERT_TRUE(footerText);
  auto* footer = dynamic_cast<TRVSoftwareUpdateCellFooterView*>(footerText->superview());
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->text(), "Keep your watch on its charger and near this phone.");
  EXPECT_GT(footer->preferredHeightForWidth(320), 0);

  // The button is taken through download and install to reach state 10, where the footer text must
  // be a different one. Each press waits for the state before it.
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 6; })) << pane->subState();
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 10; })) << pane->subState();
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->find("text:Your watch restarts when the update is installed."));
}

TEST(SoftwareUpdateFooterViewTest, AnEmptyFooterTextTakesNoRoom) {
  struct Case {
    const char* text;
    bool room;
  };
  // A missing footer property and an empty one must measure the same, zero in both directions, so
  // that no blank gap is left under the group. Only a real text takes up room.
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"Keep it charging.", true}}) {
    auto group = platform::settings::PSSpecifier::emptyGroupSpecifier();
    if (c.text) group->setProperty(platform::settings::PSFooterTextGroupKey, platform::Value(std::string(c.text)));
    TRVSoftwareUpdateCellFooterView footer(group);
    const auto size = footer.sizeThatFits({320, 0});
    EXPECT_EQ(size.height > 0, c.room) << (c.text ? c.text : "(none)");
    EXPECT_EQ(size.width > 0, c.room) << (c.text ? c.text : "(none)");
  }
}

TEST(SoftwareUpdateTableViewTest, ABootAlreadyOverStartsFull) {
  auto table = std::make_shared<TRVSoftwareUpdateTableView>();
  // 400 seconds have gone of a boot that takes 300. The part already gone would be 1.33, which
  // must be held at 1.0 from the start.
  table->displayRevLockBootProgressIndicatorWithElapsedDuration(400, 300);
  ASSERT_TRUE(table->progressBar());
  EXPECT_FLOAT_EQ(table->progressBar()->progress(), 1.0f);
}

// Whether the phone may switch watches on its own, by the setting, the registry's state
// and every paired watch's version.
TEST_F(SettingsHostTest, AutomaticSwitchingNeedsTwoCurrentWatchesInNormalUseAndTheSettingNotOff) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  const platform::Uuid other = platform::Uuid::random();
  // Changes the version of the second watch only; the active one keeps the "6.0" from
  // launchWithWatch. The lower of the two is what the case varies.
  auto setVersion = [&](const char* version) {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value(version));
    update(other, std::move(properties));
  };
  auto setSwitching = [](Value value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("EnableHopvane", std::move(value), "com.orvek.VeskRegistry").ok());
  };
  setCompatibilityState(id_, 4);
  // The state is already 4, the value the later checks treat as normal use, so the number of
  // watches is the one thing lacking here.
  EXPECT_FALSE(TRVAutomaticSwitchingAvailable(app_->registry())) << "one watch";
  record(other, "Plover", false, 1'700'100'000);
  // "2.2" has no third part and must count as 2.2.0, which is just high enough.
  setVersion("2.2");
  EXPECT_TRUE(TRVAutomaticSwitchingAvailable(app_->registry())) << "two watches at 2.2.0 and 6.0, setting absent";
  // The text "no" is not a boolean, so it must not be read as off. Only a stored false turns the
  // switching off, as the next step shows.
  setSwitching(Value("no"));
  EXPECT_TRUE(TRVAutomaticSwitchingAvailable(app_->registry())) << "a setting that is not a boolean counts as on";
  setSwitching(Value(false));
  EXPECT_FALSE(TRVAutomaticSwitchingAvailable(app_->registry())) << "setting off";
  setSwitching(Value(true));
  // The setting is put back to true first, so the refusal comes from the version alone: 2.1.9 is
  // just below the limit.
  setVersion("2.1.9");
  EXPECT_FALSE(TRVAutomaticSwitchingAvailable(app_->registry())) << "one watch below 2.2.0";
  // The version is raised again before the state is changed to 3, so that one condition at a time
  // fails. The last check restores the state and must find switching available once more.
  setVersion("3.0");
  setCompatibilityState(id_, 3);
  EXPECT_FALSE(TRVAutomaticSwitchingAvailable(app_->registry())) << "the active watch not in normal use";
  setCompatibilityState(id_, 4);
  EXPECT_TRUE(TRVAutomaticSwitchingAvailable(app_->registry()));
}

// Downloading an update while the phone may switch watches on its own tells the user; the
// download goes on without waiting for the alert.
TEST_F(SoftwareUpdatePaneTest, AnUpdateStartedWhileWatchesCanSwitchWarnsAndGoesOn) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  const platform::Uuid other = platform::Uuid::random();
  // A second watch that is not active, given version 6.0 below, and state 4 for the active one
  // fulfil the conditions for automatic switching. The setting itself is left absent, which counts
  // as on.
  record(other, "Plover", false, 1'700'100'000);
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
  update(other, std::move(properties));
  setCompatibilityState(id_, 4);
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState();
  // The warning belongs to the start of the download; finding an update must not raise it.
  EXPECT_TRUE(driver_->alerts().empty());
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Watch Update Under Way");
  EXPECT_EQ(TRVUpdatingFromBuild(watch()), "20S10");
  // State 6 is reached while the alert is still open, since it is answered only two lines further
  // down. A download that waited for the OK would never get there.
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 6; })) << pane->subState();
  EXPECT_EQ(relay_->count("StartDownload"), 1u);
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  driver_->finishTransitions();
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(SoftwareUpdatePaneTest, AScanLostWhenTheAppResignsIsAskedAgainOnReturn) {
  // The relay takes the scan but does not answer, so the pane is left expecting a result when the
  // app resigns.
  relay_->silent = true;
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return relay_->count("ScanForUpdates") == 1; }));
  EXPECT_TRUE(pane->isExpectingScanResult());
  // Resigning comes while the answer is outstanding, and the relay is made to answer again only
  // afterwards. The first scan can therefore not be the one that completes.
  app_->resignActive();
  driver_->runUntilIdle();
  relay_->silent = false;
  app_->becomeActive();
  // The lost scan is asked again: without that the pane would never scan again.
  ASSERT_TRUE(waitFor([&] { return relay_->count("ScanForUpdates") == 2; })) << relay_->count("ScanForUpdates");
  // Both conditions are needed: the offer has arrived in state 3, and the pane no longer counts a
  // scan as open, so a further return to the app would not ask without need.
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3 && !pane->isExpectingScanResult(); })) << pane->subState();
}

TEST_F(SoftwareUpdatePaneTest, AWatchWithNoUpdateIsUpToDate) {
  // The relay answers the scan but has nothing to offer, which must be told apart from no answer
  // at all.
  relay_->offer.reset();
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 1; })) << pane->subState();
  EXPECT_EQ(pane->tableStatus(), ps::PSSoftwareUpdateTableView::UpToDate);
  // With the table showing its up-to-date view there are no rows behind it, so no install button
  // is left to press.
  EXPECT_TRUE(pane->specifiers().empty());
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

// The Notifications screen over phone sections the test plays, with the wrist apps of
// the install service the test plays; system notifications are counted in process.
class NotificationsTest : public SettingsHostTest {
 protected:
  void SetUp() override {
    SettingsHostTest::SetUp();
    if (HasFatalFailure()) return;
    center_ = notifications_;
    // The loader runs whenever the app wants the phone's sections, so a case fills sections_
    // before it opens the screen. The lambda holds this fixture's pointer, so TearDown clears it
    // before the object goes.
    TRVSetBulletinSectionsLoader([this] { return sections_; });
  }
  void TearDown() override {
    TRVSetBulletinSectionsLoader(nullptr);
    SettingsHostTest::TearDown();
  }
  // A section with the defaults of the type and only its ID and name set. Cases alter single
  // fields from there, so each differs from an ordinary section in what it wants to show.
  static TRVBulletinSectionInfo section(const std::string& id, const std::string& name) {
    TRVBulletinSectionInfo s;
    s.sectionID = id;
    s.displayName = name;
    return s;
  }
  // The screen opened afresh, after the root list has taken the install service's apps.
  ps::PSListController* openNotifications() {
    auto root = app_->settingsController()->rootListController();
    root->reloadSpecifiers();
    auto* list = dynamic_cast<TRVSettingsListController*>(root.get());
    EXPECT_TRUE(list);
    // The screen needs the wrist apps to decide which phone sections they cover, so the install
    // service's answers are awaited first. EXPECT is used because the function returns a value,
    // and the condition checks the list for null because the test goes on after such a failure.
    const std::size_t asked = installService_->fetches();
    EXPECT_TRUE(driver_->runUntil([&] { return list && list->wristApps()->answersTaken() >= asked; }, 30));
    app_->processURL("vazuda:root=NOTIFICATIONS_ID", false);
    driver_->finishTransitions();
    auto* screen = dynamic_cast<TRVNotificationsController*>(top());
    EXPECT_TRUE(screen);
    // The rows are rebuilt once more on the open screen, so what a case reads was made after the
    // apps and sections were in place.
    if (screen) screen->reloadSpecifiers();
    return screen;
  }
  // Reads a section's settings straight from the bulletin domain, past the screen. The domain is
  // opened anew and synchronised at each call, so it gives the current watch's latest values; a
  // section with nothing stored gives an empty dictionary.
  Dictionary stored(const std::string& sectionID) {
    ps::ZPSDomainAccessor domain(ps::BPSBulletinBoardAppsSettingsDomain);
    (void)domain.synchronize();
    const Value value = domain.objectForKey(sectionID);
    return value.asDictionary() ? *value.asDictionary() : Dictionary{};
  }

  std::vector<TRVBulletinSectionInfo> sections_;
  std::shared_ptr<platform::notify::InProcessCenter> center_;
};

TEST_F(NotificationsTest, SectionsBecomeMirrorSwitchesAndAPhoneAppWithItsWristAppShowsOnceAsThatAppsRow) {
  // Tide is installed on the watch and Reed only on offer. The sections further down hold the
  // phone app of each, so the two show both sides of the covering rule.
  installService_->setApps({{"com.example.tide.wrist", Value(FakeInstallService::app("com.example.tide.wrist", "Tide", 2))},
                            {"com.example.reed.wrist", Value(FakeInstallService::app("com.example.reed.wrist", "Reed", 5))}});
  // Four sections depart from the ordinary in one way each: notifications not allowed, hidden from
  // settings, neither alerts nor lock screen, and another section type. None of them may get a
  // row.
  TRVBulletinSectionInfo quiet = section("com.example.quiet", "Quiet");
  quiet.allowsNotifications = false;
  TRVBulletinSectionInfo hidden = section("com.example.hidden", "Hidden");
  hidden.suppressFromSettings = true;
  TRVBulletinSectionInfo silent = section("com.example.silent", "Silent");
  silent.alertType = 0;
  silent.showsOnLockScreen = false;
  TRVBulletinSectionInfo system = section("com.example.system", "System");
  system.sectionType = 1;
  // Of eleven sections, three become switches: Aster, cove and Reed's phone app. Tide's is covered
  // by its wrist app, the quiet, hidden, silent and system ones drop out, and so do Tips, the app
  // itself and the one without a name.
  sections_ = {section("com.example.tide.wrist.phone", "Tide"),
               section("com.example.reed.wrist.phone", "Reed"),
               section("com.example.cove", "cove"),
               section("com.example.aster", "Aster"),
               section("com.orvek.tips", "Tips"),
               section("com.orvek.Vazuda", "My Watch"),
               section("com.example.nameless", ""),
               quiet, hidden, silent, system};
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* screen = openNotifications();
  ASSERT_TRUE(screen);
  // The installed wrist app answers for its phone app; the one only offered does not.
  EXPECT_EQ(rowIDs(*screen), (std::vector<std::string>{"NOTIFICATIONS_INDICATOR_ID", "com.orvek.reminders",
                                                       "com.example.tide.wrist", "com.example.aster", "com.example.cove",
                                                       "com.example.reed.wrist.phone"}));
  auto tide = screen->specifierForID("com.example.tide.wrist");
  EXPECT_EQ(tide->detailControllerClass(), "TRVTivolenAppWithNotificationsController");
  // The row is identified by the wrist app but its setting belongs to the phone app's section. The
  // page opened from it further down writes under this second ID.
  EXPECT_EQ(tide->property(kTRVNotificationSpecifierIDKey), Value("com.example.tide.wrist.phone"));
  auto group = screen->specifierForID(kTRVNotificationAppsGroupID);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name(), "Mirror Phone Alerts From:");
  // The tips section never gets a switch, and the watch hears it is not mirrored.
  EXPECT_EQ(stored("com.orvek.tips")[ps::BPSVeskBulletinShowsAlerts], Value(false));
  // The app's own section is left out without a trace, unlike Tips, for which a "not mirrored" is
  // stored for the watch.
  EXPECT_TRUE(stored("com.orvek.Vazuda").empty());

  // A section never touched reads as mirrored and is stored so.
  auto cove = screen->specifierForID("com.example.cove");
  ASSERT_EQ(cove->cellType(), ps::PSSwitchCell);
  EXPECT_EQ(cove->performGetter(), Value(true));
  // The entry exists although the switch has not been touched. It says mirrored, with custom
  // settings 0, which marks a value the user did not choose.
  Dictionary state = stored("com.example.cove");
  EXPECT_EQ(state[ps::BPSVeskBulletinShowsAlerts], Value(true));
  EXPECT_EQ(state[ps::BPSVeskBulletinShowsCustomSettings], Value(std::int64_t{0}));
  EXPECT_EQ(state[ps::BPSVeskBulletinSectionId], Value("com.example.cove"));

  // Switched off: stored with custom settings, that one key sent, the distributor told.
  ps::ZPSSyncJournal::shared().clear();
  // The count is taken just before the change, as opening the screen may already have posted this
  // notification.
  const std::size_t posts = center_->postCount(ps::BPSBulletinDistributorBBSectionsDidChangeNotification);
  cove->performSetter(Value(false));
  state = stored("com.example.cove");
  EXPECT_EQ(state[ps::BPSVeskBulletinShowsAlerts], Value(false));
  EXPECT_EQ(state[ps::BPSVeskBulletinShowsCustomSettings], Value(std::int64_t{1}));
  // A change by the user is stamped with the time and marked as custom with 1. The switch sets the
  // two together with the value.
  EXPECT_TRUE(state[ps::BPSVeskBulletinUpdateTimestamp].asDate());
  EXPECT_EQ(center_->postCount(ps::BPSBulletinDistributorBBSectionsDidChangeNotification), posts + 1);
  // Only the last entry is looked at, because the number of writes before it is not fixed here. It
  // must be the request, so the values are in place before they are sent.
  const auto entries = ps::ZPSSyncJournal::shared().entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().kind, ps::ZPSJournalEntry::Kind::SyncRequest);
  EXPECT_EQ(entries.back().domain, ps::BPSBulletinBoardAppsSettingsDomain);
  EXPECT_EQ(entries.back().keys, std::vector<std::string>{"com.example.cove"});
  EXPECT_EQ(cove->performGetter(), Value(false));

  // The wrist app's page switches its phone app's section.
  screen->showController(screen->controllerForSpecifier(tide), false);
  driver_->finishTransitions();
  auto* page = dynamic_cast<TRVTivolenAppWithNotificationsController*>(top());
  ASSERT_TRUE(page);
  auto mirror = page->specifierForID("MIRROR_ALERTS_ID");
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->name(), "Mirror Phone Alerts");
  EXPECT_EQ(mirror->performGetter(), Value(true));
  // The switch on the wrist app's page must land in the phone app's section, which is read back
  // under the ID ending in ".phone".
  mirror->performSetter(Value(false));
  EXPECT_EQ(stored("com.example.tide.wrist.phone")[ps::BPSVeskBulletinShowsAlerts], Value(false));
}

// After a switch of the active watch the switches read and write the new watch's copy of
// the notification settings, and the earlier watch's copy keeps its own values.
TEST_F(NotificationsTest, AfterASwitchOfWatchTheSwitchesAreTheNewWatchsOwn) {
  sections_ = {section("com.example.cove", "cove")};
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* screen = openNotifications();
  ASSERT_TRUE(screen);
  auto cove = screen->specifierForID("com.example.cove");
  ASSERT_TRUE(cove);
  // The first watch is given a value that differs from the default. Otherwise its copy and the new
  // watch's copy would look alike and a mix-up would not show.
  cove->performSetter(Value(false));
  EXPECT_EQ(cove->performGetter(), Value(false));

  const platform::Uuid plover = platform::Uuid::random();
  // The first watch is made inactive before the second is recorded as active, and the second has
  // the later date, so the registry does not have two active watches at once.
  update(id_, reg::ZRMutableDevice::diffsToActivate(false, platform::Date::fromUnixTime(1'700'000'100)));
  record(plover, "Plover", true, 1'700'000'200);
  app_->popToTopLevelSettingsAnimated(false);
  driver_->finishTransitions();
  // The screen is opened again and the row looked up anew. Pointers from before the switch belong
  // to the page that was just popped.
  screen = openNotifications();
  ASSERT_TRUE(screen);
  cove = screen->specifierForID("com.example.cove");
  ASSERT_TRUE(cove);
  // Never touched on this watch: mirrored, and stored so in its copy.
  EXPECT_EQ(cove->performGetter(), Value(true));
  EXPECT_EQ(stored("com.example.cove")[ps::BPSVeskBulletinShowsAlerts], Value(true));
  // The earlier watch's folder is named explicitly, since an accessor made without a device now
  // speaks for the new watch, as stored() does.
  ps::ZPSDomainAccessor earlier(ps::BPSBulletinBoardAppsSettingsDomain,
                                ps::ZPSDevice{id_, (platform::files::deviceRoot() / "pairings" / id_.string()).string()});
  (void)earlier.synchronize();
  const Value kept = earlier.objectForKey("com.example.cove");
  ASSERT_TRUE(kept.asDictionary());
  EXPECT_EQ(kept.asDictionary()->get(ps::BPSVeskBulletinShowsAlerts), Value(false));
}

// Rows the list already has cover the sections of their phone apps; some exist only with
// a capability of the watch.
TEST_F(NotificationsTest, ARowOfTheListCoversItsPhoneAppsSectionAndNewsNeedsTheCapability) {
  sections_ = {section("com.orvek.news", "News")};
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  // The cases run one after the other in the same app. Only the watch's capabilities change, so
  // the second shows the list adapting to the update and not a different launch.
  struct Case {
    std::vector<std::string> capabilities;
    std::vector<std::string> rows;
  };
  // Without the capability the phone's News section gets its own mirror switch at the end. With it
  // a row for the watch's News app stands before Reminders and covers that section, so the switch
  // must go.
  for (const Case& c : {Case{{}, {"NOTIFICATIONS_INDICATOR_ID", "com.orvek.reminders", "com.orvek.news"}},
                        Case{{kTRVNewsAppCapability}, {"NOTIFICATIONS_INDICATOR_ID", "com.orvek.vesknews", "com.orvek.reminders"}}}) {
    SCOPED_TRACE(c.capabilities.size());
    platform::Array list;
    for (const auto& capability : c.capabilities) list.push_back(Value(capability));
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(list)));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id_, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    driver_->runUntilIdle();
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    auto* screen = openNotifications();
    ASSERT_TRUE(screen);
    EXPECT_EQ(rowIDs(*screen), c.rows);
    // News was the only section, so once it is covered the mirror group has nothing left and its
    // header must vanish as well.
    EXPECT_EQ(screen->specifierForID(kTRVNotificationAppsGroupID) != nullptr, c.capabilities.empty());
  }
}

TEST_F(NotificationsTest, TheSamplePaneStartsOnItsFirstIslandAndStoresEachChangeBeforeItsAlert) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  // The sample pane is pushed directly because no row leads to it here. The shared pointer keeps
  // it alive through the case.
  auto pane = std::make_shared<TRVSampleApplicationListController>();
  app_->settingsController()->pushViewController(pane, false);
  driver_->finishTransitions();
  auto feature = pane->specifierForID("SAMPLE_FEATURE_ID");
  auto islands = pane->specifierForID("SAMPLE_LINK_LIST_ID");
  ASSERT_TRUE(feature);
  ASSERT_TRUE(islands);
  // The switch has no default and reads null until it is set, while the list of islands starts at
  // 1, whose title is "Hokkaido".
  EXPECT_TRUE(feature->performGetter().isNull());
  EXPECT_EQ(islands->performGetter(), Value(std::int64_t{1}));
  EXPECT_EQ(islands->titleForValue(islands->performGetter()), "Hokkaido");
  feature->performSetter(Value(true));
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Vazuda called your method!");
  // The alert is still open at this point and the value is already stored, so storing does not
  // depend on the user closing the alert.
  EXPECT_EQ(platform::UserDefaults::shared().copyAppValue(kTRVSampleFeatureKey, kTRVSampleAppDomain), Value(true));
  islands->performSetter(Value(std::int64_t{1000}));
  EXPECT_EQ(islands->performGetter(), Value(std::int64_t{1000}));
  // Still the one alert from the switch: choosing an island stores the number and raises none of
  // its own.
  EXPECT_EQ(driver_->alerts().size(), 1u);
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

TEST(DoNotDisturbTextsTest, TheAllowedCallersAreTheFirstKindTheBitsNameAndTimesAreShort) {
  struct Case {
    std::uint64_t bits;
    const char* callers;
  };
  // The bits can name several kinds at once and the widest one wins. 0x13 is 0x10, 0x2 and 0x1
  // together and reads "everyone"; 0x6 is 0x4 and 0x2 and reads "your contacts"; 0x3 reads "your
  // favourites". The group's name is used only when 0x2 stands alone.
  for (const Case& c : {Case{0x13, "everyone"}, Case{0x6, "your contacts"}, Case{0x3, "your favourites"},
                        Case{0x2, "Book Club"}, Case{0, "no one"}}) {
    TRVPhoneDNDState state;
    state.privilegedSenderType = c.bits;
    state.allowedGroupName = "Book Club";
    EXPECT_EQ(TRVAllowedCallersText(state), c.callers) << c.bits;
  }
  // The three times cover the turns of a twelve-hour clock: 22 becomes 10 PM, hour 0 becomes 12 AM
  // and hour 12 stays 12 PM. Minutes have two digits, so 5 shows as 05.
  EXPECT_EQ(TRVShortTime(22, 0), "10:00 PM");
  EXPECT_EQ(TRVShortTime(0, 5), "12:05 AM");
  EXPECT_EQ(TRVShortTime(12, 30), "12:30 PM");
}

// The do-not-disturb and airplane-mode panes from General.
class MirroredSettingsTest : public SettingsHostTest {
 protected:
  void SetUp() override {
    SettingsHostTest::SetUp();
    if (HasFatalFailure()) return;
    center_ = notifications_;
    // The loader returns a copy of phone_ each time it is called, so a case sets the phone's state
    // before it opens the pane. As it holds this fixture's pointer, TearDown removes it.
    TRVSetPhoneDNDStateLoader([this] { return phone_; });
  }
  void TearDown() override {
    TRVSetPhoneDNDStateLoader(nullptr);
    SettingsHostTest::TearDown();
  }
  // Goes to the top first, so the page is built anew, then opens the General page with the given
  // row ID. The cast gives null if a page of another type came up.
  template <class T>
  T* openFromGeneral(const std::string& rowID) {
    app_->popToTopLevelSettingsAnimated(false);
    app_->processURL("vazuda:root=GENERAL_LINK&path=" + rowID, false);
    driver_->finishTransitions();
    return dynamic_cast<T*>(top());
  }
  // The one sync request a choice made, as "domain key".
  static std::string syncRequest() {
    // Joins the requests with ";" and the keys of one request with blanks. A second request or an
    // extra key thus changes the text, and one comparison proves that a single key went out once.
    std::string out;
    for (const auto& entry : ps::ZPSSyncJournal::shared().entries()) {
      if (entry.kind != ps::ZPSJournalEntry::Kind::SyncRequest) continue;
      out += (out.empty() ? "" : ";") + entry.domain;
      for (const auto& key : entry.keys) out += " " + key;
    }
    return out;
  }

  TRVPhoneDNDState phone_;
  std::shared_ptr<platform::notify::InProcessCenter> center_;
};

TEST_F(MirroredSettingsTest, TheDoNotDisturbSwitchesStartMirroredAndOffAndEachSendsItsOneKey) {
  // The state is filled in before the launch and is read back as one sentence: 22 and 0 become
  // "10:00 PM", 7 and 30 become "7:30 AM", the bit 0x1 becomes "your favourites" and repeated
  // calls become "Yes".
  phone_.isScheduled = true;
  phone_.fromHour = 22;
  phone_.toHour = 7;
  phone_.toMinute = 30;
  phone_.privilegedSenderType = 0x1;
  phone_.repeatedCalls = true;
  launchWithWatch({kTRVWorkoutDNDCapability});
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openFromGeneral<TRVDNDController>(kTRVDoNotDisturbSpecifierID);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->specifierForID("DND_ID")->property(ps::PSFooterTextGroupKey),
            Value("The phone is silent from 10:00 PM to 7:30 AM. Calls allowed from your favourites; repeated calls: Yes."));
  auto mirror = pane->specifierForID("MIRROR_DND_ID");
  auto workout = pane->specifierForID("WORKOUT_DND_ID");
  ASSERT_TRUE(mirror);
  ASSERT_TRUE(workout);
  // With nothing stored the two switches differ: mirroring is on and the workout switch is off.
  // The loop below turns each to its opposite, so one is tested going off and the other going on.
  EXPECT_EQ(mirror->performGetter(), Value(true));
  EXPECT_EQ(workout->performGetter(), Value(false));
  struct Case {
    std::shared_ptr<ps::PSSpecifier> row;
    const char* key;
    const char* notification;
  };
  for (const Case& c : {Case{mirror, ps::BPSMirrorDNDKey, ps::BPSMirrorDNDStateChangedNotification},
                        Case{workout, ps::BPSWorkoutDNDKey, ps::BPSWorkoutDNDStateChangedNotification}}) {
    SCOPED_TRACE(c.key);
    ps::ZPSSyncJournal::shared().clear();
    const bool before = c.row->performGetter().boolValue();
    c.row->performSetter(Value(!before));
    EXPECT_EQ(c.row->performGetter(), Value(!before));
    EXPECT_EQ(syncRequest(), std::string(ps::BPSDNDDomainKey) + " " + c.key);
    // Each switch has its own notification, counted from the start of the test. A switch that
    // posted the other's would make the count 0 here or 2 in the next round.
    EXPECT_EQ(center_->postCount(c.notification), 1u);
  }
}

TEST_F(MirroredSettingsTest, WithoutTheWorkoutCapabilityThereIsNoWorkoutSwitchAndTheFooterNamesNoSchedule) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openFromGeneral<TRVDNDController>(kTRVDoNotDisturbSpecifierID);
  ASSERT_TRUE(pane);
  EXPECT_FALSE(pane->specifierForID("WORKOUT_DND_ID"));
  EXPECT_FALSE(pane->specifierForID("DND_WORKOUT_ID"));
  // The phone state is left at its defaults, so the sentence about the schedule is left out
  // entirely instead of showing a time from 12:00 AM to 12:00 AM.
  EXPECT_EQ(pane->specifierForID("DND_ID")->property(ps::PSFooterTextGroupKey),
            Value("Calls allowed from no one; repeated calls: No."));
}

TEST_F(MirroredSettingsTest, AirplaneModeIsNotMirroredUntilTurnedOnAndTheRemindersPaneIsANotificationPane) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  // The static reading is asked before the pane has been opened, so the default does not depend on
  // the pane having stored something.
  EXPECT_FALSE(TRVAirplaneModeController::isMirroring());
  auto* pane = openFromGeneral<TRVAirplaneModeController>(kTRVAirplaneModeSpecifierID);
  ASSERT_TRUE(pane);
  auto mirror = pane->specifierForID("MIRROR_AIRPLANE_ID");
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->performGetter(), Value(false));
  ps::ZPSSyncJournal::shared().clear();
  mirror->performSetter(Value(true));
  EXPECT_TRUE(TRVAirplaneModeController::isMirroring());
  EXPECT_EQ(syncRequest(), "com.orvek.vesk mirror-airplane");

  TRVReminderListController reminders;
  EXPECT_EQ(reminders.alertType(), 11);
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

class DisplayPaneTest : public SettingsHostTest {
 protected:
  // Opens the display page afresh from the top of the settings and gives null if another page came
  // up.
  TRVDisplayAndBrightnessController* open() {
    app_->popToTopLevelSettingsAnimated(false);
    app_->processURL(std::string("vazuda:root=GENERAL_LINK&path=") + kTRVDisplaySpecifierID, false);
    driver_->finishTransitions();
    return dynamic_cast<TRVDisplayAndBrightnessController*>(top());
  }
  // Plays a value that came from elsewhere, past the pane. It returns void for its fatal
  // assertions, so its caller wraps it in ASSERT_NO_FATAL_FAILURE.
  static void store(const char* domain, const char* key, Value value) {
    ps::ZPSDomainAccessor accessor(domain);
    ASSERT_TRUE(accessor.setObject(key, std::move(value)).ok());
    ASSERT_TRUE(accessor.synchronize().ok());
  }
};

TEST_F(DisplayPaneTest, TheTextSizeSliderStepsThroughSixSizesAndEachStepIsSentAlone) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = open();
  ASSERT_TRUE(pane);
  auto slider = pane->specifierForID("TEXT_SIZE_SLIDER_ID");
  ASSERT_TRUE(slider);
  // Nothing stored: small.
  EXPECT_EQ(slider->performGetter(), Value(std::uint64_t{1}));
  ps::ZPSSyncJournal::shared().clear();
  slider->performSetter(Value(std::int64_t{4}));
  // The position is handed over as a signed number, as the slider gives it, and read back as an
  // unsigned one. The comparison is typed, so both forms matter.
  EXPECT_EQ(slider->performGetter(), Value(std::uint64_t{4}));
  const auto entries = ps::ZPSSyncJournal::shared().entries();
  ASSERT_EQ(entries.size(), 2u) << ps::ZPSSyncJournal::shared().description();
  // What is stored is the name of a text size and not the position: 4 becomes the XXL category.
  // The setter and the getter translate through the same six steps.
  EXPECT_EQ(entries[0].value, Value("UICTContentSizeCategoryXXL"));
  EXPECT_EQ(entries[1].domain, kTRVPanelryDomain);
  EXPECT_EQ(entries[1].keys, std::vector<std::string>{kTRVContentSizeKey});
  // A position off the slider writes nothing; a stored size that is not a step has no position.
  ps::ZPSSyncJournal::shared().clear();
  // Six sizes have the positions 0 to 5, so 6 is the first one past the end. It must be refused
  // before anything is written, which the empty journal shows.
  slider->performSetter(Value(std::int64_t{6}));
  EXPECT_TRUE(ps::ZPSSyncJournal::shared().entries().empty());
  ASSERT_NO_FATAL_FAILURE(store(kTRVPanelryDomain, kTRVContentSizeKey, Value("UICTContentSizeCategoryM")));
  // The medium size is a valid name but none of the six steps. The getter answers null instead of
  // the nearest step, so the slider does not claim a size that is not set.
  EXPECT_TRUE(slider->performGetter().isNull());
}

TEST_F(DisplayPaneTest, BoldTextIsWrittenOnlyWhenTheRestartIsAccepted) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = open();
  ASSERT_TRUE(pane);
  auto bold = pane->specifierForID("BOLD_TEXT");
  ASSERT_TRUE(bold);
  struct Case {
    const char* choice;
    bool stored;
  };
  // Cancel comes first, while the setting is still off, so its false means that nothing was
  // written. With the order reversed, the switch would already be on and a cancel could not be
  // told from a write.
  for (const Case& c : {Case{"Cancel", false}, Case{"Continue", true}}) {
    SCOPED_TRACE(c.choice);
    ps::ZPSSyncJournal::shared().clear();
    bold->performSetter(Value(true));
    driver_->finishTransitions();
    ASSERT_EQ(driver_->alerts().size(), 1u);
    EXPECT_EQ(driver_->alerts().front().title, "Changing this setting restarts the watch.");
    // The alert is up and the choice is open. Nothing may have been written or sent yet, because
    // the watch would restart on a setting that the user can still decline.
    EXPECT_TRUE(ps::ZPSSyncJournal::shared().entries().empty());
    ASSERT_TRUE(driver_->pickAlertAction(c.choice));
    driver_->finishTransitions();
    EXPECT_EQ(bold->performGetter(), Value(c.stored));
    // Two entries are the write and the request to send it, as with the other choices; after
    // Cancel there are none. One alert per round also shows that the one before it was closed.
    EXPECT_EQ(ps::ZPSSyncJournal::shared().entries().size(), c.stored ? 2u : 0u);
  }
}

}  // namespace
}  // namespace vazuda
