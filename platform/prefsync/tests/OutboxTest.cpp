#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/prefsync/service/ZPSOutbox.h"

namespace outbox {
namespace {

namespace fs = std::filesystem;
using namespace platform;
using prefsync::ZPSOutbox;
using prefsync::ZPSSyncEntry;

ZPSSyncEntry entry(const std::string& identifier) {
  ZPSSyncEntry e;
  e.identifier = identifier;
  e.pairingID = "6E0F6C29-6B1B-4C7E-9C5D-1A1E2B3C4D5E";
  e.domain = "com.example.watchface";
  e.values.set("Dial", Value(identifier));
  return e;
}

std::vector<std::string> identifiers(const ZPSOutbox& outbox) {
  std::vector<std::string> out;
  for (const auto& e : outbox.entries()) out.push_back(e.identifier);
  return out;
}

class OutboxTest : public ::testing::Test {
 protected:
  fs::path path() const { return root_.path() / "outboxes" / "box.plist"; }
  fs::path log() const { return ZPSOutbox::logPathFor(path()); }
  platform::testing::TemporaryDeviceRoot root_{"prefsync-outbox"};
};

// What a later start finds, whichever of the two files a kill or a power cut left behind:
// the log alone says what the outbox holds, the snapshot only saves reading it.
TEST_F(OutboxTest, TheLogKeepsEveryChangeWhateverTheSnapshotSays) {
  struct Case {
    const char* name;
    bool snapshotWritten;  // the snapshot followed the changes
    bool snapshotLost;     // and then went (a power cut before it reached the disk)
  };
  for (const Case& c : {Case{"the snapshot never written", false, false}, Case{"the snapshot written", true, false},
                        Case{"the snapshot lost", true, true}}) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(path().parent_path(), ignored);
    {
      auto outbox = ZPSOutbox::load(path());
      bool newLog = false;
      ASSERT_TRUE(outbox.append(entry("one"), files::Durability::Deferred, &newLog).ok());
      EXPECT_TRUE(newLog) << "the first record makes the log, whose folder must be flushed too";
      ASSERT_TRUE(outbox.append(entry("two"), files::Durability::Deferred, &newLog).ok());
      EXPECT_FALSE(newLog);
      ASSERT_TRUE(ZPSOutbox::flush(path(), false).ok());
      ASSERT_TRUE(outbox.append(entry("three")).ok());
      if (c.snapshotWritten) {
        ASSERT_TRUE(outbox.writeSnapshot().ok());
      }
      ASSERT_TRUE(outbox.remove("one").ok());
      ASSERT_TRUE(outbox.remove("absent").ok());
    }
    if (c.snapshotLost) fs::remove(path());
    auto again = ZPSOutbox::load(path());
    EXPECT_EQ(identifiers(again), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(again.entries()[0].values.get("Dial"), Value("two"));
  }
}

TEST_F(OutboxTest, ARecordCutShortIsDroppedAndTheNextOneFollowsTheLastWholeOne) {
  {
    auto outbox = ZPSOutbox::load(path());
    ASSERT_TRUE(outbox.append(entry("one")).ok());
  }
  const auto whole = fs::file_size(log());
  {
    // A kill in the middle of the next record: a length and half of what it announces.
    std::ofstream out(log(), std::ios::binary | std::ios::app);
    out << std::string("\x00\x00\x01\x00half a record", 17);
  }
  auto outbox = ZPSOutbox::load(path());
  EXPECT_EQ(identifiers(outbox), std::vector<std::string>{"one"});
  ASSERT_TRUE(outbox.append(entry("two")).ok());
  EXPECT_EQ(identifiers(ZPSOutbox::load(path())), (std::vector<std::string>{"one", "two"}));
  EXPECT_GT(fs::file_size(log()), whole);
  EXPECT_FALSE(fs::exists(fs::path(log().string() + ".damaged"))) << "a cut record is no damage";
}

TEST_F(OutboxTest, ALogWithAWholeRecordThatDoesNotDecodeIsSetAsideAndWhatCameBeforeIsKept) {
  {
    auto outbox = ZPSOutbox::load(path());
    ASSERT_TRUE(outbox.append(entry("one")).ok());
    std::ofstream out(log(), std::ios::binary | std::ios::app);
    out << std::string("\x00\x00\x00\x05junk!", 9);
  }
  const auto damaged = files::readFile(log());
  ASSERT_TRUE(damaged.ok());
  auto outbox = ZPSOutbox::load(path());
  EXPECT_EQ(identifiers(outbox), std::vector<std::string>{"one"});
  auto aside = files::readFile(fs::path(log().string() + ".damaged"));
  ASSERT_TRUE(aside.ok()) << "set aside, never written over";
  EXPECT_EQ(*aside, *damaged);
  ASSERT_TRUE(outbox.append(entry("two")).ok());
  EXPECT_EQ(identifiers(ZPSOutbox::load(path())), (std::vector<std::string>{"one", "two"}));
}

TEST_F(OutboxTest, TheSnapshotOfAnEmptyOutboxCutsTheLogAndALongLogIsFolded) {
  auto outbox = ZPSOutbox::load(path());
  ASSERT_TRUE(outbox.append(entry("one")).ok());
  ASSERT_TRUE(outbox.remove("one").ok());
  ASSERT_TRUE(outbox.writeSnapshot().ok());
  EXPECT_EQ(fs::file_size(log()), 0u);
  EXPECT_TRUE(ZPSOutbox::load(path()).empty());

  // One entry stays while many come and go: the log is folded into the snapshot, not kept long.
  ASSERT_TRUE(outbox.append(entry("stays")).ok());
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(outbox.append(entry("goes-" + std::to_string(i)), files::Durability::Deferred).ok());
    ASSERT_TRUE(outbox.remove("goes-" + std::to_string(i)).ok());
  }
  EXPECT_LE(fs::file_size(log()), ZPSOutbox::kCompactBytes + 1024);
  EXPECT_EQ(identifiers(ZPSOutbox::load(path())), std::vector<std::string>{"stays"});
}

// Snapshots written from another thread can come late: one never goes over a newer one (the log
// may have been cut after the newer), and none goes once the outbox was dropped.
TEST_F(OutboxTest, ALateSnapshotNeverReplacesANewerOneNorComesBackAfterADrop) {
  auto outbox = ZPSOutbox::load(path());
  ASSERT_TRUE(outbox.append(entry("one")).ok());
  auto older = outbox.takeSnapshot();
  ASSERT_TRUE(older.ok() && older->has_value());
  ASSERT_TRUE(outbox.append(entry("two")).ok());
  auto newer = outbox.takeSnapshot();
  ASSERT_TRUE(newer.ok() && newer->has_value());
  ASSERT_TRUE(ZPSOutbox::writeSnapshotBytes(**newer).ok());
  ASSERT_TRUE(ZPSOutbox::writeSnapshotBytes(**older).ok());
  auto written = files::readFile(path());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, (*newer)->bytes) << "the newer snapshot stays";

  ASSERT_TRUE(outbox.remove("one").ok());
  auto afterDrop = outbox.takeSnapshot();
  ASSERT_TRUE(afterDrop.ok() && afterDrop->has_value());
  outbox.drop();
  fs::remove(path());
  ASSERT_TRUE(ZPSOutbox::writeSnapshotBytes(**afterDrop).ok());
  EXPECT_FALSE(fs::exists(path())) << "a dropped outbox's file is not made again";
}

}  // namespace
}  // namespace outbox
