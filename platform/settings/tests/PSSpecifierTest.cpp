/*
 * Follows a settings pane from its property list to working rows. The fixture writes a small
 * bundle into a temporary device root, and `load` turns its Settings.plist into specifiers bound
 * to one Pane. The tests then read and write preferences through these rows, count the
 * notifications posted, run an action and map the rows to table sections. Rows are mostly
 * addressed by position, so changing the order of the items in the list changes what the tests
 * look at.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/settings/PSPreferences.h"
#include "platform/settings/PSSpecifier.h"
#include "platform/settings/PSSpecifierIndex.h"
#include "platform/settings/PSSpecifierLoading.h"

namespace platform::settings {
namespace {

using bundle::testing::writePropertyList;

constexpr const char* kBundlePath = "/System/Library/VeskPreferenceBundles/Applications/Dock.bundle";
constexpr const char* kDomain = "com.example.dock";
constexpr const char* kChanged = "com.example.dock.settingsChanged";

// A list's target with one accessor of its own besides the standard two.
class Pane : public PSSpecifierTarget {
 public:
  // Other names must go on to the base class, which serves the standard accessors; the rows bound
  // by "defaults" and "key" depend on them.
  Value performGetter(std::string_view name, const PSSpecifier& specifier) override {
    if (name == "sortOrder:") return sortOrder;
    return PSSpecifierTarget::performGetter(name, specifier);
  }
  void performSetter(std::string_view name, const Value& value, PSSpecifier& specifier) override {
    // The order is kept in the pane itself and does not reach the preferences.
    if (name == "setSortOrder:specifier:") {
      sortOrder = value;
      return;
    }
    PSSpecifierTarget::performSetter(name, value, specifier);
  }
  // Notes the action with the row's identifier, such as "resetDock: reset", so a test can see both
  // what ran and for which row.
  void performAction(std::string_view name, PSSpecifier& specifier) override {
    actions.push_back(std::string(name) + " " + specifier.identifier());
  }
  Value sortOrder = "first";
  std::vector<std::string> actions;
};

// Holds twelve items, of which nine can become rows. The last three are damaged in different ways:
// a string in place of a dictionary, an unknown cell type and no cell type. The Seekwell row
// depends on the capability check, so a load gives nine rows without a check and eight when the
// check refuses. The two radio items carry only a value; the key and default they work with belong
// to the group above them.
Value settingsPlist() {
  Array items{
      Dictionary{{"cell", "PSGroupCell"}, {"label", "DOCK_GROUP"}, {"footerText", "DOCK_FOOTER"}},
      Dictionary{{"cell", "PSSwitchCell"}, {"label", "SHOW_RECENTS"}, {"id", "recents"},
                 {"defaults", kDomain}, {"key", "ShowRecents"}, {"default", true},
                 {"PostNotification", kChanged}},
      Dictionary{{"cell", "PSLinkListCell"}, {"label", "ORDER"}, {"id", "order"}, {"get", "sortOrder:"},
                 {"set", "setSortOrder:specifier:"}, {"detail", "PSListItemsController"},
                 {"validValues", Array{"first", "last"}}, {"validTitles", Array{"ORDER_FIRST", "ORDER_LAST"}}},
      Dictionary{{"cell", "PSGroupCell"}, {"id", "speed"}, {"isRadioGroup", true}, {"defaults", kDomain},
                 {"key", "Speed"}, {"default", "normal"}},
      Dictionary{{"cell", "PSListItemCell"}, {"label", "Slow"}, {"value", "slow"}},
      Dictionary{{"cell", "PSListItemCell"}, {"label", "Normal"}, {"value", "normal"}},
      Dictionary{{"cell", "PSGroupCell"}},
      Dictionary{{"cell", "PSButtonCell"}, {"label", "RESET"}, {"id", "reset"}, {"action", "resetDock:"},
                 {"confirmation", Dictionary{{"prompt", "RESET_PROMPT"}, {"okTitle", "RESET"},
                                             {"isDestructive", true}}}},
      Dictionary{{"cell", "PSLinkCell"}, {"label", "Seekwell only"}, {"id", "seekwell"},
                 {"requiredCapabilities", Array{"5D3A1B20-1C4E-4A57-9C3B-6F0E2D9A7B11"}}},
      "not a row",
      Dictionary{{"cell", "PSNoSuchCell"}, {"label", "Unknown"}},
      Dictionary{{"label", "No cell"}},
  };
  return Dictionary{{"title", "DOCK"}, {"id", "com.example.dock"}, {"items", items}};
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path bundle = files::devicePath(kBundlePath);
    writePropertyList(bundle / "Info.plist", Dictionary{{bundle::kIdentifierKey, "com.example.dock"}});
    writePropertyList(bundle / "Settings.plist", settingsPlist());
    writePropertyList(bundle / "en.lproj" / "Localizable.strings",
               Dictionary{{"DOCK", "Dock"}, {"DOCK_GROUP", "Apps"}, {"DOCK_FOOTER", "Shown in the dock."},
                          {"SHOW_RECENTS", "Show Recents"}, {"ORDER", "Order"}, {"ORDER_FIRST", "First"},
                          {"ORDER_LAST", "Last"}, {"RESET", "Reset"}, {"RESET_PROMPT", "Reset the dock?"}});
    // French translates a single key, so the other labels show what happens when a table lacks an
    // entry.
    writePropertyList(bundle / "fr.lproj" / "Localizable.strings", Dictionary{{"SHOW_RECENTS", "Récents"}});
    // Notifications stay inside the process, where the tests can count them.
    center_ = notify::useInProcess();
    pane_ = std::make_shared<Pane>();
  }
  // A check set by a test may hold references to its local variables, so it must not outlive the
  // test. This also runs when a fatal assertion ends the test early.
  void TearDown() override { PSSetCapabilityCheck(nullptr); }

  // A failed load is reported and gives an empty list, which is why the first two tests assert the
  // size before they index. Title and identifier are left in the fixture's fields.
  PSSpecifierArray load() {
    auto bundle = bundle::Bundle::bundleWithPath(kBundlePath);
    EXPECT_TRUE(bundle);
    auto loaded = loadSpecifiersFromPlistName("Settings", pane_, *bundle);
    EXPECT_TRUE(loaded.ok());
    if (!loaded.ok()) return {};
    title_ = loaded->title;
    id_ = loaded->specifierID;
    return loaded->specifiers;
  }

  // Members are destroyed in reverse order, so the device root outlasts the notification center
  // and the pane.
  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<notify::InProcessCenter> center_;
  std::shared_ptr<Pane> pane_;
  std::string title_, id_;
};

TEST_F(SettingsTest, LoadsRowsFromAPropertyList) {
  std::vector<std::pair<Array, Array>> checked;
  // The check is asked only about rows with a capability list, which is one row here, and its
  // refusal drops that row.
  PSSetCapabilityCheck([&](const Array& required, const Array& forbidden) {
    checked.emplace_back(required, forbidden);
    return false;
  });
  PSSpecifierArray rows = load();
  EXPECT_EQ(title_, "Dock");
  EXPECT_EQ(id_, "com.example.dock");
  ASSERT_EQ(rows.size(), 8u) << "the capability row and three damaged rows are left out";
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].first.size(), 1u);

  EXPECT_TRUE(rows[0]->isGroup());
  EXPECT_EQ(rows[0]->name(), "Apps");
  EXPECT_EQ(rows[0]->property(PSFooterTextGroupKey), Value("Shown in the dock."));

  const PSSpecifier& recents = *rows[1];
  EXPECT_EQ(recents.cellType(), PSSwitchCell);
  EXPECT_EQ(recents.name(), "Show Recents");
  EXPECT_EQ(recents.identifier(), "recents");
  EXPECT_EQ(recents.getterName(), kReadPreferenceValueAccessor) << "bound rows get the standard accessors";
  EXPECT_EQ(recents.setterName(), kSetPreferenceValueAccessor);
  EXPECT_EQ(recents.target(), pane_);

  const PSSpecifier& order = *rows[2];
  EXPECT_EQ(order.detailControllerClass(), "PSListItemsController");
  // Titles go through the strings table but values do not, so the stored value "last" is shown as
  // "Last".
  EXPECT_EQ(order.titles(), (Array{"First", "Last"}));
  EXPECT_EQ(order.titleForValue("last"), "Last");
  EXPECT_EQ(order.performGetter(), Value("first"));

  // The confirmation dictionary makes the loader create this subclass, so the cast gives null for
  // an ordinary row. The button is at 7 because the empty group at 6 counts as a row too.
  auto* reset = dynamic_cast<PSConfirmationSpecifier*>(rows[7].get());
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->prompt(), "Reset the dock?");
  EXPECT_EQ(reset->okButton(), "Reset");
  EXPECT_TRUE(reset->isDestructive());
  reset->performButtonAction();
  EXPECT_EQ(pane_->actions, std::vector<std::string>{"resetDock: reset"});

  // Another language, and a table without the entry falls back to the development one.
  ASSERT_TRUE(UserDefaults::shared()
                  .setAppValue(bundle::kLanguagesKey, Array{"fr"}, bundle::kGlobalPreferencesDomain)
                  .ok());
  rows = load();
  EXPECT_EQ(rows[1]->name(), "Récents");
  EXPECT_EQ(rows[2]->name(), "Order");

  // A dictionary without items is an error and not an empty pane.
  EXPECT_FALSE(SpecifiersFromPlist(Dictionary{{"title", "x"}}, pane_, nullptr).ok());
  PSSetCapabilityCheck(nullptr);
  // With the check gone the Seekwell row comes back, 8 + 1 = 9, and the damaged items are still
  // skipped. A null bundle is accepted.
  EXPECT_EQ(SpecifiersFromPlist(settingsPlist(), pane_, nullptr)->specifiers.size(), 9u);
}

TEST_F(SettingsTest, BindsRowsToPreferencesAndAnnouncesChanges) {
  PSSpecifierArray rows = load();
  ASSERT_GE(rows.size(), 2u);
  PSSpecifier& recents = *rows[1];
  EXPECT_EQ(recents.performGetter(), Value(true)) << "absent: the row's default";

  // One write through the row does two things: it stores the value in the domain and posts the
  // row's notification once.
  recents.performSetter(false);
  EXPECT_EQ(recents.performGetter(), Value(false));
  EXPECT_EQ(center_->postCount(kChanged), 1u);
  // Written through to the domain's file, where another process reads it.
  UserDefaults other;
  EXPECT_EQ(other.copyAppValue("ShowRecents", kDomain), Value(false));

  // Another process's write shows on the next read.
  ASSERT_TRUE(other.setAppValue("ShowRecents", true, kDomain).ok());
  EXPECT_EQ(recents.performGetter(), Value(true));

  // This row has a notification but neither domain nor key, so the write fails as not bound. The
  // count stays at the 1 from the earlier write.
  PSSpecifier unbound("Unbound", PSSwitchCell);
  unbound.setProperty(PSValueChangedNotificationKey, kChanged);
  Status written = PSWritePreferenceValue(true, unbound);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().is(kSettingsErrorDomain, kErrorNotBound));
  EXPECT_EQ(center_->postCount(kChanged), 1u) << "no write, no notification";

  // A row whose target is gone reads nothing and drops what is written.
  PSSpecifier& order = *rows[2];
  order.performSetter("last");
  EXPECT_EQ(pane_->sortOrder, Value("last"));
  // The rows do not keep their target alive, so this ends the pane. The getter then gives null,
  // and the last call must simply do nothing.
  pane_.reset();
  EXPECT_TRUE(order.performGetter().isNull());
  order.performSetter("first");
}

TEST_F(SettingsTest, MapsRowsToSectionsAndMovesTheRadioCheck) {
  auto leading = std::make_shared<PSSpecifier>("Leading", PSLinkCell);
  PSSpecifierArray rows = load();
  // The extra row moves each loaded row up by one: recents is now at 2, the speed group at 4 and
  // its items at 5 and 6.
  rows.insert(rows.begin(), leading);
  PSSpecifierIndex index(rows);
  // Three groups make four sections, since rows ahead of the first group get a section of their
  // own.
  ASSERT_EQ(index.numberOfSections(), 4u);
  EXPECT_EQ(index.groupSpecifier(0), nullptr) << "rows before the first group";
  EXPECT_EQ(index.numberOfRows(0), 1u);
  EXPECT_EQ(index.numberOfRows(1), 2u);
  EXPECT_EQ(index.numberOfRows(2), 2u);
  EXPECT_EQ(index.numberOfRows(3), 2u) << "the reset button and the capability row";
  // A path is section, then row, and group rows are not counted: {1, 1} is the second row under
  // the first group. Going back, section 2 has its group at 4, so {2, 0} is 5 in the flat list.
  EXPECT_EQ(index.specifierAt({1, 1})->identifier(), "order");
  EXPECT_EQ(index.indexForIndexPath({2, 0}), 5u);
  EXPECT_EQ(index.indexPathForIndex(1), std::nullopt) << "a group row is no table row";
  EXPECT_EQ(index.indexPathForSpecifier(*specifierForID(rows, "reset")), (PSIndexPath{3, 0}));
  EXPECT_EQ(index.sectionForGroup(*specifierForID(rows, "speed")), 2u);
  // A section or row just past the end gives an empty answer.
  EXPECT_FALSE(index.specifierAt({4, 0}));
  EXPECT_FALSE(index.specifierAt({1, 2}));

  auto group = specifierForID(rows, "speed");
  auto slow = rows[5], normal = rows[6];
  // Nothing is stored under Speed yet, so the group's default "normal" is matched against the
  // values of its items.
  EXPECT_EQ(PSCheckedRadioItem(rows, *group), normal) << "from the stored default";
  // Selecting stores the item's value under the group's key and returns the item that lost its
  // check mark.
  EXPECT_EQ(PSSelectRadioItem(rows, *slow), normal);
  EXPECT_EQ(PSCheckedRadioItem(rows, *group), slow);
  EXPECT_EQ(UserDefaults::shared().copyAppValue("Speed", kDomain), Value("slow"));
  // Null means that nothing moved and nothing was written, so the stored value is still "slow" at
  // the end. The second call uses recents, which stands under an ordinary group.
  EXPECT_EQ(PSSelectRadioItem(rows, *slow), nullptr) << "already checked";
  EXPECT_EQ(PSSelectRadioItem(rows, *rows[2]), nullptr) << "not in a radio group";
  EXPECT_EQ(UserDefaults::shared().copyAppValue("Speed", kDomain), Value("slow"));
}

}  // namespace
}  // namespace platform::settings
