#include "platform/settings/SyncedSetting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/settings/PSPreferences.h"

// No synced-preferences service answers here, as for a process killed before the answer: what
// a setting wrote stays unsent, and the next start sends it.
namespace platform::settings::synced_setting {
namespace {

constexpr const char* kDomain = "com.orvek.example.watch";

class SyncedSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZPSSyncJournal::shared().clear();
    ZPSSetActiveDeviceProvider([device = device_] { return std::optional<ZPSDevice>(device); });
  }
  void TearDown() override {
    ZPSSetActiveDeviceProvider({});
    ZPSSetBootIdentifierForTesting(std::nullopt);
  }

  std::filesystem::path syncedFile() const {
    return std::filesystem::path(device_.pairingDataStorePath) / "SyncedPrefs" / (std::string(kDomain) + ".plist");
  }
  std::filesystem::path journalFile() const {
    return std::filesystem::path(device_.pairingDataStorePath) / "SyncedPrefsUnsent" /
           (std::string(kDomain) + ".unsent-journal");
  }
  // What another process finds in the synced file.
  Value onDisk(const std::string& key) const {
    auto bytes = files::readFile(syncedFile());
    auto decoded = bytes ? plist::decode(*bytes) : Result<Value>(bytes.error());
    const Dictionary* top = decoded ? decoded->asDictionary() : nullptr;
    return top ? top->get(key) : Value();
  }
  // The whole domain replaced by another process, as the sync service does with the watch's changes.
  void writeAsTheSyncServiceDoes(const Dictionary& values) const { replaceFile(syncedFile(), values); }
  static void replaceFile(const std::filesystem::path& file, const Dictionary& values) {
    std::filesystem::create_directories(file.parent_path());
    auto bytes = plist::encode(Value(values), plist::Format::Binary);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(files::writeAtomically(file, *bytes, files::DataProtection::None));
  }
  // The keys of the sync requests the journal holds, each request's sorted.
  static std::vector<std::vector<std::string>> requests() {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : ZPSSyncJournal::shared().entries()) {
      if (entry.kind != ZPSJournalEntry::Kind::SyncRequest) continue;
      auto keys = entry.keys;
      std::sort(keys.begin(), keys.end());
      out.push_back(keys);
    }
    return out;
  }

  platform::testing::TemporaryDeviceRoot root_;
  // A device of its own per case: the unsent keys are sent once per device and process.
  const ZPSDevice device_{Uuid::random(), (root_.path() / "pairings" / "watch").string()};
};

struct Target : PSSpecifierTarget {};

// Rows of each kind bound to a setting: the host writes the value to the watch's synced file and
// asks for exactly that key; the row reads it back, and the default while the key is absent;
// the next start sends it once more under the same request, as nobody answered.
TEST_F(SyncedSettingTest, ABoundRowWritesItsKeyAloneAndItIsSentAgainAtTheNextStart) {
  auto target = std::make_shared<Target>();
  struct Row {
    std::function<void(PSSpecifier&)> bind;
    std::string key;
    Value defaultValue, written;
  };
  const Row rows[] = {
      {[](PSSpecifier& row) { PSBindSyncedSetting(row, SyncedSetting<bool>{kDomain, "Chime", true}); }, "Chime",
       Value(true), Value(false)},
      {[](PSSpecifier& row) { PSBindSyncedSetting(row, SyncedSetting<std::int64_t>{kDomain, "WakeMinutes", 5}); },
       "WakeMinutes", Value(5), Value(9)},
      {[](PSSpecifier& row) { PSBindSyncedSetting(row, SyncedSetting<std::string>{kDomain, "Ordering", "recent"}); },
       "Ordering", Value("recent"), Value("favourites")},
      {[](PSSpecifier& row) { PSBindSyncedSetting(row, SyncedSetting<Array>{kDomain, "Metrics", Array{}}); }, "Metrics",
       Value(Array{}), Value(Array{Value(3), Value(1)})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    PSSpecifier row(r.key, PSSwitchCell);
    r.bind(row);
    row.setTarget(target);
    EXPECT_EQ(row.performGetter(), r.defaultValue);
    ZPSSyncJournal::shared().clear();
    row.performSetter(r.written);
    EXPECT_EQ(onDisk(r.key), r.written);
    EXPECT_EQ(row.performGetter(), r.written);
    EXPECT_EQ(requests(), (std::vector<std::vector<std::string>>{{r.key}}));
    EXPECT_TRUE(std::filesystem::exists(journalFile()));
  }
  ZPSSyncJournal::shared().clear();
  ZPSResendUnsentKeys(device_);
  ZPSResendUnsentKeys(device_);  // once per device and process
  EXPECT_EQ(requests(),
            (std::vector<std::vector<std::string>>{{"Chime"}, {"WakeMinutes"}, {"Ordering"}, {"Metrics"}}));
}

// A bound switch reads as the setting does: a number as its truth, anything else as the default.
TEST_F(SyncedSettingTest, ABoundSwitchReadsAStoredValueOfAnotherKindAsTheSettingDoes) {
  auto target = std::make_shared<Target>();
  const SyncedSetting<bool> setting{kDomain, "Chime", true};
  PSSpecifier row("Chime", PSSwitchCell);
  PSBindSyncedSetting(row, setting);
  row.setTarget(target);
  const struct {
    Value stored, read;
  } cases[] = {{Value(false), Value(false)}, {Value(0), Value(false)}, {Value(2), Value(true)},
               {Value("sometimes"), Value(true)}, {Value(Array{}), Value(true)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.stringValue());
    ASSERT_NO_FATAL_FAILURE(writeAsTheSyncServiceDoes(Dictionary{{"Chime", c.stored}}));
    EXPECT_EQ(row.performGetter(), c.read);
    EXPECT_EQ(Value(setting.get()), c.read);
  }
  // A row of another kind reads what is stored.
  PSSpecifier ordering("Ordering", PSLinkListCell);
  PSBindSyncedSetting(ordering, SyncedSetting<std::int64_t>{kDomain, "Ordering", 1});
  ordering.setTarget(target);
  ASSERT_NO_FATAL_FAILURE(writeAsTheSyncServiceDoes(Dictionary{{"Ordering", Value(4)}}));
  EXPECT_EQ(ordering.performGetter(), Value(4));
}

// What a row's options change: each row reads a value shaped by them before and after one write,
// and the write lands on disk (or is handed on) as they say.
TEST_F(SyncedSettingTest, ABoundRowsOptionsShapeWhatItReadsAndWhatAWriteStores) {
  auto target = std::make_shared<Target>();
  std::int64_t phone = 7;          // a value of the phone's, changed between reads
  std::vector<Value> after, taken;  // what the write hooks were given
  bool held = false;                // a value the pane keeps itself, not the store's
  Value onDiskInHook;
  auto with = [](const std::function<void(PSSyncedRowOptions&)>& set) {
    PSSyncedRowOptions options;
    set(options);
    return options;
  };
  auto invert = [](const Value& v) {
    auto on = v.asBool();
    return on ? Value(!*on) : Value();
  };
  struct Case {
    const char* name;
    SyncedSetting<std::int64_t> numberSetting;  // used unless boolSetting's key is set
    SyncedSetting<bool> boolSetting;
    PSSyncedRowOptions options;
    Value readBefore, written, stored, readAfter;
    bool sent;
  };
  Case cases[] = {
      {"default asked at each read", {kDomain, "Order", 0}, {}, with([&](PSSyncedRowOptions& o) { o.defaultValue = [&] { return Value(phone); }; }),
       Value(7), Value(2), Value(2), Value(2), true},
      {"kept unsigned", {kDomain, "Sort", 0}, {},
       with([](PSSyncedRowOptions& o) {
         o.toStored = [](const Value& v) { return Value(static_cast<std::uint64_t>(v.int64Value())); };
       }), Value(0),
       Value(1), Value(std::uint64_t{1}), Value(std::uint64_t{1}), true},
      {"kept inverted", {}, {kDomain, "Disabled", false}, with([&](PSSyncedRowOptions& o) { o.toStored = o.fromStored = invert; }), Value(true),
       Value(false), Value(true), Value(false), true},
      {"forced on", {}, {kDomain, "Required", false}, with([](PSSyncedRowOptions& o) { o.forcedValue = [] { return std::optional(Value(true)); }; }),
       Value(true), Value(false), Value(false), Value(true), true},
      {"hook after the write",
       {kDomain, "Mirrored", 0},
       {},
       with([&](PSSyncedRowOptions& o) {
         o.afterWrite = [&](const Value& v) {
           after.push_back(v);
           onDiskInHook = onDisk("Mirrored");
         };
       }),
       Value(0), Value(3), Value(3), Value(3), true},
      {"write handed on", {}, {kDomain, "Acted", true}, with([&](PSSyncedRowOptions& o) { o.write = [&](const Value& v) { taken.push_back(v); }; }),
       Value(true), Value(false), Value(), Value(true), false},
      {"shown as the pane holds it", {}, {kDomain, "Held", true},
       with([&](PSSyncedRowOptions& o) {
         o.read = [&] { return Value(held); };
         o.write = [&](const Value& v) { held = v.boolValue(); };
       }),
       Value(false), Value(true), Value(), Value(true), false},
      {"forced over what the pane holds", {}, {kDomain, "HeldForced", true},
       with([&](PSSyncedRowOptions& o) {
         o.forcedValue = [] { return std::optional(Value(false)); };
         o.read = [] { return Value(true); };
       }),
       Value(false), Value(true), Value(true), Value(false), true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PSSpecifier row(c.name, PSSwitchCell);
    const std::string key = c.boolSetting.key.empty() ? c.numberSetting.key : c.boolSetting.key;
    if (c.boolSetting.key.empty()) PSBindSyncedSetting(row, c.numberSetting, c.options);
    else PSBindSyncedSetting(row, c.boolSetting, c.options);
    row.setTarget(target);
    EXPECT_EQ(row.performGetter(), c.readBefore);
    ZPSSyncJournal::shared().clear();
    row.performSetter(c.written);
    EXPECT_EQ(onDisk(key), c.stored);
    EXPECT_EQ(row.performGetter(), c.readAfter);
    EXPECT_EQ(requests(), c.sent ? std::vector<std::vector<std::string>>{{key}} : std::vector<std::vector<std::string>>{});
  }
  // The default is the phone's of the moment, not the one at the bind.
  PSSpecifier order("Order later", PSLinkListCell);
  PSBindSyncedSetting(order, SyncedSetting<std::int64_t>{kDomain, "Unset", 0}, with([&](PSSyncedRowOptions& o) { o.defaultValue = [&] { return Value(phone); }; }));
  order.setTarget(target);
  phone = 9;
  EXPECT_EQ(order.performGetter(), Value(9));
  // The hook ran once, with the row's value, after it was on disk; the handed write once.
  EXPECT_EQ(after, std::vector<Value>{Value(3)});
  EXPECT_EQ(onDiskInHook, Value(3));
  EXPECT_EQ(taken, std::vector<Value>{Value(false)});
  // A write that fails runs no hook.
  ZPSSetActiveDeviceProvider({});
  PSSpecifier lost("lost", PSLinkListCell);
  PSBindSyncedSetting(lost, SyncedSetting<std::int64_t>{kDomain, "Lost", 0},
                      with([&](PSSyncedRowOptions& o) { o.afterWrite = [&](const Value& v) { after.push_back(v); }; }));
  lost.setTarget(target);
  lost.performSetter(Value(4));
  EXPECT_EQ(after.size(), 1u);
}

// What the next start does with a write nobody answered, by what the synced file holds then.
TEST_F(SyncedSettingTest, TheNextStartSendsAWriteTheFileHoldsRestoresALostOneAndDropsOneChangedSince) {
  const SyncedSetting<std::int64_t> kept{kDomain, "Kept", 0}, lost{kDomain, "Lost", 0}, changed{kDomain, "Changed", 0};
  const SyncedSetting<bool> removed{kDomain, "Removed", false};
  writeAsTheSyncServiceDoes(Dictionary{{"Lost", Value(1)}, {"Changed", Value(1)}, {"Removed", Value(true)}});
  ASSERT_TRUE(kept.set(2));
  ASSERT_TRUE(lost.set(2));
  ASSERT_TRUE(changed.set(2));
  ASSERT_TRUE(removed.remove());
  EXPECT_FALSE(removed.stored());
  // The file as a power cut may leave it (the replacement lost), and the watch's change of
  // one key since; the next start comes after the reboot.
  ZPSSetBootIdentifierForTesting("the boot after the power cut");
  writeAsTheSyncServiceDoes(Dictionary{{"Kept", Value(2)}, {"Lost", Value(1)}, {"Changed", Value(7)}});
  // A record cut short by a kill mid-append.
  {
    std::ofstream journal(journalFile(), std::ios::binary | std::ios::app);
    journal.write("\0\0\1\0abc", 7);
  }

  ZPSSyncJournal::shared().clear();
  ZPSResendUnsentKeys(device_);
  EXPECT_EQ(requests(), (std::vector<std::vector<std::string>>{{"Kept"}, {"Lost"}, {"Removed"}}));
  EXPECT_EQ(lost.get(), 2);
  EXPECT_EQ(changed.get(), 7);
  EXPECT_FALSE(removed.stored());

  // The broken tail is cut away by the next write, whose record reads.
  ASSERT_TRUE(kept.set(3));
  auto bytes = files::readFile(journalFile());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::search(bytes->begin(), bytes->end(), std::begin("abc"), std::begin("abc") + 3), bytes->end());
  EXPECT_EQ(kept.get(), 3);
}

// A write nobody answered whose file holds the value it replaced at the next start: within
// the boot that wrote it the process ended before the file was replaced, so the change never
// happened; after a reboot a power cut lost the replacement, and the change is written again
// and sent. Writes keep one flushed record each whenever the boot is known.
TEST_F(SyncedSettingTest, AWriteTheFileLostIsRestoredAfterARebootAndDroppedWithinItsBoot) {
  const struct {
    const char* name;
    std::optional<std::string> bootAtWrite;  // nothing: the machine's
    std::optional<std::string> bootAtStart;
    bool restored;
  } cases[] = {
      {"killed before the replacement", std::nullopt, std::nullopt, false},
      {"power cut, then a reboot", std::nullopt, "the next boot", true},
      {"no boot identifier", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZPSDevice device{Uuid::random(), (root_.path() / "pairings" / Uuid::random().string()).string()};
    ZPSSetActiveDeviceProvider([device] { return std::optional<ZPSDevice>(device); });
    const auto file = std::filesystem::path(device.pairingDataStorePath) / "SyncedPrefs" / (std::string(kDomain) + ".plist");
    const auto journal = std::filesystem::path(device.pairingDataStorePath) / "SyncedPrefsUnsent" /
                         (std::string(kDomain) + ".unsent-journal");
    const SyncedSetting<std::int64_t> setting{kDomain, "WakeMinutes", 5};
    ASSERT_NO_FATAL_FAILURE(replaceFile(file, Dictionary{{"WakeMinutes", Value(1)}}));
    ZPSSetBootIdentifierForTesting(c.bootAtWrite);
    ASSERT_TRUE(setting.set(2));
    // The value and its mark, with "applied" only where no boot tells a kill from a power cut.
    auto records = files::readFile(journal);
    ASSERT_TRUE(records);
    const std::string applied = "applied";
    EXPECT_EQ(std::search(records->begin(), records->end(), applied.begin(), applied.end()) != records->end(),
              c.bootAtWrite && c.bootAtWrite->empty());
    ASSERT_NO_FATAL_FAILURE(replaceFile(file, Dictionary{{"WakeMinutes", Value(1)}}));

    ZPSSetBootIdentifierForTesting(c.bootAtStart);
    ZPSSyncJournal::shared().clear();
    ZPSResendUnsentKeys(device);
    EXPECT_EQ(setting.get(), c.restored ? 2 : 1);
    EXPECT_EQ(requests(), c.restored ? std::vector<std::vector<std::string>>{{"WakeMinutes"}}
                                     : std::vector<std::vector<std::string>>{});
    ZPSSetBootIdentifierForTesting(std::nullopt);
  }
}

TEST_F(SyncedSettingTest, WithoutAWatchNothingIsWrittenAndTheDefaultIsRead) {
  ZPSSetActiveDeviceProvider({});
  const SyncedSetting<bool> setting{kDomain, "Chime", true};
  const Status written = setting.set(false);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(kZPSErrorDomain, kZPSErrorNoDevice));
  EXPECT_TRUE(setting.get());
  EXPECT_FALSE(std::filesystem::exists(syncedFile()));
  EXPECT_TRUE(requests().empty());
  // A value no property list holds is refused before anything is kept.
  ZPSSetActiveDeviceProvider([device = device_] { return std::optional<ZPSDevice>(device); });
  EXPECT_FALSE(SyncedSetting<Value>({kDomain, "Bad", Value()}).set(Value(Uuid::random())));
  EXPECT_FALSE(std::filesystem::exists(journalFile()));
}

}  // namespace
}  // namespace platform::settings::synced_setting
