#include <gtest/gtest.h>

#include <fstream>

#include "daemons/watch-faces/store/ZTKDWriteJournal.h"
#include "platform/base/Files.h"
#include "platform/base/Value.h"

namespace write_journal {
namespace {

namespace fs = std::filesystem;
using hostrand::ZTKDWriteJournal;

std::string text(const std::optional<platform::Data>& data) {
  return data ? std::string(data->begin(), data->end()) : std::string("(none)");
}
std::string onDisk(const fs::path& path) {
  auto data = platform::files::readFile(path);
  return data.ok() ? std::string(data->begin(), data->end()) : std::string("(none)");
}

class WriteJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) / ("journal-" + platform::Uuid::random().string());
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

// A process that dies after a commit leaves what it committed, whole, and nothing of
// what it recorded afterwards; until a checkpoint its reads answer what it recorded.
TEST_F(WriteJournalTest, WhatWasCommittedComesBackAfterACrashAndWhatWasNotIsLostWhole) {
  {
    ZTKDWriteJournal journal(base_);
    journal.writeText(base_ / "manifest.plist", "one");
    journal.writeText(base_ / "Faces" / "A" / "face.json", "face a");
    journal.writeText(base_ / "Faces" / "B" / "face.json", "face b");
    journal.link(base_ / "Faces" / "A" / "Resources", base_ / "Resources" / "r1");
    journal.commit();
    journal.remove(base_ / "Faces" / "B");
    journal.writeText(base_ / "sequence-id.string", "2");
    journal.commit();
    // Recorded, never committed: the process dies here.
    journal.writeText(base_ / "manifest.plist", "two");
    journal.writeText(base_ / "sequence-id.string", "3");
    EXPECT_EQ(text(journal.read(base_ / "manifest.plist")), "two");
    EXPECT_FALSE(journal.exists(base_ / "Faces" / "B" / "face.json"));
    EXPECT_EQ(journal.readLink(base_ / "Faces" / "A" / "Resources"), base_ / "Resources" / "r1");
    // The files themselves wait for a checkpoint.
    EXPECT_EQ(onDisk(base_ / "manifest.plist"), "(none)");
  }
  ZTKDWriteJournal reopened(base_);
  EXPECT_EQ(reopened.recover(), 5u);
  EXPECT_EQ(onDisk(base_ / "manifest.plist"), "one");
  EXPECT_EQ(onDisk(base_ / "sequence-id.string"), "2");
  EXPECT_EQ(onDisk(base_ / "Faces" / "A" / "face.json"), "face a");
  EXPECT_FALSE(fs::exists(base_ / "Faces" / "B"));
  EXPECT_EQ(fs::read_symlink(base_ / "Faces" / "A" / "Resources"), base_ / "Resources" / "r1");
  // Played back once: the checkpoint after it leaves nothing pending.
  EXPECT_EQ(ZTKDWriteJournal(base_).recover(), 0u);
}

TEST_F(WriteJournalTest, ACheckpointWritesTheFilesAndAnOlderRecordIsNeverPlayedOverThem) {
  ZTKDWriteJournal journal(base_);
  journal.writeText(base_ / "manifest.plist", "one");
  journal.commit();
  journal.writeText(base_ / "manifest.plist", "two");
  journal.commit();
  journal.checkpoint();
  EXPECT_EQ(onDisk(base_ / "manifest.plist"), "two");
  EXPECT_FALSE(journal.hasJournaled());
  // Both slots still hold records of "one" and "two" below the newest, empty one.
  ZTKDWriteJournal reopened(base_);
  EXPECT_EQ(reopened.recover(), 0u);
  EXPECT_EQ(onDisk(base_ / "manifest.plist"), "two");
}

TEST_F(WriteJournalTest, ATornNewestRecordLeavesTheOlderOneAndAForeignPathIsRefused) {
  {
    ZTKDWriteJournal journal(base_);
    journal.writeText(base_ / "manifest.plist", "one");
    journal.commit();
    journal.writeText(base_ / "manifest.plist", "two");
    journal.commit();
    EXPECT_FALSE(journal.write(base_ / ".." / "outside", platform::Data{1}));
    EXPECT_FALSE(journal.write("/etc/outside", platform::Data{1}));
  }
  // The power went while the second record (the first slot's) was written: its bytes are
  // not all there.
  {
    std::fstream file(base_ / "journal", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(40);
    file.put('\x7f');
  }
  ZTKDWriteJournal reopened(base_);
  reopened.recover();
  EXPECT_EQ(onDisk(base_ / "manifest.plist"), "one");
  EXPECT_FALSE(fs::exists(base_.parent_path() / "outside"));
}

TEST_F(WriteJournalTest, MoreThanAQuarterOfASlotIsCheckpointedAtOnce) {
  ZTKDWriteJournal journal(base_);
  const std::string big(ZTKDWriteJournal::kSlotSize / 2, 'x');
  journal.writeText(base_ / "big", big);
  journal.commit();
  EXPECT_FALSE(journal.hasJournaled());
  EXPECT_EQ(onDisk(base_ / "big"), big);
}

// An unflushed commit is there for the next process, yet it never lands where the last
// flushed record is: a power loss that tears it leaves that record whole.
TEST_F(WriteJournalTest, AnUnflushedCommitReachesTheNextProcessAndNeverOverwritesTheLastFlushedRecord) {
  const fs::path file = base_ / "journal";
  const std::size_t slot = ZTKDWriteJournal::kSlotSize;
  auto half = [&](const std::string& bytes, std::size_t i) { return bytes.size() > i * slot ? bytes.substr(i * slot, slot) : ""; };
  std::string flushed, latest;
  {
    ZTKDWriteJournal journal(base_);
    journal.writeText(base_ / "sequence-id.string", "1");
    journal.commit();
    flushed = onDisk(file);
    for (const char* id : {"2", "3"}) {
      journal.writeText(base_ / "sequence-id.string", id);
      journal.commit(false);
    }
    latest = onDisk(file);
  }
  // One slot is as the flushed commit left it; the unflushed ones went to the other.
  const bool firstKept = half(latest, 0) == half(flushed, 0);
  ASSERT_NE(firstKept, half(latest, 1) == half(flushed, 1));

  // The process ends: the next one finds the last commit.
  {
    ZTKDWriteJournal reopened(base_);
    reopened.recover();
    EXPECT_EQ(onDisk(base_ / "sequence-id.string"), "3");
  }
  // The power goes before the unflushed slot reached the disk: torn, it reads as nothing,
  // and the flushed record is played back.
  fs::remove(base_ / "sequence-id.string");
  std::string torn = latest;
  const std::size_t lost = firstKept ? 1 : 0;
  for (std::size_t i = lost * slot + 8; i < std::min(torn.size(), (lost + 1) * slot); ++i) torn[i] = '\x5a';
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << torn;
  }
  ZTKDWriteJournal afterPowerLoss(base_);
  afterPowerLoss.recover();
  EXPECT_EQ(onDisk(base_ / "sequence-id.string"), "1");
}

}  // namespace
}  // namespace write_journal
