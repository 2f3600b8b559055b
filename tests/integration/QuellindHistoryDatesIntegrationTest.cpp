// Real processes on a private bus: quellind started on a history whose paired records lack
// their pairing date (one kept as a bare number, one not kept at all) fills the dates in
// from the history and keeps them.
#include <gtest/gtest.h>

#include "platform/base/Files.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/History.h"
#include "platform/registry/RegistryNames.h"
#include "tests/integration/IntegrationHelpers.h"

namespace quellind_history_dates_test {
namespace {

using namespace platform::registry;
using platform::Date;
using platform::Uuid;
using platform::Value;
namespace files = platform::files;
using quellind::testing::eventually;
using quellind::testing::kSettledLine;

// Three paired records differ only in how their dates are stored. The history file is written
// first, then the daemon starts on it, and the result is checked twice: in the daemon's answer and
// in the file it leaves behind.
TEST(QuellindHistoryDatesTest, PairedRecordsWithoutTheirPairingDateGetItFromTheHistory) {
  quellind::testing::QuellindPhone phone("quellind-history-dates");
  const Uuid undated = Uuid::random(), numbered = Uuid::random(), dated = Uuid::random();
  // Three days back, one hour back and the entry's own date (about now) lie far apart, so a date
  // taken from the wrong source fails the comparison.
  const Date kept = Date::now().addingSeconds(-86400 * 3);
  const Date lastActive = Date::now().addingSeconds(-3600);
  // Leaves out both the pairing date and the last active date; each record below adds only what
  // its case needs.
  auto paired = [](const Uuid& id, const char* name) {
    return ZRDevicePropertyDiffs{
        {ZRDevicePropertyPairingID, ZRDevicePropertyDiffType::set(Value(id))},
        {ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value(name))},
        {ZRDevicePropertyBluetoothIdentifier, ZRDevicePropertyDiffType::set(Value(Uuid::random()))},
        {ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::set(Value(true))},
    };
  };
  auto history = ZRDeviceCollectionHistory::create();
  // Applied alone and first, so that the entry at firstIndex() is the one that introduced this
  // record.
  history->applyDiff(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{undated, ZRDeviceDiffType::set(paired(undated, "Linden"))}}));
  auto numberedProperties = paired(numbered, "Rowan");
  // A plain number of seconds, not a Date; the check below expects it back as a Date equal to
  // `kept`.
  numberedProperties[ZRDevicePropertyPairedDate] = ZRDevicePropertyDiffType::set(Value(kept.secondsSinceReferenceDate));
  numberedProperties[ZRDevicePropertyLastActiveDate] = ZRDevicePropertyDiffType::set(Value(lastActive));
  auto datedProperties = paired(dated, "Hazel");
  datedProperties[ZRDevicePropertyPairedDate] = ZRDevicePropertyDiffType::set(Value(kept));
  history->applyDiff(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{numbered, ZRDeviceDiffType::set(std::move(numberedProperties))},
       {dated, ZRDeviceDiffType::set(std::move(datedProperties))}}));
  // The expected pairing date of the undated record, taken before the daemon runs: the date of the
  // entry that set it as paired.
  const Date undatedPairing = (*history)[history->firstIndex()]->date();
  std::filesystem::create_directories(phone.stateDirectory());
  auto data = platform::archive::KeyedArchiver::archivedData(*history);
  ASSERT_TRUE(data.ok());
  ASSERT_TRUE(files::writeAtomically(phone.stateDirectory() / "history.plist", *data, files::DataProtection::None).ok());

  ASSERT_TRUE(phone.start());
  auto collection = phone.registry()->getDeviceCollection();
  ASSERT_TRUE(collection.ok()) << collection.error().description();
  ASSERT_TRUE(eventually([&] { return phone.logCount(kSettledLine) > 0; })) << "quellind never settled";
  // Asked again because the first answer may predate the fill.
  collection = phone.registry()->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  auto& records = *collection.value().collection;
  struct Case {
    Uuid id;
    Date paired, lastActive;
  };
  // Without a last active date of its own, a record is expected to show its pairing date there:
  // `dated` expects `kept` twice, while `numbered` keeps its hour-old value.
  for (const Case& c : {Case{undated, undatedPairing, undatedPairing}, Case{numbered, kept, lastActive},
                        Case{dated, kept, kept}}) {
    auto device = records[c.id];
    ASSERT_TRUE(device) << c.id.string();
    EXPECT_EQ(device->property(ZRDevicePropertyPairedDate).valueOrNull(), Value(c.paired)) << c.id.string();
    // The device the start makes active is stamped active now, after the fill.
    if (records.activeDeviceID() != c.id) {
      EXPECT_EQ(device->property(ZRDevicePropertyLastActiveDate).valueOrNull(), Value(c.lastActive)) << c.id.string();
    }
  }
  phone.stop();

  // Kept on disk: the next start reads them back as they are.
  auto saved = files::readFile(phone.stateDirectory() / "history.plist");
  ASSERT_TRUE(saved.ok());
  auto back = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRDeviceCollectionHistory>(*saved);
  // Unarchiving can succeed and still give a null pointer, so both are tested before the
  // dereference below.
  ASSERT_TRUE(back.ok() && *back);
  auto device = (*(*back)->deviceCollection())[undated];
  ASSERT_TRUE(device);
  // The file written above held no pairing date for this record, so finding one here shows that
  // the filled date was saved.
  EXPECT_EQ(device->property(ZRDevicePropertyPairedDate).valueOrNull(), Value(undatedPairing));
}

}  // namespace
}  // namespace quellind_history_dates_test
