// The health privacy pane in its host against health-service on a private bus: the list
// of the apps that asked, an app's page with a switch per type and section it asked for
// under its usage descriptions, a switch turned off stored for that type alone, the page
// of an app that is gone, and a switch the store refuses coming back to what it holds.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMSourceAuthorizationController.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/settings/testing/PaneTestHost.h"
#include "bundles/settings-panes/Veilmont/VeilmontPane.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UILabel.h"

namespace {

namespace ps = platform::settings;
namespace ui = platform::ui;
namespace health = platform::health;
using platform::Value;

class VeilmontPaneTest : public ::testing::Test {
 protected:
  // The store is created after the bus has started, since its requests go to health-service over
  // that bus.
  void SetUp() override {
    auto started = bus_.start();
    ASSERT_TRUE(started.ok()) << started.error().description();
    store_ = health::SMHealthStore::create();
  }
  void TearDown() override { bus_.stop(); }

  // An installed app with the usage descriptions given (none for an empty text).
  void install(const std::string& identifier, const std::string& name, const std::string& update = {},
               const std::string& share = {}, const std::string& research = {}) {
    // The bundle is written below the host's own root, so cases do not share installed apps on
    // disk.
    const auto bundle = host_.root.path() / "staging" / (name + ".app");
    std::filesystem::create_directories(bundle);
    std::ofstream info(bundle / "Info.plist");
    // Texts go into the XML unescaped, so callers must pass none with an ampersand or an angle
    // bracket; apostrophes are fine.
    info << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << identifier
         << "</string><key>CFBundleDisplayName</key><string>" << name << "</string>";
    const std::pair<const char*, std::string> descriptions[] = {
        {platform::healthui::kSMHealthUpdateUsageDescriptionKey, update},
        {platform::healthui::kSMHealthShareUsageDescriptionKey, share},
        {platform::healthui::kSMHealthResearchStudyUsageDescriptionKey, research}};
    for (const auto& [key, value] : descriptions)
      if (!value.empty()) info << "<key>" << key << "</key><string>" << value << "</string>";
    info << "</dict></plist>";
    // Closing flushes the plist to disk before registerBundle reads it.
    info.close();
    ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::registerBundle(bundle).ok());
  }
  // What health-service keeps, asked as another client would.
  void authorize(const std::string& app, const std::string& type, bool read, bool write) {
    // The callback writes to these locals by reference, so the helper has to stay until it has
    // run; runUntil below does that waiting.
    bool done = false;
    std::optional<platform::Error> failed;
    store_->setAuthorization(app, type, read, write, [&](std::optional<platform::Error> e) {
      failed = e;
      done = true;
    });
    ASSERT_TRUE(clock_.runUntil([&] { return done; }, 60));
    ASSERT_FALSE(failed) << failed->description();
  }
  // Keyed by bundle identifier. A failed fetch gives an empty map, as value_or replaces the
  // missing list.
  std::map<std::string, health::SMSource> stored() {
    bool done = false;
    std::map<std::string, health::SMSource> out;
    store_->fetchAppSourcesRequiringAuthorization([&](auto sources, auto) {
      for (auto& s : sources.value_or(std::vector<health::SMSource>{})) out[s.bundleIdentifier] = s;
      done = true;
    });
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(clock_.runUntil([&] { return done; }, 60));
    return out;
  }
  std::shared_ptr<ps::PSListController> openList() {
    // A fresh opening of the pane: the bundle is installed once per case.
    std::shared_ptr<ps::PSListController> list;
    // From the second opening on, a new list is made from the bundle's principal class, so it
    // starts without sources just like the first one.
    if (auto bundle = platform::bundle::Bundle::bundleWithIdentifier("com.orvek.Veilmont"); bundle && opened_) {
      list = std::dynamic_pointer_cast<ps::PSListController>(bundle->principalClass()->create<ui::UIViewController>());
    } else {
      list = host_.open("Veilmont");
    }
    opened_ = true;
    if (!list) return nullptr;
    EXPECT_EQ(list->className(), "SMVeilmontSourceListController");
    host_.show(list);
    return list;
  }
  // Each round lets the host work off what is queued before the condition is asked, since answers
  // reach the pane through the main queue.
  bool settleUntil(const std::function<bool()>& done) {
    return clock_.runUntil([&] {
      host_.settle();
      return done();
    }, 60);
  }
  // Group rows without an identifier show up as empty strings, which is how the expected lists
  // below mark them.
  static std::vector<std::string> ids(ps::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.specifiers()) out.push_back(row->identifier());
    return out;
  }

  bool opened_ = false;
  platform::dispatch::testing::ManualClock clock_;
  // Declared before bus_, which takes its directory from host_.root while it is being constructed;
  // swapping the two would read an unbuilt host.
  ps::testing::PaneTestHost host_;
  platform::ipc::testing::PrivateBus bus_{host_.root.path().string()};
  std::shared_ptr<health::SMHealthStore> store_;
};

// Walks through the whole pane: list, deleted page, switches, one change, reopening and the open
// button. The steps build on each other, so their order matters.
TEST_F(VeilmontPaneTest, TheAppsThatAskedAreListedAndASwitchTurnedOffIsStoredForThatTypeAlone) {
  install("com.example.Tallyo", "Tallyo", "Tallyo logs your walks.", "Tallyo plans your walks.",
          "Tallyo's walking study reads your steps.");
  authorize("com.example.Tallyo", "StepCount", true, true);
  authorize("com.example.Tallyo", "BodyMass", false, true);
  // Asked for reading first and then turned off, so the type still has a row on the page but its
  // switch stands at off.
  authorize("com.example.Tallyo", "HeartRate", true, false);
  authorize("com.example.Tallyo", "HeartRate", false, false);
  // Never installed, just authorized: the catalog finds no such app, and its row must lead to the
  // deleted page.
  authorize("com.example.Gone", "StepCount", true, false);

  auto list = openList();
  ASSERT_TRUE(list);
  // The first build holds the footer alone; three rows, the footer and two apps, mean that the
  // answer has arrived and the list was built again.
  ASSERT_TRUE(settleUntil([&] { return list->specifiers().size() == 3; }));
  // By name: an app that is gone is named by its identifier.
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"SOURCES_LIST_FOOTER", "com.example.Gone", "com.example.Tallyo"}));
  // text() returns the key when it finds no bundle, so a footer equal to its key would mean the
  // strings were not found.
  EXPECT_NE(list->specifiers()[0]->property(ps::PSFooterTextGroupKey).stringValue(), "SOURCES_LIST_FOOTER");
  auto tallyoRow = list->specifierForID("com.example.Tallyo");
  EXPECT_EQ(tallyoRow->name(), "Tallyo");
  EXPECT_EQ(tallyoRow->property(ps::PSLazyIconAppID), Value("com.example.Tallyo"));

  ASSERT_TRUE(host_.tap(*list, "com.example.Gone"));
  // Taken from the navigation controller as a plain view controller, because the deleted page is
  // not a list controller and has no rows.
  auto* gone = host_.navigation->topViewController();
  ASSERT_TRUE(gone && gone != list.get());
  EXPECT_EQ(gone->className(), "SMVeilmontAppDeletedDetailController");
  ASSERT_FALSE(gone->view()->subviews().empty());
  auto label = std::dynamic_pointer_cast<ui::UILabel>(gone->view()->subviews().back());
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), "This app is no longer installed.");
  // Back to the list first, so that the next tap starts from there as a user's would.
  host_.navigation->popViewControllerAnimated(false);
  host_.settle();

  ASSERT_TRUE(host_.tap(*list, "com.example.Tallyo"));
  auto* page = host_.top();
  ASSERT_TRUE(page && page != list.get());
  EXPECT_EQ(page->className(), "SMVeilmontSourceDetailController");
  // Writes first (Steps before Weight, by name), then reads; each group under the app's
  // explanation, then the research study's footer and its button.
  EXPECT_EQ(ids(*page), (std::vector<std::string>{"SECTION_2", "WRITE_StepCount", "WRITE_BodyMass", "", "SECTION_4",
                                                  "READ_HeartRate", "READ_StepCount", "", "RESEARCH_STUDY", "", "OPEN_APP"}));
  auto writes = page->specifierForID("SECTION_2");
  EXPECT_EQ(writes->name(), "Allow Tallyo to Write Data:");
  EXPECT_EQ(writes->property(ps::PSFooterTextGroupKey), Value("App Explanation: \"Tallyo logs your walks.\""));
  EXPECT_EQ(page->specifierForID("SECTION_4")->name(), "Allow Tallyo to Read Data:");
  EXPECT_EQ(page->specifierForID("READ_StepCount")->name(), "Steps");
  EXPECT_EQ(page->specifierForID("RESEARCH_STUDY")->property(ps::PSFooterTextGroupKey),
            Value("Tallyo's walking study reads your steps."));
  const struct {
    const char* row;
    bool on;
  } switches[] = {{"WRITE_StepCount", true}, {"WRITE_BodyMass", true}, {"READ_StepCount", true}, {"READ_HeartRate", false}};
  // Runs the getters the pane installed, so this checks the path from a row's properties through
  // the authorization controller.
  for (const auto& s : switches) EXPECT_EQ(page->specifierForID(s.row)->performGetter(), Value(s.on)) << s.row;

  // Goes through the row's own setter, as flipping the switch would. Just the read side of
  // StepCount changes; its write side must stay on.
  page->specifierForID("READ_StepCount")->performSetter(Value(false));
  ASSERT_TRUE(settleUntil([&] {
    // One snapshot serves both checks. The count comes first because operator[] would add an empty
    // entry for an app that is not there.
    auto now = stored();
    return now.count("com.example.Tallyo") && now["com.example.Tallyo"].authorizationRecords["StepCount"].status == 102;
  }));
  auto after = stored()["com.example.Tallyo"].authorizationRecords;
  // The status is now the same 102 that BodyMass has, which was granted writing without reading.
  // Both flags are still true although reading is off: they match what was asked for, as BodyMass,
  // never asked to read, has false in the second.
  EXPECT_EQ(after["StepCount"], (health::SMAuthorizationRecord{102, true, true}));
  EXPECT_EQ(after["BodyMass"], (health::SMAuthorizationRecord{102, true, false}));
  EXPECT_EQ(after["HeartRate"], (health::SMAuthorizationRecord{104, false, true}));
  // Opened again from the list, the page shows it off.
  host_.navigation->popViewControllerAnimated(false);
  host_.settle();
  // The tap builds a new detail page, so the values below do not come from the switch rows changed
  // above.
  ASSERT_TRUE(host_.tap(*list, "com.example.Tallyo"));
  page = host_.top();
  ASSERT_TRUE(page && page != list.get());
  EXPECT_EQ(page->specifierForID("READ_StepCount")->performGetter(), Value(false));
  EXPECT_EQ(page->specifierForID("WRITE_StepCount")->performGetter(), Value(true));

  // The open button asks for the app without options; that it does not start is only logged.
  auto open = page->specifierForID("OPEN_APP");
  EXPECT_EQ(open->name(), "Open Tallyo");
  // Compared as a difference, so requests made earlier through the shared service do not disturb
  // the count.
  const auto before = platform::apps::RHVSystemService::sharedService()->openRequests().size();
  open->performButtonAction();
  const auto requests = platform::apps::RHVSystemService::sharedService()->openRequests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().bundleIdentifier, "com.example.Tallyo");
  EXPECT_TRUE(requests.back().options.empty());
}

// Covers the two ways the pane holds back: no fetch at all without health data, and a switch that
// returns to on when the store reports an error.
TEST_F(VeilmontPaneTest, NothingIsAskedWithoutHealthDataAndASwitchTheStoreRefusesComesBackOn) {
  auto& defaults = platform::UserDefaults::shared();
  // Written to health-service's own defaults before the list opens, so that
  // _loadAuthorizationSources returns before it creates a store.
  ASSERT_TRUE(defaults.setAppValue("HealthDataAvailable", Value(false), health::kSMHealthServiceName).ok());
  install("com.example.Reader", "Reader");
  authorize("com.example.Reader", "HeartRate", true, false);
  {
    auto list = openList();
    ASSERT_TRUE(list);
    // There is no event to wait for when nothing should happen, so a fixed number of rounds gives
    // a wrongly started fetch the chance to show up.
    for (int i = 0; i < 5; ++i) host_.settle();
    // Reader is already authorized, so any fetch that got through would have added its row.
    EXPECT_EQ(ids(*list), std::vector<std::string>{"SOURCES_LIST_FOOTER"});
  }
  ASSERT_TRUE(defaults.setAppValue("HealthDataAvailable", Value(true), health::kSMHealthServiceName).ok());
  // The first list is gone with its block; this one asks anew and finds health data available.
  auto list = openList();
  ASSERT_TRUE(list);
  ASSERT_TRUE(settleUntil([&] { return list->specifiers().size() == 2; }));
  ASSERT_TRUE(host_.tap(*list, "com.example.Reader"));
  auto* page = host_.top();
  ASSERT_TRUE(page && page != list.get());
  // It asked only to read: no write section, and no footer without a description.
  EXPECT_EQ(ids(*page), (std::vector<std::string>{"SECTION_4", "READ_HeartRate"}));
  EXPECT_FALSE(page->specifierForID("SECTION_4")->hasProperty(ps::PSFooterTextGroupKey));

  ASSERT_TRUE(defaults.setAppValue("AuthorizationError", Value("the disk is full"), health::kSMHealthServiceName).ok());
  // health-service reads its faults as it starts.
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(health::kSMHealthServiceName));
  auto read = page->specifierForID("READ_HeartRate");
  read->performSetter(Value(false));
  // Right after the setter the switch already reads off, before the refusal has come; the wait
  // below then sees it return to on. Checking both shows that the value really moved and was taken
  // back.
  EXPECT_EQ(read->performGetter(), Value(false));
  ASSERT_TRUE(settleUntil([&] { return read->performGetter() == Value(true); }));
  // The fault is cleared and the service stopped once more, so that stored() is answered by an
  // instance without it.
  ASSERT_TRUE(defaults.setAppValue("AuthorizationError", Value(), health::kSMHealthServiceName).ok());
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(health::kSMHealthServiceName));
  // Reading was granted without writing and the refused change must leave that as it was, so the
  // status differs from the 102 and 104 seen in the other case.
  EXPECT_EQ(stored()["com.example.Reader"].authorizationRecords["HeartRate"].status, 103);
}

// Each switch shows the list icon of its type's display type: the two blood pressure types
// share their one display type's icon, and a type no display type lists shows none.
TEST_F(VeilmontPaneTest, EachTypeShowsItsDisplayTypesIconAndATypeWithoutOneShowsNone) {
  install("com.example.Pulsewise", "Pulsewise");
  authorize("com.example.Pulsewise", "BloodPressureSystolic", false, true);
  authorize("com.example.Pulsewise", "BloodPressureDiastolic", false, true);
  authorize("com.example.Pulsewise", "HeartRate", true, false);
  // A type without a display type: its row must still appear, just without an icon.
  authorize("com.example.Pulsewise", "DietaryWater", true, false);
  auto list = openList();
  ASSERT_TRUE(list);
  ASSERT_TRUE(settleUntil([&] { return list->specifiers().size() == 2; }));
  ASSERT_TRUE(host_.tap(*list, "com.example.Pulsewise"));
  auto* page = host_.top();
  ASSERT_TRUE(page && page != list.get());
  // Null both for a missing row and for a row without an image, which is why the loop first
  // asserts that the row exists.
  auto icon = [&](const std::string& row) -> std::shared_ptr<ui::UIImage> {
    auto specifier = page->specifierForID(row);
    if (!specifier) return nullptr;
    const auto* image = specifier->object<std::shared_ptr<ui::UIImage>>(ps::PSIconImageKey);
    return image ? *image : nullptr;
  };
  const struct {
    const char* row;
    const char* name;  // none: no icon
  } rows[] = {
      {"WRITE_BloodPressureSystolic", "SMListIconBloodPressure"},
      {"WRITE_BloodPressureDiastolic", "SMListIconBloodPressure"},
      {"READ_HeartRate", "SMListIconHeartRate"},
      {"READ_DietaryWater", nullptr},
  };
  for (const auto& r : rows) {
    // Adds the row's identifier to any failure inside the loop, where the line number alone would
    // not tell which entry failed.
    SCOPED_TRACE(r.row);
    auto row = page->specifierForID(r.row);
    ASSERT_TRUE(row) << ::testing::PrintToString(ids(*page));
    if (!r.name) {
      // The pane sets the name and the image separately, so both are checked for absence.
      EXPECT_FALSE(row->hasProperty(veilmont::kSMIconPathKey));
      EXPECT_FALSE(icon(r.row));
      continue;
    }
    EXPECT_EQ(row->property(veilmont::kSMIconPathKey), Value(r.name));
    // Stops here if the image is missing, as the size checks below dereference it.
    ASSERT_TRUE(icon(r.row));
    EXPECT_EQ(icon(r.row)->size().width, 29);
    EXPECT_EQ(icon(r.row)->size().height, 29);
  }
  // Compares pointers, not pixels: both rows must hold the very same image object, so looking up
  // one name twice has to return one shared image.
  EXPECT_EQ(icon("WRITE_BloodPressureSystolic"), icon("WRITE_BloodPressureDiastolic"));
  // Names and sizes would also match if every name led to the same drawing, so the pixels of two
  // different icons are compared as well.
  EXPECT_GT(ui::imageDifference(*icon("WRITE_BloodPressureSystolic"), *icon("READ_HeartRate"), 8), 0.01)
      << "one glyph for two kinds of data";
}

}  // namespace
