/*
 * Takes one shared row source through its life, with a source that counts its loads and
 * attachments and an observer that notes each message as text. The source is found by class name,
 * loads its rows on first use, and then tells its observers of updated rows or a full reload. The
 * steps build on each other, because the same source and its counters serve the whole test.
 */
#include "platform/settings/PSSpecifierDataSource.h"

#include <gtest/gtest.h>

#include "platform/bundle/ClassRegistry.h"

namespace platform::settings {
namespace {

class DeviceListSource : public PSSpecifierDataSource {
 public:
  int loads = 0;
  int attached = 0;
  std::vector<std::string> names{"First", "Second"};

 protected:
  // Puts a group row before the names, so two names make three rows. The identifier equals the
  // name, which lets the test ask for rows by name.
  PSSpecifierArray loadSpecifiers() override {
    ++loads;
    PSSpecifierArray rows{PSSpecifier::groupSpecifierWithName("Devices")};
    for (const std::string& name : names) {
      auto row = std::make_shared<PSSpecifier>(name, PSLinkCell);
      row->setIdentifier(name);
      rows.push_back(row);
    }
    return rows;
  }
  void specifiersForSpecifier(const std::shared_ptr<PSSpecifier>&, PSSpecifierDataSourceObserver&) override {
    ++attached;
  }
};

// The identifiers are noted in the order they arrive, so one comparison shows batching, order and
// duplicates.
class RecordingList : public PSSpecifierDataSourceObserver {
 public:
  void dataSourceDidReload(PSSpecifierDataSource&) override { events.push_back("reload"); }
  void dataSourceDidUpdateSpecifiers(PSSpecifierDataSource&, const PSSpecifierArray& rows) override {
    std::string event = "update";
    for (const auto& row : rows) event += " " + row->identifier();
    events.push_back(event);
  }
  std::vector<std::string> events;
};

TEST(PSSpecifierDataSourceTest, LoadsOnceAndTellsItsObservers) {
  // Registration has to come before the lookup by name; an unregistered name gives an empty
  // pointer, as checked below.
  bundle::ClassRegistry::shared().registerClass<DeviceListSource, PSSpecifierDataSource>("TestDeviceListSource");
  auto shared = PSSpecifierDataSource::sharedInstanceForClassName("TestDeviceListSource");
  ASSERT_TRUE(shared);
  EXPECT_EQ(PSSpecifierDataSource::sharedInstanceForClassName("TestDeviceListSource"), shared) << "one per class";
  EXPECT_FALSE(PSSpecifierDataSource::sharedInstanceForClassName("NoSuchSource"));
  auto& source = dynamic_cast<DeviceListSource&>(*shared);

  EXPECT_FALSE(source.areSpecifiersLoaded());
  // Asking for the rows loads them, and the second call reuses them, so `loads` stays at 1.
  EXPECT_EQ(source.specifiers().size(), 3u);
  EXPECT_EQ(source.specifiers().size(), 3u);
  EXPECT_EQ(source.loads, 1);

  auto list = std::make_shared<RecordingList>();
  source.addObserver(list, nullptr);
  // Adding the same observer again has no effect: it is attached once, and each later event
  // reaches it once.
  source.addObserver(list, nullptr);
  EXPECT_EQ(source.attached, 1);

  source.reloadSpecifierWithID("First");
  // Reloads inside the block are gathered into one message. Second, First, Second, Missing arrives
  // as "update Second First": a repeated row keeps its first place, and an unknown identifier is
  // left out.
  source.performUpdates([&] {
    source.reloadSpecifierWithID("Second");
    source.reloadSpecifierWithID("First");
    source.reloadSpecifierWithID("Second");
    source.reloadSpecifierWithID("Missing");
  });
  // A new name shows up only after a reload, because the loaded rows are kept.
  source.names.push_back("Third");
  source.reloadSpecifiers();
  EXPECT_EQ(source.specifierForID("Third")->name(), "Third");
  EXPECT_EQ(list->events, (std::vector<std::string>{"update First", "update Second First", "reload"}));

  // This observer joins after the first reload, so it must see just the second one, even though
  // the first observer is removed in between.
  auto other = std::make_shared<RecordingList>();
  source.addObserver(other, nullptr);
  source.removeObserver(*list);
  list.reset();
  source.reloadSpecifiers();
  EXPECT_EQ(other->events, std::vector<std::string>{"reload"});
  // The source is shared per class and outlives this test, so no observer is left attached to it.
  source.removeObserver(*other);
}

}  // namespace
}  // namespace platform::settings
