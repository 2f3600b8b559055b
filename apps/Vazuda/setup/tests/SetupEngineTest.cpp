// The set-up engine on its own: the page order (fixed entries, the bundle mapping file and
// the bundle folder), which page follows which, the page types the wrist device is told,
// and the holds. The pages the build lacks are stood in for here by scripted pages under
// their names (in this test program only), so the walk can be driven through them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <map>
#include <thread>

#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/setup/pages/TRVGuidrelWristSelectionController.h"
#include "apps/Vazuda/setup/pages/TRVMigrationPages.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/setup/pages/TRVUnpairingViewController.h"
#include "apps/Vazuda/setup/pages/TRVSetupFeatureList.h"
#include "platform/settings/BPSDevice.h"
#include "platform/policy/MCProfileConnection.h"
#include "apps/Vazuda/shell/TRVSetupController.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/shell/TRVGlobalAlertPresentationCoordinator.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Files.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Value;
using platform::Dictionary;
using platform::Array;
using platform::settings::BPSGuidrelController;
using testing::ZRFakeRegistry;

// What each scripted page class answers, set by the test before the walk.
struct Script {
  // Both maps are keyed by page name and feed the two questions registered in
  // registerScriptedPages. A missing name and an entry holding nullopt give the same reply, no
  // answer at all, which a false entry does not: false declines, while no answer lets the page
  // run.
  std::map<std::string, std::optional<bool>> runs, runsForDelegate;
  std::map<std::string, bool> holds;
  // Presence alone asks for the wait page, so a grace of 0 still counts as a request for one. The
  // hold tests use that to get a timer that is due at once.
  std::map<std::string, double> waitScreenGrace;  // present: a wait page after the grace
  // Keyed by the page that would be returned to, not by the page on which Back is tapped. Only the
  // presence of a name is looked at, so the stored bool does not matter.
  std::map<std::string, bool> noBackTo;
  // Lets a scripted page pass as a subclass without a C++ class of its own. The page type test
  // relies on it: with TRVOrvekIDLoginViewController listed here a sign-in page is told as type
  // 11, without it as type 1.
  std::map<std::string, std::vector<std::string>> superclasses;
  // Written by the pages and read by the tests: it counts how often the engine reported a hold as
  // established for the page of that name.
  std::map<std::string, int> establishedHolds;
  bool unlockMandatory = false;
};
// One object for the whole process. The closures given to the class registry are installed once
// and outlive a single test, so they must find their answers through this function and not hold a
// Script themselves. A test starts afresh by assigning a new Script to it, which leaves those
// closures valid.
Script& script() {
  static Script s;
  return s;
}

// A set-up page and a view controller in one object, which is why nameOf can cross-cast a page to
// UIViewController and read its name. Nothing is cached: each answer is looked up under name_ when
// the engine asks, so a test may change the script after the page was made and still steer it.
class ScriptedPage : public TRVWaitScreenGuidrelController, public UIViewController {
 public:
  explicit ScriptedPage(std::string name) : name_(std::move(name)) {}
  std::string className() const override { return name_; }
  // Three replies are possible: no entry gives no opinion, and an entry passes on its own true or
  // false. The hold tests enter true to make the engine keep the page back.
  std::optional<bool> holdBeforeDisplaying() override {
    auto it = script().holds.find(name_);
    return it == script().holds.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  std::optional<bool> controllerAllowsNavigatingBackTo() override {
    return script().noBackTo.count(name_) ? std::optional<bool>(false) : std::nullopt;
  }
  bool holdWithWaitScreen() override { return script().waitScreenGrace.count(name_) > 0; }
  double waitScreenPushGracePeriod() override { return script().waitScreenGrace[name_]; }
  std::string localizedDescription() override { return "Waiting for " + name_; }
  void didEstablishHold() override { ++script().establishedHolds[name_]; }
  std::vector<std::string> guidrelSuperclassNames() const override { return script().superclasses[name_]; }

 private:
  std::string name_;
};

// The pages of the table this build lacks, except the media-store sign-in, which stays
// absent; the location opt-in is registered as a plain view controller, not a page.
const char* const kScripted[] = {
    "TRVTermsConditionsController", "TRVNimbraLoginViewController", "TRVPellinLoginViewController",
    "TRVLorviLoginViewController",  "TRVSKWPOptinViewController",   "TRVPasscodeCreateViewController",
    "TRVPasscodeCreateComplexViewController", "TRVUnlockPlaceholderViewController", "TRVTivolenAppsChoiceViewController",
};

// The class registry is shared by the process, so the classes are entered once however many tests
// run. For each name it registers a maker and the two questions the table walk asks, and these
// read script() only when called. That delay is what lets each test give its own answers to the
// same registration.
void registerScriptedPages() {
  static bool done = false;
  if (done) return;
  done = true;
  auto& registry = platform::bundle::ClassRegistry::shared();
  for (const char* name : kScripted) {
    // A std::string of its own is needed because three closures capture it by value and are kept
    // after this loop has gone on to the next name.
    std::string n = name;
    registry.registerClass<BPSGuidrelController>(n, [n] { return std::make_shared<ScriptedPage>(n); });
    // The two questions draw on separate maps so that a test can make them disagree. With runs
    // false and runsForDelegate true for Nimbra, the walk must still choose Nimbra, because the
    // question that is given the engine decides first.
    TRVRegisterGuidrelClassTraits(
        n, {.controllerNeedsToRunForGuidrelControllerDelegate =
                [n](TRVGuidrelControllerDelegate&) -> std::optional<bool> {
                  auto it = script().runsForDelegate.find(n);
                  return it == script().runsForDelegate.end() ? std::nullopt : it->second;
                },
            .controllerNeedsToRun = [n]() -> std::optional<bool> {
              auto it = script().runs.find(n);
              return it == script().runs.end() ? std::nullopt : it->second;
            }});
  }
  // Registered under the base UIViewController, not BPSGuidrelController, so the name is known but
  // yields no page. The walk from TRVSKWPOptinViewController is expected to end here with
  // "(none)".
  registry.registerClass<UIViewController>("TRVLocationOptinViewController",
                                           [] { return std::make_shared<UIViewController>(); });
  // Asked anew each time, so one class can be told as type 16 and then as type 15 within the same
  // test, just by flipping the flag.
  TRVRegisterUnlockIsMandatory("TRVUnlockPlaceholderViewController", [] { return script().unlockMandatory; });
}

// Gives three kinds of result: "(none)" for a null page, the class name for a page that is also a
// view controller, and plain "page" for one that has no view, such as the page from a set-up
// bundle. The walk tests compare against all three.
std::string nameOf(const TRVSetupController::Page& page) {
  auto vc = std::dynamic_pointer_cast<UIViewController>(page);
  return page ? (vc ? vc->className() : std::string("page")) : std::string("(none)");
}

// Holds everything an engine needs around it: a fake registry with its client, a UI driver, and a
// radio for nearby discovery. Tests normally set script() first, call startEngine, and then play
// the part of a page by telling the engine that the top page is done.
class SetupEngineTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // rest would run on a bus that was not set up.
    if (HasFatalFailure()) return;
    script() = Script();
    registerScriptedPages();
    registry_ = ZRFakeRegistry::create();
    client_ = registry_->client();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    // Begins with neither a mapping reader nor a bundle folder, so the table tests see only the
    // fixed entries. SetupBundleTest puts its own sources in later, and TearDown takes the
    // override away with nullopt.
    TRVSetSetupBundleSources(TRVSetupBundleSources{{}, {}});
    // The reset notice listens for nearby watches on a radio of the test's own.
    radio_ = platform::bluetooth::InProcessRadio::create();
    // The maker captures its own reference to the radio, so a host can be created on demand for as
    // long as the manager keeps the maker. TearDown removes the manager before it drops radio_.
    platform::proximity::PPDiscoveryManager::setSharedDiscoveryManagerForTesting(
        platform::proximity::PPDiscoveryManager::create([radio = radio_] {
          return platform::bluetooth::Host::create(radio, "phone-proximity");
        }));
  }
  // Goes backwards through the set-up. The engine goes first, while the discovery manager, the
  // driver and the registry client it was given are still there; the bus under them all is torn
  // down last. A new member that depends on another one belongs in front of it here.
  void TearDown() override {
    engine_.reset();
    platform::proximity::PPDiscoveryManager::setSharedDiscoveryManagerForTesting(nullptr);
    radio_.reset();
    driver_.reset();
    TRVSetSetupBundleSources(std::nullopt);
    client_.reset();
    registry_.reset();
    PrivateBusTest::TearDown();
  }

  // An engine on screen whose first page is the reset notice (mode 2).
  void startEngine(unsigned mode = TRVSetupModeResetNotice) {
    // The app's alerts, as the app hands them to the engine: the last pages follow them.
    TRVAppServices services = handed();
    services.globalAlerts = TRVGlobalAlertPresentationCoordinator::sharedAlerts();
    // Copied at this moment, so a test that wants another maker must assign initialSyncState_
    // before calling startEngine, as the finish page test and SetupMigrationTest do.
    services.initialSyncState = initialSyncState_;
    // In tests that loop over cases this assignment also lets go of the engine of the case before.
    // The new engine is built first, so for a short time both exist.
    engine_ = TRVSetupController::initWithMode(mode, services, nullptr, TRVAppSetupFlowParts());
    // The navigation controller is made the root before run() is called, so the first page arrives
    // in a stack that is already on screen and finishTransitions can carry its push to the end.
    driver_->showRootViewController(engine_->navigationController());
    engine_->run();
    driver_->finishTransitions();
  }
  // Needs at least one page in the engine, since the pointer is not checked. Where the flow may be
  // empty, as for an engine without parts, use shownName instead.
  BPSGuidrelController& top() { return *engine_->topGuidrelController(); }
  // Asks the engine which set-up page it counts as current, whereas shownName asks the navigation
  // stack what is on top. The two can differ, because a wait page is a view controller on the
  // stack but not a page of the set-up table.
  std::string topName() { return nameOf(engine_->topGuidrelController()); }
  std::string shownName() {
    auto* vc = engine_->navigationController()->topViewController();
    return vc ? vc->className() : "(none)";
  }
  std::vector<MGBVazudaCompanionController::Mirrored> mirrored() { return engine_->vazudaController().mirrored(); }

  // The services an engine or a page is handed here: the fake's client as its registry.
  TRVAppServices handed() const {
    TRVAppServices services;
    // The closure owns a reference to the client, so services copied into an engine or a page stay
    // usable independently of the client_ member.
    services.registryClient = [client = client_] { return client; };
    return services;
  }

  std::shared_ptr<ZRFakeRegistry> registry_;
  std::shared_ptr<ZRAppRegistryInterface> client_;
  std::shared_ptr<platform::bluetooth::InProcessRadio> radio_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  // Tests that hand the engine closures over their own local variables reset this themselves
  // before those locals go, as the finish page and parts tests do. Otherwise TearDown, which runs
  // after the test body, is what ends it.
  std::shared_ptr<TRVSetupController> engine_;
  // Where the engine's finish page asks about the initial sync: the sync coordinator, as the
  // app hands it, unless a test gives another.
  TRVInitialSyncStateMaker initialSyncState_ = [](std::weak_ptr<platform::pairedsync::PSYInitialSyncStateObserverDelegate> delegate)
      -> std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries> {
    return platform::pairedsync::PSYInitialSyncStateObserver::create(std::move(delegate));
  };
};

TEST_F(SetupEngineTest, TheTableWalkSkipsDecliningAndAbsentPagesAndStopsWhereTheTableEnds) {
  // Each case gives the scripted answers, the class to start from and the page expected next. Take
  // the second: from Terms, Nimbra and Pellin both answer false, so the walk passes over them and
  // stops at Lorvi, which has no entry and therefore runs.
  struct Case {
    const char* name;
    std::map<std::string, std::optional<bool>> runs, runsForDelegate;
    const char* from;
    const char* expected;
  } cases[] = {
      {"every page runs", {}, {}, "TRVTermsConditionsController", "TRVNimbraLoginViewController"},
      {"two decline, the third runs",
       {{"TRVNimbraLoginViewController", false}, {"TRVPellinLoginViewController", false}},
       {},
       "TRVTermsConditionsController",
       "TRVLorviLoginViewController"},
      {"a class without an answer runs",
       {{"TRVNimbraLoginViewController", false}, {"TRVPellinLoginViewController", std::nullopt}},
       {},
       "TRVTermsConditionsController",
       "TRVPellinLoginViewController"},
      {"the engine-aware question wins over the plain one",
       {{"TRVNimbraLoginViewController", false}},
       {{"TRVNimbraLoginViewController", true}},
       "TRVTermsConditionsController",
       "TRVNimbraLoginViewController"},
      {"a page the build lacks is absent from the walk", {}, {}, "TRVLorviLoginViewController",
       "TRVSKWPOptinViewController"},
      {"a successor that is not a set-up page ends the walk", {}, {}, "TRVSKWPOptinViewController", "(none)"},
      {"a page without an entry ends the walk", {}, {}, "TRVSetupFinishedViewController", "(none)"},
      {"unbuilt pages up to the finish page", {}, {}, "TRVTivolenAppsChoiceViewController",
       "TRVSetupFinishedViewController"},
  };
  startEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both maps are replaced as a whole, so an answer from one case cannot leak into the next
    // although they share a single engine.
    script().runs = c.runs;
    script().runsForDelegate = c.runsForDelegate;
    auto page = engine_->_controllerFollowingControllerClass(c.from);
    EXPECT_EQ(nameOf(page), c.expected);
    // A walk that ends gives no page to check. A page it does return must already have the engine
    // as its delegate, because that is how it later reports that it is done.
    if (page) {
      EXPECT_EQ(page->delegate().get(), engine_.get());
    }
  }
}

// Compares the two forms of done. With a class name the engine shows that page without asking
// whether it wants to run; with no name it walks the table from the current page and asks each
// successor. The same script therefore lets Nimbra appear by name and then leaves the flow stuck
// on it.
TEST_F(SetupEngineTest, DonePagesFollowTheTableOrTheNamedClassWhichIsShownEvenWhenEverythingDeclines) {
  for (const char* name : {"TRVNimbraLoginViewController", "TRVPellinLoginViewController"}) {
    // Naming the sign-in base as superclass is what turns these two into type 11 for the wrist
    // device, the value checked at the end of this test.
    script().superclasses[name] = {"TRVOrvekIDLoginViewController"};
  }
  startEngine();
  ASSERT_EQ(topName(), "TRVResetWatchNoticeViewController");
  // Named: the class and all its successors decline, the named page comes all the same.
  for (const char* name : {"TRVNimbraLoginViewController", "TRVPellinLoginViewController", "TRVLorviLoginViewController",
                           "TRVSKWPOptinViewController"}) {
    script().runs[name] = false;
  }
  engine_->guidrelControllerDone(top(), std::string("TRVNimbraLoginViewController"));
  driver_->finishTransitions();
  EXPECT_EQ(topName(), "TRVNimbraLoginViewController");
  EXPECT_EQ(shownName(), "TRVNimbraLoginViewController");
  // By the table: Nimbra's successors all decline and the walk ends at the location
  // opt-in, which is no page: the flow stays where it is.
  engine_->guidrelControllerDone(top());
  driver_->finishTransitions();
  EXPECT_EQ(topName(), "TRVNimbraLoginViewController");
  // With the answers gone, the successors run again and the same call that did nothing a moment
  // ago now moves on. An earlier walk that found no page must leave the flow able to try again.
  script().runs.clear();
  engine_->guidrelControllerDone(top());
  driver_->finishTransitions();
  EXPECT_EQ(topName(), "TRVPellinLoginViewController");
  // The three are the reset notice, Nimbra and Pellin. The walk that found nothing in between must
  // not have added an entry.
  EXPECT_EQ(engine_->guidrelControllers().size(), 3u);
  // First pages are not mirrored; the sign-in pages are, as type 11.
  EXPECT_EQ(mirrored(), (std::vector<MGBVazudaCompanionController::Mirrored>{{true, 11}, {true, 11}}));
}

TEST_F(SetupEngineTest, PageTypesMatchTheFirstRowByClassOrSubclass) {
  // Makes the complex passcode page match two rows, its own and that of its base. The expected 14
  // instead of the base's 9 shows that the more specific row has to stand first in the engine's
  // type table.
  script().superclasses["TRVPasscodeCreateComplexViewController"] = {"TRVPasscodeCreateViewController"};
  struct Case {
    const char* className;
    bool mandatory;
    unsigned type;
    bool mirrored;
  } cases[] = {
      {"TRVTermsConditionsController", false, 3, true},
      {"TRVPasscodeCreateComplexViewController", false, 14, true},
      {"TRVPasscodeCreateViewController", false, 9, true},
      {"TRVUnlockPlaceholderViewController", true, 16, true},
      {"TRVUnlockPlaceholderViewController", false, 15, true},
      {"TRVRestoreSelectionViewController", false, 4, false},
      {"TRVGuidrelWristSelectionController", false, 4, false},
      {"TRVCrownOrientationChoiceViewController", false, 27, false},
      {"TRVSetupFinishedViewController", false, 10, true},
      {"TRVResetWatchNoticeViewController", false, 1, false},
      {"TRVNimbraLoginViewController", false, 1, true},  // a sign-in page that is not of the sign-in base
  };
  startEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.className) + (c.mandatory ? " mandatory" : ""));
    // Must be set before the type is asked for, since the class name alone cannot tell 16 from 15.
    // Pages other than the unlock placeholder are unaffected by it.
    script().unlockMandatory = c.mandatory;
    auto page = TRVGuidrelMakePage(c.className);
    ASSERT_TRUE(page);
    EXPECT_EQ(TRVSetupController::controllerTypeForPage(page.get(), nullptr), c.type);
    EXPECT_EQ(TRVSetupController::isMirrored(page.get(), nullptr), c.mirrored);
  }
  // A wait page is not a set-up page, so it goes in as the second argument with a null page in
  // front. It has a type of its own, 28, but is not mirrored.
  auto wait = std::make_shared<TRVSpinnerPageController>("x");
  EXPECT_EQ(TRVSetupController::controllerTypeForPage(nullptr, wait.get()), 28u);
  EXPECT_FALSE(TRVSetupController::isMirrored(nullptr, wait.get()));
}

// The terms page used here is one that is mirrored in the reset notice mode, where showing it once
// adds one entry. The empty list at the end is therefore due to the migration mode and not to the
// page chosen.
TEST_F(SetupEngineTest, NothingIsMirroredWhileMigrating) {
  startEngine(TRVSetupModeMigrationSync);
  // Mode 5 opens on the finish page; a page shown after it is not mirrored either.
  ASSERT_EQ(topName(), "TRVSetupFinishedViewController");
  engine_->guidrelControllerDone(top(), std::string("TRVTermsConditionsController"));
  driver_->finishTransitions();
  EXPECT_EQ(topName(), "TRVTermsConditionsController");
  EXPECT_TRUE(mirrored().empty());
}

// ---- the bundle mapping file and folder

class SetupBundleTest : public SetupEngineTest {
 protected:
  // A bundle folder holding a set-up page's shared object.
  std::string layBundle(const std::string& folder, const std::string& name, const std::string& identifier,
                        const char* object) {
    // Callers give paths as the device knows them, and devicePath turns them into the place where
    // the test's files really lie. The path returned below is again the device's form, because
    // that is what a mapping item has to contain.
    auto dir = platform::files::devicePath(folder) / (name + ".bundle");
    platform::bundle::testing::writePropertyList(
        dir / "Info.plist", Dictionary{{platform::bundle::kIdentifierKey, identifier},
                                       {platform::bundle::kExecutableKey, "Page.so"}});
    // With a null object the Info.plist still names Page.so but no such file is laid, which gives
    // a bundle that can be found and described but not loaded.
    if (object) std::filesystem::copy_file(object, dir / "Page.so");
    return folder + "/" + name + ".bundle";
  }
  void useSources(Array items, std::string directory) {
    // Takes the place of reading the mapping file: the closure holds its own copy of the items and
    // builds the dictionary anew on each call. It must be in place before
    // TRVGuidrelFlowMappingBuild or startEngine is called.
    TRVSetSetupBundleSources(TRVSetupBundleSources{
        [items]() -> platform::Result<Value> { return Value(Dictionary{{"items", Value(items)}}); }, std::move(directory)});
  }
  // An empty string leaves its key out instead of storing an empty value. That is how a test makes
  // an incomplete item, such as the one for "Listed" that has no bundlePath.
  static Value item(const std::string& path, const std::string& preceding, const std::string& next,
                    const std::string& identifier) {
    Dictionary d;
    if (!path.empty()) d.set("bundlePath", Value(path));
    if (!preceding.empty()) d.set("precedingControllerClass", Value(preceding));
    if (!next.empty()) d.set("nextControllerClass", Value(next));
    if (!identifier.empty()) d.set("bundleIdentifier", Value(identifier));
    return Value(d);
  }
  // Directory listing order, as the table reads it.
  static std::vector<std::string> listed(const std::string& folder) {
    // The order in which directory_iterator returns entries is not specified, so a test cannot
    // assume that it is alphabetical. Reading the same folder in the same way gives the order that
    // the chained bundles are expected to follow.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(platform::files::devicePath(folder))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

// Two separate failures at once: the mapping reader returns an error and the folder does not
// exist. Neither may remove or alter a fixed entry, nor stop the table from being built.
TEST_F(SetupBundleTest, WithoutAMappingFileOrFolderTheTableIsTheFixedOne) {
  TRVSetSetupBundleSources(TRVSetupBundleSources{
      []() -> platform::Result<Value> { return platform::Error::withDescription("test", 1, "damaged"); },
      "/System/Library/VeskPreferenceBundles/NoSuchFolder/"});
  const auto mapping = TRVGuidrelFlowMappingBuild();
  // This is the size of the fixed table alone, so adding or removing a fixed entry means changing
  // the number here too.
  EXPECT_EQ(mapping.size(), 32u);
  EXPECT_EQ(mapping.at("TRVKivraCaptureViewController"), "TRVInitialProperyExchangeViewController");
  EXPECT_EQ(mapping.at("TRVTivolenAppsChoiceViewController"), "TRVSetupFinishedViewController");
  // The finish page has no successor, and a page without an entry is what ends a walk.
  EXPECT_EQ(mapping.count("TRVSetupFinishedViewController"), 0u);
}

// Follows bundles from disk through the mapping into a running flow. An item with a path and both
// neighbours is put between them; a bundle that is only in the folder goes into a chain before the
// finish page; one that is listed incompletely or cannot be loaded adds nothing to that chain.
TEST_F(SetupBundleTest, MappedBundlesAreSplicedInUnplacedOnesGoBeforeTheFinishPageAndBrokenOnesAreSkipped) {
  const std::string mapped = "/System/Library/VeskPreferenceBundles/MappedSetupBundles";
  const std::string folder = "/System/Library/VeskPreferenceBundles/SetupBundlesUnderTest";
  // Laid outside the folder that is listed, so this bundle can be found only through the path in
  // its mapping item.
  const std::string placedPath = layBundle(mapped, "Placed", "com.example.setup.placed", SETUP_BUNDLE_PAGE_ONE);
  // In the folder: one bundle listed (incompletely) in the mapping file, two unplaced
  // ones, and one whose shared object is missing.
  layBundle(folder, "Listed", "com.example.setup.listed", SETUP_BUNDLE_PAGE_ONE);
  layBundle(folder, "Second", "com.example.setup.second", SETUP_BUNDLE_PAGE_TWO);
  layBundle(folder, "Third", "com.example.setup.third", SETUP_BUNDLE_PAGE_THREE);
  layBundle(folder, "Broken", "com.example.setup.broken", nullptr);
  // The first item is complete and sends Terms to the bundle's page and from there to Pellin,
  // passing over the fixed successor Nimbra. The second has no path, yet its identifier still
  // marks "Listed" as known to the mapping file, which keeps that bundle out of the chain before
  // the finish page.
  useSources(Array{item(placedPath, "TRVTermsConditionsController", "TRVPellinLoginViewController",
                        "com.example.setup.placed"),
                   item("", "TRVTermsConditionsController", "TRVNimbraLoginViewController", "com.example.setup.listed")},
             folder + "/");
  const auto mapping = TRVGuidrelFlowMappingBuild();
  // The mapped item overwrites the fixed entry.
  EXPECT_EQ(mapping.at("TRVTermsConditionsController"), "SetupBundlePageOne");
  EXPECT_EQ(mapping.at("SetupBundlePageOne"), "TRVPellinLoginViewController");
  // The unplaced ones chain in listing order between the wrist-apps and finish pages.
  std::vector<std::string> order;
  // Only Second and Third are collected. If the folder lists Third first, the expected chain is
  // the apps choice, page three, page two, finish; otherwise two and three change places.
  for (const auto& name : listed(folder)) {
    if (name == "Second.bundle") order.push_back("SetupBundlePageTwo");
    if (name == "Third.bundle") order.push_back("SetupBundlePageThree");
  }
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(mapping.at("TRVTivolenAppsChoiceViewController"), order[0]);
  EXPECT_EQ(mapping.at(order[0]), order[1]);
  EXPECT_EQ(mapping.at(order[1]), "TRVSetupFinishedViewController");
  // The walk reaches them: the terms page leads to the mapped bundle's page, which has no
  // view of its own, so it is done at once and the flow goes on after it, to Pellin.
  startEngine();
  // The bundle's page is not a view controller, so nameOf can say only "page". That it is the
  // right one follows from the mapping entry checked above.
  EXPECT_EQ(nameOf(engine_->_controllerFollowingControllerClass("TRVTermsConditionsController")), "page");
  engine_->guidrelControllerDone(top(), std::string("TRVTermsConditionsController"));
  driver_->finishTransitions();
  // Reports the terms page done. The bundle's page follows by the table and finishes without
  // showing anything, so this single call must already bring Pellin onto the screen.
  engine_->guidrelControllerDone(top());
  driver_->finishTransitions();
  EXPECT_EQ(shownName(), "TRVPellinLoginViewController");
}

// Looks at write permission in three places: the shared object, the Info.plist and the folder
// around the bundles. In each case the bundle's class must be missing from the mapping while the
// neighbouring entries still lead on to the finish page.
TEST_F(SetupBundleTest, BundlesThatOthersMayWriteAreNeverOpenedAndTheFlowGoesOnWithoutThem) {
  namespace fs = std::filesystem;
  const std::string mapped = "/System/Library/VeskPreferenceBundles/MappedSetupBundles";
  const std::string folder = "/System/Library/VeskPreferenceBundles/SetupBundlesUnderTest";
  const std::string open = "/System/Library/VeskPreferenceBundles/OpenSetupBundles";
  // A mapped bundle whose code anyone may replace, one in the folder whose Info.plist the
  // group may write, a trusted one beside them, and a whole folder others may write.
  const std::string writableCode = layBundle(mapped, "WritableCode", "com.example.setup.code", SETUP_BUNDLE_PAGE_ONE);
  // The add option leaves the existing permission bits as they are, so the one thing that sets
  // this bundle apart is that others may write its code.
  fs::permissions(platform::files::devicePath(writableCode) / "Page.so", fs::perms::others_write, fs::perm_options::add);
  const std::string writableInfo = layBundle(folder, "WritableInfo", "com.example.setup.info", SETUP_BUNDLE_PAGE_TWO);
  // Here it is the group and not others that may write, and the description and not the code.
  // Either difference is enough for the bundle to be left out.
  fs::permissions(platform::files::devicePath(writableInfo) / "Info.plist", fs::perms::group_write, fs::perm_options::add);
  layBundle(folder, "Kept", "com.example.setup.kept", SETUP_BUNDLE_PAGE_THREE);
  useSources(Array{item(writableCode, "TRVTermsConditionsController", "TRVPellinLoginViewController", "com.example.setup.code")},
             folder + "/");
  auto mapping = TRVGuidrelFlowMappingBuild();
  // The mapping item asked for Terms to lead to the bundle and then to Pellin. As the bundle is
  // refused, its whole item is dropped and the fixed successor Nimbra remains.
  EXPECT_EQ(mapping.at("TRVTermsConditionsController"), "TRVNimbraLoginViewController");
  EXPECT_EQ(mapping.count("SetupBundlePageOne"), 0u);
  EXPECT_EQ(mapping.count("SetupBundlePageTwo"), 0u);
  EXPECT_EQ(mapping.at("TRVTivolenAppsChoiceViewController"), "SetupBundlePageThree");
  EXPECT_EQ(mapping.at("SetupBundlePageThree"), "TRVSetupFinishedViewController");

  // This bundle's own files get no added permission, and its page three was accepted a moment ago
  // from the other folder. Only the write permission on the folder that contains it accounts for
  // its absence below.
  layBundle(open, "InOpenFolder", "com.example.setup.open", SETUP_BUNDLE_PAGE_THREE);
  fs::permissions(platform::files::devicePath(open), fs::perms::others_write, fs::perm_options::add);
  useSources(Array{}, open + "/");
  mapping = TRVGuidrelFlowMappingBuild();
  EXPECT_EQ(mapping.at("TRVTivolenAppsChoiceViewController"), "TRVSetupFinishedViewController");
}

// ---- holds

class SetupHoldTest : public SetupEngineTest {
 protected:
  // The reset notice on screen, then the terms page held before it is shown.
  void holdBeforeTerms(std::optional<double> grace) {
    // A hold needs two things in order: the script must say true before the engine asks, and the
    // current page must report done so that the engine asks at all. Afterwards the terms page
    // exists but is kept aside as the next page, not shown.
    script().holds["TRVTermsConditionsController"] = true;
    // No grace means a hold without a wait page. A grace of 0 is something else: a wait page that
    // is due at once.
    if (grace) script().waitScreenGrace["TRVTermsConditionsController"] = *grace;
    startEngine();
    engine_->guidrelControllerDone(top(), std::string("TRVTermsConditionsController"));
    ASSERT_TRUE(engine_->nextControllerAfterHold());
    EXPECT_EQ(nameOf(engine_->nextControllerAfterHold()), "TRVTermsConditionsController");
  }
  // Valid only while a hold is on, and the engine owns the page it refers to. A test that needs
  // the page after the release takes the shared pointer instead, as the double release does.
  BPSGuidrelController& held() { return *engine_->nextControllerAfterHold(); }
};

TEST_F(SetupHoldTest, AHoldKeepsThePageOnScreenTurnsTouchesOffAndShowsTheWaitPageAfterWholeSeconds) {
  struct Case {
    // The grace is cut to whole seconds. 2.9 becomes 2, so nothing shows at 1.9 s but the wait
    // page is there by 2.25 s; 0.5 becomes 0 and the page is due at once; 1.0 stays 1, with
    // nothing at 0.9 s and the page there by 1.15 s.
    double grace;
    double before, after;  // no wait page at `before`, one at `after`
  } cases[] = {{2.9, 1.9, 2.25}, {0.5, -1, 0}, {1.0, 0.9, 1.15}};
  for (const Case& c : cases) {
    SCOPED_TRACE("grace " + std::to_string(c.grace));
    // Clears the hold counter along with the answers; without it the second case would count two
    // established holds where one is expected.
    script() = Script();
    holdBeforeTerms(c.grace);
    EXPECT_EQ(script().establishedHolds["TRVTermsConditionsController"], 1);
    EXPECT_EQ(shownName(), "TRVResetWatchNoticeViewController");
    EXPECT_FALSE(engine_->navigationController()->navigationBar().isUserInteractionEnabled());
    ASSERT_TRUE(engine_->holdWaitTimer());
    // A negative value marks the case in which no moment exists before the wait page is due, so
    // the check that it is still absent is left out.
    if (c.before >= 0) {
      driver_->advance(c.before);
      driver_->finishTransitions();
      EXPECT_EQ(shownName(), "TRVResetWatchNoticeViewController");
    }
    // Advances by what is left, since the clock already stands at `before`. For the first case
    // that is 2.25 - 1.9 = 0.35 s; for the second 0 - 0 = 0, which still lets a timer of 0 s fire.
    driver_->advance(c.after - std::max(0.0, c.before));
    driver_->finishTransitions();
    EXPECT_EQ(shownName(), "TRVSpinnerPageController");
    EXPECT_TRUE(engine_->navigationController()->navigationBar().isUserInteractionEnabled());
    // The held page comes over the wait page, which then leaves the stack.
    engine_->guidrelControllerReleaseHold(held());
    driver_->finishTransitions();
    EXPECT_EQ(shownName(), "TRVTermsConditionsController");
    // The whole stack is searched, not just its top, because a wait page left underneath would
    // come back into view on Back.
    for (const auto& vc : engine_->navigationController()->viewControllers()) {
      EXPECT_NE(vc->className(), "TRVSpinnerPageController");
    }
    EXPECT_FALSE(engine_->nextControllerAfterHold());
  }
}

// A flow dismissed while its wait page is on top (the user starts over from the hold's
// alert): the wait page, not covered by any page, stays where it is until the flow is gone.
TEST_F(SetupHoldTest, AFlowDismissedFromItsWaitPageEndsCleanly) {
  // The hold is built by hand because holdBeforeTerms calls startEngine, which makes the flow the
  // root of the window. This test needs the flow presented over another controller so that it can
  // be dismissed.
  script().holds["TRVTermsConditionsController"] = true;
  script().waitScreenGrace["TRVTermsConditionsController"] = 0;
  auto root = std::make_shared<platform::ui::UIViewController>();
  driver_->showRootViewController(root);
  engine_ = TRVSetupController::initWithMode(TRVSetupModeResetNotice, handed(), nullptr, TRVAppSetupFlowParts());
  root->presentViewController(engine_->navigationController(), false);
  engine_->run();
  driver_->finishTransitions();
  engine_->guidrelControllerDone(top(), std::string("TRVTermsConditionsController"));
  // Does not move the clock, but gives the timer of 0 s its chance to fire and push the wait page.
  driver_->advance(0);
  driver_->finishTransitions();
  ASSERT_EQ(shownName(), "TRVSpinnerPageController");
  bool dismissed = false;
  root->dismissViewControllerAnimated(true, [&dismissed] { dismissed = true; });
  driver_->finishTransitions();
  EXPECT_TRUE(dismissed);
  // Dismissing takes the flow off the screen without touching its own stack, so the wait page is
  // still the top entry there.
  EXPECT_EQ(shownName(), "TRVSpinnerPageController");
  // Called after the dismissal, with the wait page still on the stack and the hold never released,
  // to show that the engine can drop its state from there.
  engine_->invalidateState();
}

TEST_F(SetupHoldTest, AWaitPageDueMidTransitionIsSkippedAndASecondHoldGetsNone) {
  script().holds["TRVNimbraLoginViewController"] = true;
  // A grace of 0 makes the timer due while the terms page is still sliding in, which is the
  // collision this test is after.
  script().waitScreenGrace["TRVNimbraLoginViewController"] = 0;
  startEngine();
  engine_->guidrelControllerDone(top(), std::string("TRVTermsConditionsController"));
  // The terms page slides in; before it is done, it reports done and Nimbra is held.
  ASSERT_TRUE(engine_->navigationController()->isTransitioning());
  // The engine counts the terms page as current as soon as its push begins, so it can report done
  // before the transition has ended.
  engine_->guidrelControllerDone(top());
  ASSERT_EQ(nameOf(engine_->nextControllerAfterHold()), "TRVNimbraLoginViewController");
  driver_->runUntilIdle();  // the timer of 0 s fires while the push runs
  driver_->finishTransitions();
  EXPECT_EQ(shownName(), "TRVTermsConditionsController");
  // A second hold while the first one's timer exists gets no wait page.
  engine_->guidrelControllerDone(top());
  // One second is far more than the grace of 0, so a timer started for this second hold would have
  // fired by now. That the terms page is still on top shows that none was started.
  driver_->advance(1);
  driver_->finishTransitions();
  EXPECT_EQ(shownName(), "TRVTermsConditionsController");
}

TEST_F(SetupHoldTest, ReleasesActOnlyForTheHeldPageOnceAndWaitForARunningTransition) {
  holdBeforeTerms(std::nullopt);
  // Made directly and never given to the engine, so it cannot be the page being held.
  auto other = TRVGuidrelMakePage("TRVPellinLoginViewController");
  // The wrong page: nothing changes but the indicator.
  engine_->guidrelControllerReleaseHold(*other);
  driver_->finishTransitions();
  EXPECT_TRUE(engine_->nextControllerAfterHold());
  EXPECT_EQ(shownName(), "TRVResetWatchNoticeViewController");
  // Twice: it acts once.
  auto heldPage = engine_->nextControllerAfterHold();
  // The local shared pointer matters here: the first release makes the engine give up the held
  // page, and the second call still needs a live page to pass.
  engine_->guidrelControllerReleaseHold(*heldPage);
  ASSERT_TRUE(engine_->navigationController()->isTransitioning());
  engine_->guidrelControllerReleaseHold(*heldPage);
  EXPECT_TRUE(engine_->hasDeferredHoldBlock()) << "the second release waits for the push to end";
  driver_->finishTransitions();
  EXPECT_FALSE(engine_->hasDeferredHoldBlock());
  EXPECT_EQ(shownName(), "TRVTermsConditionsController");
  const auto& pages = engine_->guidrelControllers();
  // A release that ran twice would push the terms page twice. The count covers the engine's own
  // list of pages, and the single mirrored entry checked next covers what the wrist device was
  // told.
  EXPECT_EQ(std::count_if(pages.begin(), pages.end(), [](const auto& p) { return nameOf(p) == "TRVTermsConditionsController"; }), 1);
  EXPECT_EQ(mirrored().size(), 1u);
}

// A skip treats the held page as if it had been shown and done: the table is followed from Terms,
// so Nimbra appears although Terms was never on screen. The page that was showing when the hold
// began stays recorded until a cancel clears it.
TEST_F(SetupHoldTest, ReleaseAndSkipGoesOnAfterTheHeldPageAndACancelForgetsTheHold) {
  holdBeforeTerms(3);
  engine_->guidrelControllerReleaseHoldAndSkip(held());
  driver_->finishTransitions();
  EXPECT_EQ(shownName(), "TRVNimbraLoginViewController");
  // The grace of 3 s had not passed when the hold ended. A timer still running here could push a
  // wait page over Nimbra.
  EXPECT_FALSE(engine_->holdWaitTimer());
  EXPECT_TRUE(engine_->controllerDisplayedWhileOnHold()) << "a skip keeps the page shown at the hold";
  engine_->guidrelControllerCancelAnyHold();
  EXPECT_FALSE(engine_->controllerDisplayedWhileOnHold());
}

TEST_F(SetupHoldTest, APageThatMayNotBeReturnedToTurnsBackIntoTheResetQuestion) {
  // The entry is for Terms, the page behind, although Back is tapped on Nimbra: the engine asks
  // the page it would return to.
  script().noBackTo["TRVTermsConditionsController"] = true;
  startEngine();
  engine_->guidrelControllerDone(top(), std::string("TRVTermsConditionsController"));
  driver_->finishTransitions();
  engine_->guidrelControllerDone(top());
  driver_->finishTransitions();
  ASSERT_EQ(shownName(), "TRVNimbraLoginViewController");
  // The tap itself is accepted, but it opens the question instead of popping. Choosing Cancel
  // further down leaves Nimbra where it was.
  ASSERT_TRUE(driver_->tapBack());
  driver_->finishTransitions();
  EXPECT_EQ(shownName(), "TRVNimbraLoginViewController") << "Back asks instead of going back";
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Start Over?");
  ASSERT_TRUE(driver_->pickAlertAction("Cancel"));
  // A page that allows it goes back, and the wrist device is told the page it returns to.
  engine_->popControllerAnimated(true);
  driver_->finishTransitions();
  EXPECT_EQ(shownName(), "TRVTermsConditionsController");
  // The first member is false for a step back, where pages shown by going forward are recorded
  // with true; 3 is the type of the terms page that is on top again.
  EXPECT_EQ(mirrored().back(), (MGBVazudaCompanionController::Mirrored{false, 3}));
  EXPECT_EQ(topName(), "TRVTermsConditionsController");
}

TEST_F(SetupHoldTest, TheFirstTermsOrCrownPageGetsTheWristPageBehindItOnce) {
  startEngine();
  engine_->guidrelControllerDone(top(), std::string("TRVTermsConditionsController"));
  driver_->finishTransitions();
  auto stack = engine_->navigationController()->viewControllers();
  // The three are the reset notice, the wrist page put in silently, and Terms. The wrist page was
  // never pushed by a done call, but it stands behind Terms so that Back can lead to it.
  ASSERT_EQ(stack.size(), 3u);
  EXPECT_EQ(stack[1]->className(), "TRVGuidrelWristSelectionController");
  engine_->guidrelControllerDone(top(), std::string("TRVCrownOrientationChoiceViewController"));
  driver_->finishTransitions();
  // One more than before, for the crown page alone. A second insertion would have made it five.
  EXPECT_EQ(engine_->navigationController()->viewControllers().size(), 4u) << "no second wrist page";
}

// Separates what belongs to one run from what outlasts it. The timer, the passcode flag and the
// sign-in flags return to their starting values, while the combined sign-in failure and the
// engine's mode are kept. A new flag on the engine has to be placed on one side or the other.
TEST_F(SetupHoldTest, InvalidatingForgetsTheRunButKeepsTheCombinedSignInFailure) {
  holdBeforeTerms(1);
  engine_->setHasAddedPasscode(true);
  engine_->setHasSignedInToPellin(true);
  engine_->setHasCombinedRVXSignInFailed(true);
  engine_->invalidateState();
  EXPECT_FALSE(engine_->holdWaitTimer());
  EXPECT_FALSE(engine_->hasAddedPasscode());
  EXPECT_FALSE(engine_->hasSignedInToPellin());
  // True is the starting value: a run that begins again has no report of the silent sign-in and so
  // is waiting for one.
  EXPECT_TRUE(engine_->waitingForSilentLorviSignInToComplete());
  EXPECT_TRUE(engine_->hasCombinedRVXSignInFailed());
  EXPECT_EQ(engine_->mode(), TRVSetupModeResetNotice);
}

// The exchange page is held but not meant to be seen: it listens for compatibility states of the
// active watch, and when the right one comes the engine goes straight to its successor. What
// happens when that state does not come is covered by the test for the unreachable alert.
TEST_F(SetupHoldTest, TheExchangeHoldEndsAtStateThreeByItsLowBitsAndGoesOnWithoutShowingItself) {
  const auto watch = platform::Uuid::random();
  registry_->addDevice(watch, "Wren");
  registry_->pair(watch);
  registry_->makeActive(watch);
  driver_->runUntilIdle();
  startEngine();
  engine_->guidrelControllerDone(top(), std::string("TRVInitialProperyExchangeViewController"));
  ASSERT_EQ(nameOf(engine_->nextControllerAfterHold()), "TRVInitialProperyExchangeViewController");
  // Plays the registry's part by posting the state change for this watch. Running the loop until
  // idle delivers it, and finishing transitions lets a page that it brings up settle before the
  // checks.
  auto post = [&](std::int64_t state) {
    NSNotificationCenter::defaultCenter().postNotificationName(
        ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
        {{ZRPairedDeviceRegistryDeviceKey, Value(watch.string())}, {ZRPairedDeviceRegistryCompatibilityStateKey, Value(state)}});
    driver_->runUntilIdle();
    driver_->finishTransitions();
  };
  post(2);
  EXPECT_TRUE(engine_->nextControllerAfterHold()) << "another state keeps the hold";
  // Stops one second short of the limit, so the hold is still on and the alert for an unreachable
  // watch must not have appeared.
  driver_->advance(kTRVExchangeHoldLimit - 1);
  driver_->finishTransitions();
  EXPECT_TRUE(driver_->alerts().empty());
  // This is state 3 with a further bit set at position 16. A comparison of the whole number with 3
  // would miss it, so the hold ends only if the high bits are masked off first.
  post(0x10003);
  EXPECT_FALSE(engine_->nextControllerAfterHold());
  EXPECT_EQ(shownName(), "TRVTermsConditionsController") << "the page after the exchange, the exchange never shown";
}

// The finish page is held while the watch is asked to prepare, and it appears on the answer or
// when kTRVFinishPrepareWait has passed, whichever is first. A watch that is not paired yet is not
// asked, and the page comes at once.
TEST_F(SetupHoldTest, TheFinishPageWaitsForTheWatchToBeReadyForTheInitialSyncAtMostItsBound) {
  TRVGlobalAlertPresentationCoordinator::setSharedPairedSyncSource(TRVPairedSyncSource{});
  // No observer of the initial sync is made, so nothing but the prepare request and its time limit
  // decides when the page appears. It has to be set before startEngine copies it.
  initialSyncState_ = [](auto) { return nullptr; };
  const auto watch = platform::Uuid::random();
  registry_->addDevice(watch, "Wren");
  registry_->makeActive(watch);
  driver_->runUntilIdle();
  // The order of the cases matters. The watch is paired by the first case that asks for it and
  // stays paired, so the case of a watch still pairing must come before the others.
  struct Case {
    const char* name;
    bool paired;
    std::optional<double> answerAfter;  // none: never
    double shownAfter;
  } cases[] = {
      {"a watch still pairing is not asked", false, 0.0, 0},
      {"an answer at once", true, 0.0, 0},
      {"an answer after a second", true, 1.0, 1.0},
      {"no answer", true, std::nullopt, kTRVFinishPrepareWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.paired) {
      registry_->pair(watch);
      driver_->runUntilIdle();
    }
    startEngine();
    std::function<void()> answer;
    // Set after startEngine because the companion controller belongs to the engine, and before the
    // done call because that is what triggers the request.
    engine_->vazudaController().setPrepareRequester([&](std::function<void()> prepared) {
      // An empty optional does not equal 0.0, so the silent watch also takes the other branch. Its
      // callback is stored but not called until the bound has passed, where it serves as the late
      // answer.
      if (c.answerAfter == 0.0) {
        prepared();
      } else {
        answer = std::move(prepared);
      }
    });
    engine_->guidrelControllerDone(top(), std::string("TRVSetupFinishedViewController"));
    driver_->runUntilIdle();
    driver_->finishTransitions();
    EXPECT_EQ(engine_->vazudaController().prepareRequests(), c.paired ? 1u : 0u);
    if (c.shownAfter > 0) {
      EXPECT_EQ(shownName(), "TRVResetWatchNoticeViewController") << "held until the watch is ready";
      // Stops a quarter of a second early to show that the page is still held. For a silent watch
      // the 0.5 s added below then lands a quarter of a second beyond the bound; for the answer
      // after a second, the stored callback is called by hand instead.
      driver_->advance(c.shownAfter - 0.25);
      driver_->finishTransitions();
      EXPECT_EQ(shownName(), "TRVResetWatchNoticeViewController");
      if (c.answerAfter) {
        ASSERT_TRUE(answer);
        answer();
      } else {
        driver_->advance(0.5);
      }
      driver_->runUntilIdle();
      driver_->finishTransitions();
    }
    EXPECT_EQ(shownName(), "TRVSetupFinishedViewController");
    // A late answer after the bound changes nothing.
    if (answer) answer();
    driver_->runUntilIdle();
    driver_->finishTransitions();
    // The answer, the time limit and the late answer could each try to show the page. It must
    // stand in the engine's list exactly once.
    EXPECT_EQ(std::count_if(engine_->guidrelControllers().begin(), engine_->guidrelControllers().end(),
                            [](const auto& p) { return nameOf(p) == "TRVSetupFinishedViewController"; }),
              1);
    // The requester refers to `answer` and `c` of this round, so the engine that holds it has to
    // go before they do.
    engine_.reset();
    driver_->runUntilIdle();
  }
  TRVGlobalAlertPresentationCoordinator::setSharedPairedSyncSource(std::nullopt);
}

// The wrist page has two steps in one view: first the restore choice, then the wrist. Left goes on
// by way of Terms, while right leads to the crown question first.
TEST_F(SetupHoldTest, TheWristPageGoesOnByTheChoiceMade) {
  struct Case {
    const char* tap;
    const char* next;
  } cases[] = {
      {"id:wristChoice.left", "TRVTermsConditionsController"},
      {"id:wristChoice.right", "TRVCrownOrientationChoiceViewController"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tap);
    startEngine();
    engine_->guidrelControllerDone(top(), std::string("TRVGuidrelWristSelectionController"));
    driver_->finishTransitions();
    auto page = std::dynamic_pointer_cast<TRVGuidrelWristSelectionController>(engine_->topGuidrelController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->wristSelectionView()->mode(), TRVKivraSetupModeRestoreChoice);
    // The button for a wrist must not be reachable during the restore choice. Here a tap that
    // fails is the expected result, and the same tap succeeds once set-up as new has been chosen.
    EXPECT_FALSE(driver_->tap(c.tap)) << "no wrist before the set-up choice";
    ASSERT_TRUE(driver_->tap("id:wristChoice.setUpAsNew"));
    EXPECT_EQ(page->wristSelectionView()->mode(), TRVKivraSetupModeWristChoice);
    ASSERT_TRUE(driver_->tap(c.tap));
    driver_->finishTransitions();
    EXPECT_EQ(shownName(), c.next);
  }
}

TEST_F(SetupHoldTest, BackOnTheWristPageReturnsToTheRestoreChoiceAndOnlyThenAsksToStartOver) {
  startEngine();
  engine_->guidrelControllerDone(top(), std::string("TRVGuidrelWristSelectionController"));
  driver_->finishTransitions();
  auto page = std::dynamic_pointer_cast<TRVGuidrelWristSelectionController>(engine_->topGuidrelController());
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver_->tap("id:wristChoice.setUpAsNew"));
  EXPECT_TRUE(page->navigationItem().leftBarButtonItem()) << "the wrist choice has its own back item";
  // Steps back inside the page, from the wrist to the restore choice, so no alert appears. Only
  // back() from the restore choice would leave the page, and that asks whether to start over.
  page->returnToRestoreChoice();
  driver_->finishTransitions();
  EXPECT_EQ(page->wristSelectionView()->mode(), TRVKivraSetupModeRestoreChoice);
  EXPECT_TRUE(driver_->alerts().empty());
  page->back();
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Start Over?");
  ASSERT_TRUE(driver_->pickAlertAction("Cancel"));
  EXPECT_EQ(shownName(), "TRVGuidrelWristSelectionController");
}

// The counterpart of the hold that ends at state three: no state is posted at all, so only the
// time limit can act. One second past it the flow shows a single alert with a single button.
TEST_F(SetupHoldTest, AnExchangeThatNeverEndsEndsInTheUnreachableAlert) {
  const auto watch = platform::Uuid::random();
  registry_->addDevice(watch, "Wren");
  registry_->makeActive(watch);
  driver_->runUntilIdle();
  startEngine();
  engine_->guidrelControllerDone(top(), std::string("TRVInitialProperyExchangeViewController"));
  ASSERT_TRUE(engine_->nextControllerAfterHold());
  driver_->advance(kTRVExchangeHoldLimit + 1);
  driver_->finishTransitions();
  ASSERT_EQ(driver_->alerts().size(), 1u) << driver_->dumpTree();
  EXPECT_EQ(driver_->alerts().front().actions.size(), 1u);
}

// A watch that takes the phone's languages and region is told them once the exchange is
// done, and the hold lasts until it answers, whatever it answers, or until the languages'
// wait ends for a watch that stays silent; a watch that does not take them is not asked.
TEST_F(SetupHoldTest, TheExchangeHoldWaitsForTheWatchToTakeTheLanguagesOnlyWhenItCanAndNotForEver) {
  // The cases cover each way the languages step can end: not needed, taken, refused, unreadable,
  // no answer, and the exchange already done before the page was reached. For a watch that takes
  // languages, `answer` is the status it returns and none means silence.
  struct Case {
    const char* name;
    bool takesLanguages;
    bool alreadyConfiguring;  // the exchange was done before the page was made
    std::optional<std::uint16_t> answer;  // none: the watch never answers
    bool runs;  // the page is walked at all
  } cases[] = {
      {"a watch without the capability", false, false, 0, true},
      {"taken", true, false, 0, true},
      {"a failure status is only logged", true, false, 7, true},
      {"an answer that could not be read", true, false, MGBVazudaCompanionController::kLanguagesAnswerUnreadable, true},
      {"a silent watch", true, false, std::nullopt, true},
      {"done before, without the capability: not walked", false, true, 0, false},
      {"done before, with it: asked at once", true, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a watch of its own, so that capabilities or a compatibility state stored for
    // an earlier one cannot decide the next.
    const auto watch = platform::Uuid::random();
    registry_->addDevice(watch, "Wren");
    registry_->pair(watch);
    registry_->makeActive(watch);
    platform::registry::ZRDevicePropertyDiffs properties;
    // The list is stored even when it is empty, so a watch without the capability is one that says
    // so, not one whose capabilities are unknown.
    platform::Array capabilities;
    if (c.takesLanguages) capabilities.push_back(Value(kTRVLanguageLocaleExchangeCapability));
    properties[platform::registry::ZRDevicePropertyCapabilities] =
        platform::registry::ZRDevicePropertyDiffType::set(Value(std::move(capabilities)));
    // Here state 3 is written into the registry and not posted. The engine has to find it by
    // looking when it reaches the page, since no notification will follow.
    if (c.alreadyConfiguring) {
      properties[platform::registry::ZRDevicePropertyCompatibilityState] =
          platform::registry::ZRDevicePropertyDiffType::set(Value(std::int64_t{3}));
    }
    registry_->applyDiff(platform::registry::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{watch, platform::registry::ZRDeviceDiffType::set(std::move(properties), platform::registry::ZRChangeTypeUpdate)}}));
    driver_->runUntilIdle();
    EXPECT_EQ(TRVInitialProperyExchangeViewController::holdActivityIdentifier(handed()),
              c.takesLanguages ? "InitialPropertyExchange-LanguageLocale" : "InitialPropertyExchange");

    startEngine();
    std::vector<std::function<void(std::uint16_t)>> asked;
    engine_->vazudaController().setLanguagesRequester([&](std::function<void(std::uint16_t)> taken) {
      asked.push_back(std::move(taken));
    });
    engine_->guidrelControllerDone(top(), std::string("TRVInitialProperyExchangeViewController"));
    driver_->runUntilIdle();
    driver_->finishTransitions();
    // With the exchange done and no languages to send, the page has nothing left to do. The walk
    // passes over it to Terms, and the watch is asked nothing.
    if (!c.runs) {
      EXPECT_EQ(shownName(), "TRVTermsConditionsController");
      EXPECT_TRUE(asked.empty());
      continue;
    }
    // The languages may be sent only after the exchange has reached state 3, so the list must
    // still be empty until the notification below is posted. A watch already in that state needs
    // no notification.
    if (!c.alreadyConfiguring) {
      EXPECT_TRUE(asked.empty()) << "asked before the exchange was done";
      NSNotificationCenter::defaultCenter().postNotificationName(
          ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
          {{ZRPairedDeviceRegistryDeviceKey, Value(watch.string())}, {ZRPairedDeviceRegistryCompatibilityStateKey, Value(std::int64_t{3})}});
      driver_->runUntilIdle();
      driver_->finishTransitions();
    }
    if (!c.takesLanguages) {
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(shownName(), "TRVTermsConditionsController");
      EXPECT_FALSE(engine_->hasStartedSilentSignIn());
      continue;
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(engine_->nextControllerAfterHold()) << "the hold waits for the watch's answer";
    // Six seconds are enough for the grace of the exchange page's wait screen to run out while the
    // languages are still unanswered.
    driver_->advance(6);
    driver_->finishTransitions();
    EXPECT_EQ(shownName(), "TRVSpinnerPageController") << "the wait page after its grace";
    if (c.answer) {
      // The answer comes on the channel's queue, not the main one.
      std::thread([&] { asked.front()(*c.answer); }).join();
    } else {
      // Six seconds of the wait are already spent, so this stops one second before its end, with
      // the hold still on. The 1.5 s that follow carry the clock half a second past it.
      driver_->advance(kTRVLanguageLocaleWait - 6 - 1);
      driver_->finishTransitions();
      EXPECT_TRUE(engine_->nextControllerAfterHold()) << "before the languages' wait ends";
      driver_->advance(1.5);
    }
    // Whatever the answer or the time limit set off is handled here on the main loop. For an
    // answer given on the other thread, the join has already made sure that it was handed over.
    driver_->runUntilIdle();
    driver_->finishTransitions();
    EXPECT_FALSE(engine_->nextControllerAfterHold());
    EXPECT_EQ(shownName(), "TRVTermsConditionsController");
    EXPECT_TRUE(engine_->hasStartedSilentSignIn()) << "the work after pairing starts with the answer";
    // A refusal, an unreadable answer and silence all go on just as a success does; none of them
    // is shown to the user.
    EXPECT_TRUE(driver_->alerts().empty());
    // A late answer after the wait ended changes nothing.
    if (!c.answer) asked.front()(0);
    driver_->runUntilIdle();
    driver_->finishTransitions();
    EXPECT_EQ(shownName(), "TRVTermsConditionsController");
    EXPECT_EQ(engine_->vazudaController().languagesRequests(), 1u);
  }
}

// Moving watches from another phone: the migration choice and hold pages as the engine
// starts them in its migration mode, the move asked of the host, and the app-wide alert
// coordinator's migration alert ending the hold.
class SetupMigrationTest : public SetupEngineTest {
 protected:
  void SetUp() override {
    SetupEngineTest::SetUp();
    if (HasFatalFailure()) return;
    TRVGlobalAlertPresentationCoordinator::setSharedPairedSyncSource(TRVPairedSyncSource{});
    // Gives the finish page no observer of the initial sync, as these tests end at that page and
    // care only that it is reached.
    initialSyncState_ = [](auto) { return nullptr; };
  }
  // The migration provider goes first because its closures refer to this fixture. The shared
  // coordinator is then put back to the ready status and the loop is run, so that no alert is left
  // pending for the next test; the engine itself goes in the base TearDown.
  void TearDown() override {
    platform::settings::BPSSetMigrationProvider({});
    TRVGlobalAlertPresentationCoordinator::sharedInstance()->setVeskRegistryStatus(ZRRegistryStatusReady);
    driver_->runUntilIdle();
    TRVGlobalAlertPresentationCoordinator::setSharedPairedSyncSource(std::nullopt);
    SetupEngineTest::TearDown();
  }
  // The host offers `count` watches; the test keeps what it was asked to move.
  void offer(int count) {
    // Begins with an empty list, so repeated calls replace the offer instead of adding to it.
    // Random pairing identifiers keep the watches apart, since their names differ only by the
    // index.
    offered_.clear();
    for (int i = 0; i < count; ++i) {
      offered_.push_back(std::make_shared<const platform::registry::ZRMutableDevice>(platform::registry::ZRDeviceProperties{
          {platform::registry::ZRDevicePropertyPairingID, Value(platform::Uuid::random())},
          {platform::registry::ZRDevicePropertyName, Value("Alder " + std::to_string(i))}}));
    }
    // The closures read and write the fixture's members when called. Only the number of watches in
    // each request is kept: {2} means one request for two watches, and an empty list means that
    // nothing was asked to move.
    platform::settings::BPSSetMigrationProvider(
        {.migratableDevices = [this] { return offered_; },
         .pendingMigrationDevices = {},
         .grantMigrationConsent = [this](const platform::settings::BPSDeviceList& d) { moved_.push_back(d.size()); }});
  }
  // The two switches lie in different defaults domains, and the migration choice needs both. The
  // ASSERTs return only from this helper, so callers check HasFatalFailure afterwards.
  void setInternal(bool internal, bool choiceSwitch) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(kMGBInternalInstallKey, Value(internal), kMGBSupportDomain).ok());
    ASSERT_TRUE(defaults.setAppValue("TestMultipleMigrationChoice", Value(choiceSwitch), "com.orvek.Vazuda").ok());
  }
  // Changes the status on the shared coordinator, from which an observing page hears of the alert,
  // and lets any page change it causes finish before the caller looks.
  void presentAlert(std::uint64_t status) {
    auto coordinator = TRVGlobalAlertPresentationCoordinator::sharedInstance();
    coordinator->setVeskRegistryStatus(status);
    driver_->runUntilIdle();
    driver_->finishTransitions();
  }
  platform::settings::BPSDeviceList offered_;
  std::vector<std::size_t> moved_;
};

// Three conditions must hold together for the choice page, and each of the first three cases
// breaks exactly one of them. Without the choice, the hold page opens and asks for all offered
// watches to move at once; with it, nothing moves until the user continues.
TEST_F(SetupMigrationTest, TheChoiceComesOnlyOnAnInternalInstallWithTheSwitchAndMoreThanOneWatch) {
  struct Case {
    const char* name;
    int watches;
    bool internal, choiceSwitch;
    const char* first;
    std::vector<std::size_t> movedAtStart;
  } cases[] = {
      {"one watch", 1, true, true, "TRVMigrationHoldScreenViewController", {1}},
      {"two watches, not internal", 2, false, true, "TRVMigrationHoldScreenViewController", {2}},
      {"two watches, switch off", 2, true, false, "TRVMigrationHoldScreenViewController", {2}},
      {"two watches, internal with the switch", 2, true, true, "TRVMigrationChoiceSetupController", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    moved_.clear();
    offer(c.watches);
    setInternal(c.internal, c.choiceSwitch);
    if (HasFatalFailure()) return;
    startEngine(TRVSetupModeMigration);
    EXPECT_EQ(shownName(), c.first);
    EXPECT_EQ(moved_, c.movedAtStart);
    EXPECT_TRUE(mirrored().empty());
    engine_.reset();
    driver_->runUntilIdle();
  }
}

TEST_F(SetupMigrationTest, ContinueOnTheChoiceMovesThePickedWatchesAndCancelEndsTheFlow) {
  offer(3);
  setInternal(true, true);
  if (HasFatalFailure()) return;
  startEngine(TRVSetupModeMigration);
  auto choice = std::dynamic_pointer_cast<TRVMigrationChoiceSetupController>(engine_->topGuidrelController());
  ASSERT_TRUE(choice);
  ASSERT_EQ(choice->migrationPickerView().migratableDevices().size(), 3u);
  EXPECT_LE(choice->migrationPickerView().frame().size.height, TRVMigrationChoiceSetupController::kMaximumPickerHeight);
  // Picks a row as the table would on a tap. Three watches are offered, and the request checked
  // below is for just one, so Continue passes on the picks and not the whole offer.
  choice->migrationPickerView().tableViewDidSelectRowAtIndexPath(choice->migrationPickerView().table(), {0, 1});
  ASSERT_TRUE(driver_->tap("id:migration.continue"));
  driver_->finishTransitions();
  EXPECT_EQ(moved_, (std::vector<std::size_t>{1}));
  EXPECT_EQ(shownName(), "TRVMigrationHoldScreenViewController");
  EXPECT_TRUE(mirrored().empty());
}

TEST_F(SetupMigrationTest, OnlyTheMigrationAlertEndsTheHoldAndOnlyOnce) {
  offer(1);
  startEngine(TRVSetupModeMigration);
  auto hold = std::dynamic_pointer_cast<TRVMigrationHoldScreenViewController>(engine_->topGuidrelController());
  ASSERT_TRUE(hold);
  EXPECT_TRUE(hold->isObserving());
  // The unpairing alert (its completion called, or the coordinator would stay presenting).
  presentAlert(ZRRegistryStatusUnpairing);
  EXPECT_EQ(shownName(), "TRVMigrationHoldScreenViewController");
  // The coordinator counts as presenting until the page calls the completion it was given. The
  // hold therefore has to complete alerts it does not act on as well, or later ones would be
  // blocked.
  EXPECT_FALSE(TRVGlobalAlertPresentationCoordinator::sharedInstance()->isPresenting());
  presentAlert(ZRRegistryStatusMigrating);
  EXPECT_EQ(shownName(), "TRVSetupFinishedViewController");
  EXPECT_FALSE(hold->isObserving());
  EXPECT_FALSE(TRVGlobalAlertPresentationCoordinator::sharedInstance()->isPresenting());
  // Kept for comparison: if the hold were still listening, the second migration alert would make
  // it report done again and the list would grow.
  const auto pages = engine_->guidrelControllers().size();
  // A later migration alert reaches no page: the hold stopped listening when it ended.
  presentAlert(ZRRegistryStatusReady);
  // The status has gone back to Ready in between, so this is a fresh change to Migrating and not a
  // repeat of the value already set.
  presentAlert(ZRRegistryStatusMigrating);
  EXPECT_EQ(engine_->guidrelControllers().size(), pages);
  EXPECT_TRUE(mirrored().empty());
}

// Pressing OK must stop the page from observing straight away, before anything dismisses the flow.
// The alert that comes afterwards finds the page still on screen and must not move it on to the
// finish page.
TEST_F(SetupMigrationTest, OkOnTheHoldLeavesTheCoordinatorBeforeTheFlowGoes) {
  offer(1);
  startEngine(TRVSetupModeMigration);
  auto hold = std::dynamic_pointer_cast<TRVMigrationHoldScreenViewController>(engine_->topGuidrelController());
  ASSERT_TRUE(hold);
  ASSERT_TRUE(hold->buttonNamed("okay"));
  hold->okayButtonPressed();
  EXPECT_FALSE(hold->isObserving());
  presentAlert(ZRRegistryStatusMigrating);
  EXPECT_EQ(shownName(), "TRVMigrationHoldScreenViewController") << "a finished hold reports nothing";
}

// The unpairing page: its texts, the spinner going from the start, the three views centred
// and spaced from the title down by the screen's values, and its own presentation over the
// full screen in a navigation controller.
TEST_F(SetupEngineTest, TheUnpairingPageStacksItsTextsAndSpinnerUnderTheTitleAndPresentsOverTheFullScreen) {
  auto page = std::make_shared<TRVUnpairingViewController>();
  EXPECT_TRUE(page->activityIndicator()->isAnimating()) << "spinning before it is shown";
  auto host = std::make_shared<UIViewController>();
  driver_->showRootViewController(host);
  page->presentWithController(*host);
  driver_->finishTransitions();
  auto navigation = std::dynamic_pointer_cast<UINavigationController>(host->presentedViewController());
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->modalPresentationStyle, UIModalPresentationStyle::OverFullScreen);
  EXPECT_EQ(navigation->topViewController(), page.get());
  EXPECT_EQ(page->titleLabel().text(), "Unpairing Your Watch");
  EXPECT_EQ(page->headerLabel()->text(), "Keep your watch close to this phone while it is unpaired.");
  EXPECT_EQ(page->activityLabel()->text(), "Unpairing\u2026");
  // A percent sign left in the title would mean that a format placeholder had not been filled in.
  EXPECT_EQ(page->titleLabel().text().find('%'), std::string::npos);

  // Gives the view a fixed size so that the distances can be checked. viewDidLayoutSubviews is
  // then called by hand, because the positions measured below are set there.
  page->view()->setFrame({0, 0, 375, 667});
  page->view()->layoutIfNeeded();
  page->viewDidLayoutSubviews();
  const double width = page->view()->bounds().width();
  // The title's position is counted from a different origin than the texts below it, so this
  // offset is taken off its baseline before the two are compared.
  const double content = page->contentView().frame().origin.y;
  // A centred view has equal space on both sides, so twice its x plus its width equals the full
  // width: 100 wide at 137.5 gives 275 + 100 = 375. The tolerance of 1 allows for an x rounded by
  // half a point.
  auto centred = [width](const UIView& v) { return std::abs(v.frame().origin.x * 2 + v.frame().size.width - width) <= 1; };
  const auto& header = *page->headerLabel();
  const auto& spinner = *page->activityIndicator();
  const auto& activity = *page->activityLabel();
  EXPECT_TRUE(centred(header));
  EXPECT_TRUE(centred(spinner));
  EXPECT_TRUE(centred(activity));
  const double margin = platform::settings::BPSScreenValueGetRelevantValue(16, 43.5, 44, 44);
  EXPECT_LE(header.frame().size.width, width - 2 * margin + 0.5);
  const double titleBaseline =
      page->titleLabel().frame().origin.y + page->titleLabel().lastBaselineFromTop() - content;
  // Distances between texts run from baseline to baseline and not between frames, so they hold
  // whatever the line height. The spinner has no baseline, so it is measured by its top edge from
  // the header's last line and by its bottom edge to the line below.
  EXPECT_NEAR(header.frame().origin.y + header.firstBaselineFromTop() - titleBaseline,
              platform::settings::BPSScreenValueGetRelevantValue(26, 29, 30, 30), 1);
  EXPECT_NEAR(spinner.frame().origin.y - (header.frame().origin.y + header.lastBaselineFromTop()),
              platform::settings::BPSScreenValueGetRelevantValue(133.5, 143.5, 137, 137), 1);
  EXPECT_NEAR(activity.frame().origin.y + activity.firstBaselineFromTop() -
                  (spinner.frame().origin.y + spinner.frame().size.height),
              platform::settings::BPSScreenValueGetRelevantValue(20, 20, 22, 22), 1);
  // No page of the table: the engine never makes it.
  EXPECT_FALSE(TRVGuidrelClassTraitsForName("TRVUnpairingViewController"));
}

// The finish page's list of what to try first: three rows from version 3.0.0 on, none
// before; 90 points a row whatever its text; the same rows when asked again.
TEST_F(SetupEngineTest, TheFeatureListHasThreeRowsFromVersionThreeOnAndNoneBefore) {
  // The version is packed with one byte for each part: 0x20200 is 2.2.0, 0x30000 is 3.0.0 and
  // 0x40102 is 4.1.2. The middle case is the first version that has rows.
  struct Case {
    std::uint32_t version;
    std::size_t rows;
  } cases[] = {{0x20200, 0}, {0x30000, 3}, {0x40102, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TRVSetupFinishedFeatureView list({0, 0, 300, 0});
    list.showFeaturesForVersion(c.version);
    ASSERT_EQ(list.features().size(), c.rows);
    // Three rows make 270 points, and no rows make 0.
    EXPECT_EQ(list.sizeThatFits({300, 0}).height, 90.0 * static_cast<double>(c.rows));
    EXPECT_FALSE(list.isUserInteractionEnabled());
    if (c.rows == 0) continue;
    EXPECT_EQ(list.features()[0]->title()->text(), "My Watch");
    EXPECT_EQ(list.features()[1]->title()->text(), "Face Gallery");
    EXPECT_EQ(list.features()[2]->title()->text(), "Wrist Apps");
    // Held as a pointer so that the second call can be seen to keep the same row view and not
    // merely an equal one.
    auto first = list.features()[0];
    list.showFeaturesForVersion(c.version);
    EXPECT_EQ(list.features()[0], first) << "the version shown is only laid out again";
  }
  // A body longer than its row is cut to the row less the title; the texts start after the
  // icon and its gap.
  TRVSetupFeatureRowView row;
  row.title()->setText("Title");
  // Far more text than fits in 90 points, so the body would overflow the row unless it is cut. The
  // two heights must then add up to the row exactly.
  row.body()->setText(std::string(2000, 'x'));
  row.setFrame({0, 0, 300, 90});
  row.layoutIfNeeded();
  row.layoutSubviews();
  EXPECT_EQ(row.title()->frame().size.height + row.body()->frame().size.height, 90.0);
  const double gap = platform::settings::BPSScreenValueGetRelevantValue(10, 13, 13, 13);
  EXPECT_EQ(row.title()->frame().origin.x, row.imageView()->sizeThatFits({}).width + gap);
  EXPECT_EQ(row.body()->frame().origin.x, row.title()->frame().origin.x);
}

// A device-management profile that forbids pairing a watch turns the start button off, and
// lifting it turns the button on again once the change is posted.
TEST_F(SetupEngineTest, AProfileThatForbidsPairingAWatchTurnsTheStartButtonOff) {
  namespace policy = platform::policy;
  // Writes the managed setting: false forbids, true allows, and nullopt stores an empty value,
  // which stands for no profile having a say. Writing alone does not reach the button; each use is
  // followed by effectiveSettingsDidChange and a run of the loop.
  auto forbid = [](std::optional<bool> allowed) {
    const Value value = allowed ? Value(std::int64_t{*allowed ? policy::MCBoolYes : policy::MCBoolNo}) : Value();
    platform::UserDefaults writer;
    ASSERT_TRUE(writer.setAppValue(policy::MCFeaturePairedWatchAllowed, value, policy::kMCSettingsDomain).ok());
  };
  forbid(false);
  policy::MCProfileConnection::sharedConnection().effectiveSettingsDidChange();
  driver_->runUntilIdle();
  // Made after the prohibition is in force, so the button has to read the setting when the page is
  // built and not only when a change is announced.
  auto welcome = std::make_shared<TRVGetStartedViewController>(handed());
  driver_->showRootViewController(welcome);
  driver_->finishTransitions();
  auto* start = dynamic_cast<UIButton*>(driver_->find("id:getStarted.start"));
  ASSERT_TRUE(start) << driver_->dumpTree();
  EXPECT_FALSE(start->isEnabled());
  // Both an explicit permission and no setting at all must leave the button on; only an explicit
  // no turns it off.
  for (std::optional<bool> allowed : {std::optional<bool>(true), std::optional<bool>()}) {
    forbid(allowed);
    policy::MCProfileConnection::sharedConnection().effectiveSettingsDidChange();
    driver_->runUntilIdle();
    EXPECT_TRUE(start->isEnabled()) << (allowed ? "allowed" : "unset");
  }
  // Forbids again with the page already on screen, so this time the button can go off only through
  // the announced change.
  forbid(false);
  policy::MCProfileConnection::sharedConnection().effectiveSettingsDidChange();
  driver_->runUntilIdle();
  EXPECT_FALSE(start->isEnabled());
  // Takes the setting away and announces it, because the profile connection is shared and would
  // otherwise stay with pairing forbidden.
  forbid(std::nullopt);
  policy::MCProfileConnection::sharedConnection().effectiveSettingsDidChange();
  driver_->runUntilIdle();
}

TEST_F(SetupEngineTest, TheWaitPageCentresItsSpinnerOverItsTextAndAFreshInstallHasNoPosition) {
  auto wait = std::make_shared<TRVSpinnerPageController>("Waiting for the watch to answer,\non two lines");
  driver_->showRootViewController(wait);
  wait->containerView()->setFrame({0, 0, 375, 667});
  wait->view()->layoutIfNeeded();
  wait->viewDidLayoutSubviews();
  const auto label = wait->label()->frame(), spinner = wait->spinner()->frame();
  EXPECT_EQ(label.origin.x, 45);
  // A margin of 45 on each side leaves 375 - 90 = 285 points for the text.
  EXPECT_EQ(label.size.width, 375 - 90);
  EXPECT_EQ(label.origin.y, spinner.origin.y + spinner.size.height + 10);
  // Rounded to a whole point: a spinner 20 wide would come to 187.5 - 10 = 177.5 and be placed at
  // 178.
  EXPECT_EQ(spinner.origin.x, std::round(375 * 0.5 - spinner.size.width * 0.5));
  // The spinner, the gap of 10 and the text are centred as one block, so its middle must lie at
  // half of 667, which is 333.5. The tolerance covers the rounding of the position.
  EXPECT_NEAR(spinner.origin.y + (spinner.size.height + 10 + label.size.height) / 2, 667 / 2.0, 0.5);
  EXPECT_TRUE(wait->spinner()->isAnimating()) << "it spins while shown";
  // With nothing stored the position reads as 0, so 0 stands for a set-up that has not begun. A
  // controller that begins stores its own number, which is read back below.
  EXPECT_EQ(TRVSetupFlowPreferences::position(), 0u);
  TRVSetupFlowPreferences::beganController(7);
  EXPECT_EQ(TRVSetupFlowPreferences::position(), 7u);
}

// The app's pairing page and silent sign-in, as a test hands them to the engine.
class PartsPairingPage : public TRVPairingPage {
 public:
  std::string className() const override { return kClassName; }
  void reset() override { ++resets; }
  void invalidateTimers() override { ++invalidations; }
  bool hasStartedPairing() const override { return started; }
  // Counted and not merely flagged, so the test can tell one reset or one stop of the timers from
  // several.
  int resets = 0, invalidations = 0;
  // Set by the test. The engine keeps no answer of its own and must ask the page each time, so
  // flipping this changes what hasStartedPairing returns.
  bool started = false;
};
// Does no sign-in; it records that it was started and stopped. The results come from the test,
// which calls the report function that the engine handed over when this object was made.
class PartsSignIn : public TRVSetupSilentSignIn {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  int starts = 0, stops = 0;
};

// The engine takes the pairing page and the silent sign-in from the makers in its parts. The test
// checks that each is made once with the engine's own services, that reports by account type set
// the right flags, and that ending the engine stops the page's timers.
TEST_F(SetupEngineTest, ThePairingPageAndTheSilentSignInComeFromTheEnginesParts) {
  TRVAppServices services = handed();
  services.globalAlerts = TRVGlobalAlertPresentationCoordinator::sharedAlerts();
  auto page = std::make_shared<PartsPairingPage>();
  // These locals are captured by reference in the makers below, so they are declared before the
  // engine is made, and the engine is reset before the test returns.
  std::vector<TRVAppServices> pagesMadeWith, signInsMadeWith;
  std::shared_ptr<PartsSignIn> signIn;
  TRVSetupFlowParts::SignInReport report;
  TRVSetupFlowParts parts{.pairingPage = [&](const TRVAppServices& with) -> std::shared_ptr<TRVPairingPage> {
                            pagesMadeWith.push_back(with);
                            return page;
                          },
                          .silentSignIn = [&](const TRVAppServices& with, TRVSetupFlowParts::SignInReport to)
                              -> std::shared_ptr<TRVSetupSilentSignIn> {
                            signInsMadeWith.push_back(with);
                            // Keeping the engine's report function lets the test deliver the
                            // results one type at a time and look at the flags in between.
                            report = std::move(to);
                            signIn = std::make_shared<PartsSignIn>();
                            return signIn;
                          }};
  engine_ = TRVSetupController::initWithMode(TRVSetupModePairing, services, nullptr, parts);
  driver_->showRootViewController(engine_->navigationController());
  engine_->run();
  driver_->finishTransitions();

  ASSERT_EQ(pagesMadeWith.size(), 1u);
  EXPECT_EQ(pagesMadeWith[0].globalAlerts, services.globalAlerts) << "made with the engine's services";
  // The cast to the base is needed because the engine hands out a BPSGuidrelController pointer;
  // both sides must name the same base of the same object to be compared.
  EXPECT_EQ(engine_->topGuidrelController().get(), static_cast<BPSGuidrelController*>(page.get()));
  EXPECT_EQ(engine_->pairingPage<PartsPairingPage>(), page);
  EXPECT_FALSE(engine_->hasStartedPairing());
  page->started = true;
  EXPECT_TRUE(engine_->hasStartedPairing()) << "the page alone says whether its pairing started";

  int changes = 0;
  // Counts the changes announced to other pages. The closure refers to a local variable, so the
  // observer is removed again further down.
  const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVGuidrelOrvekIDSilentSignInChangeNotification, nullptr, [&](const NSNotification&) { ++changes; });
  engine_->startSilentSignInIfNeeded();
  // The second call must find the sign-in already started and do nothing, so one maker call and
  // one start are expected.
  engine_->startSilentSignInIfNeeded();
  ASSERT_EQ(signInsMadeWith.size(), 1u) << "one sign-in per flow";
  EXPECT_EQ(signInsMadeWith[0].globalAlerts, services.globalAlerts);
  EXPECT_EQ(signIn->starts, 1);
  EXPECT_TRUE(engine_->waitingForSilentNimbraSignInToComplete());
  // Account types 0 to 3: cloud, messaging, video call, media store.
  report(0, true);
  // A failure still counts as a report: Pellin is no longer waited for, but it is not successful
  // either. It therefore does not hold up the stop, which comes after type 3 as the last of the
  // four.
  report(1, false);
  report(2, true);
  EXPECT_TRUE(engine_->silentNimbraSignInWasSuccessful());
  EXPECT_TRUE(engine_->hasSignedInToNimbra());
  EXPECT_FALSE(engine_->waitingForSilentPellinSignInToComplete());
  EXPECT_FALSE(engine_->silentPellinSignInWasSuccessful());
  EXPECT_TRUE(engine_->waitingForSilentSorraStoreSignInToComplete());
  EXPECT_EQ(signIn->stops, 0) << "stopped before every type reported";
  report(3, true);
  EXPECT_EQ(signIn->stops, 1) << "stopped once every type reported";
  // One notification for each of the four reports, the failed one included.
  EXPECT_EQ(changes, 4);
  NSNotificationCenter::defaultCenter().removeObserver(token);
  driver_->runUntilIdle();

  engine_->invalidateState();
  EXPECT_EQ(page->resets, 1);
  // The flag is cleared although the sign-in ran to its end, so a new run of the same engine may
  // start one again.
  EXPECT_FALSE(engine_->hasStartedSilentSignIn());
  // Dropped here and not left to TearDown, because the check that follows needs the engine's end
  // and because the makers refer to locals of this test.
  engine_.reset();
  EXPECT_EQ(page->invalidations, 1) << "the engine's end stops the page's timers";
}

TEST_F(SetupEngineTest, AnEngineWithoutPartsHasNoPairingPageAndStartsNoSignIn) {
  engine_ = TRVSetupController::initWithMode(TRVSetupModePairing, handed());
  driver_->showRootViewController(engine_->navigationController());
  engine_->run();
  driver_->finishTransitions();
  EXPECT_FALSE(engine_->pairingPage<TRVPairingPage>());
  // Pairing mode has only the page from its parts to open with. Without one the stack stays empty,
  // so the checks use shownName, which allows for that, and not top().
  EXPECT_EQ(shownName(), "(none)");
  engine_->startSilentSignInIfNeeded();
  // The flag records that a start was asked for, not that a sign-in exists. As nobody reports, the
  // engine goes on waiting for each result.
  EXPECT_TRUE(engine_->hasStartedSilentSignIn());
  EXPECT_TRUE(engine_->waitingForSilentNimbraSignInToComplete()) << "no sign-in reports";
}

}  // namespace
}  // namespace vazuda
