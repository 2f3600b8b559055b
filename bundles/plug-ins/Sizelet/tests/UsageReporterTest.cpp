// The voice memo and voicemail usage reporters over their stores on a fresh device root.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "bundles/plug-ins/Sizelet/RCStorageReporter.h"
#include "bundles/plug-ins/Tallisk/VMUsageBundleStorageReporter.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMVoicemailStore.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace usage_reporter_test {
namespace {

namespace fs = std::filesystem;
namespace su = platform::storageusage;

// Sizes the same reporter twice, before and after recordings are written, so the second result
// shows that the store is read again and no earlier total is reused.
TEST(UsageReporterTest, VoiceMemosAddUpTheirFilesAndAreNeverDeletedHere) {
  platform::testing::TemporaryDeviceRoot root("sizelet");
  auto reporter = std::make_shared<sizelet::RCStorageReporter>();
  auto apps = reporter->usageBundleApps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]->bundleIdentifier(), "com.orvek.Recordel");
  EXPECT_EQ(apps[0]->totalSize, 0);
  ASSERT_EQ(apps[0]->categories.size(), 1u);
  EXPECT_EQ(apps[0]->categories[0]->identifier(), "Recordel");

  const fs::path folder = platform::files::devicePath(platform::voicememos::kRCRecordingsFolder);
  std::uintmax_t expected = 0;
  {
    auto model = platform::voicememos::RCSavedRecordingsModel::open(folder);
    ASSERT_TRUE(model.ok());
    for (int i = 0; i < 2; ++i) {
      // One memo has 8000 samples and the other 16000, so the files differ in length and counting
      // one of them twice would not give the expected sum.
      std::vector<std::int16_t> tone(8000 * (i + 1));
      // The peak of 6000 stays well inside the 16-bit range.
      for (std::size_t k = 0; k < tone.size(); ++k) tone[k] = static_cast<std::int16_t>(6000 * std::sin(static_cast<double>(k) * 0.05));
      const fs::path file = (*model)->newAudioPath(1'790'000'000 + i);
      ASSERT_TRUE(platform::voicememos::RCWriteAudioFile(file, tone, platform::voicememos::kRCSampleRate).ok());
      ASSERT_TRUE((*model)->insertFinishedFile(file, "Memo", 1'790'000'000 + i, 0.5).ok());
      // The expected total is taken from the finished files on disk, so it includes whatever the
      // audio format adds to the samples.
      expected += fs::file_size(file);
    }
  }
  apps = reporter->usageBundleApps();
  EXPECT_EQ(apps[0]->totalSize, static_cast<double>(expected));
  EXPECT_EQ(reporter->sizeForCategory(*apps[0]->categories[0]), static_cast<double>(expected));
  EXPECT_FALSE(reporter->allowDeletionForCategory(*apps[0]->categories[0]));
  std::optional<platform::Status> deleted;
  reporter->deleteDataForCategory(*apps[0]->categories[0], [&](platform::Status s) { deleted = s; });
  // Two separate checks: the callback has already run when the call returns, and the status it got
  // is a failure.
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*deleted);
}

// Walks one voicemail folder through three states: no store, a store with a stray file but no
// message, and a store with a message. Only the last has a size, and then the stray file counts
// too.
TEST(UsageReporterTest, VoicemailCountsItsFolderOnlyWhileAMessageIsThere) {
  platform::testing::TemporaryDeviceRoot root("tallisk");
  auto reporter = std::make_shared<tallisk::VMUsageBundleStorageReporter>();
  EXPECT_EQ(reporter->size(), 0u);  // no store yet
  const fs::path folder = platform::files::devicePath(platform::telephony::kVMVoicemailFolder);
  auto store = platform::telephony::VMVoicemailStore::open(folder);
  ASSERT_TRUE(store.ok());
  // 5000 bytes that belong to no voicemail. They must not show up while the store is empty, and
  // they set the floor for the checks further down.
  std::ofstream(folder / "stray.amr") << std::string(5000, 'x');
  EXPECT_EQ(reporter->size(), 0u);  // files, but no voicemail

  platform::telephony::VMVoicemail m;
  m.remoteUID = "vm-1";
  m.sender = "+15550100";
  m.date = 1'790'000'000;
  ASSERT_TRUE((*store)->addMessage(m, *platform::telephony::VMEncodeAMR(std::vector<std::int16_t>(8000, 500))).ok());
  std::uint64_t onDisk = 0;
  ASSERT_EQ(tallisk::RWRecursiveSize(folder.string(), &onDisk), 0);
  // Strictly more than 5000, since the stray file is now joined by the message's own data.
  EXPECT_GT(onDisk, 5000u);
  auto apps = reporter->usageBundleApps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]->name, "Voicemail");
  EXPECT_EQ(apps[0]->totalSize, static_cast<double>(reporter->size()));
  EXPECT_GT(apps[0]->totalSize, 5000);
  EXPECT_EQ(apps[0]->categories[0]->identifier(), "com.orvek.dralven");
  EXPECT_FALSE(reporter->allowDeletionForCategory(*apps[0]->categories[0]));

  // A path that does not exist must give a nonzero result and leave the output alone; the 7 makes
  // any write to it visible.
  std::uint64_t untouched = 7;
  EXPECT_NE(tallisk::RWRecursiveSize((root.path() / "missing").string(), &untouched), 0);
  EXPECT_EQ(untouched, 7u);
  // Compares addresses: repeated calls must return the same logger object.
  EXPECT_EQ(&tallisk::vm_cubrand_log(), &tallisk::vm_cubrand_log());
  EXPECT_EQ(tallisk::vm_vmtool_log().category(), "vmtool");
}

TEST(UsageReporterTest, SizeTexts) {
  struct Case {
    double bytes;
    const char* text;
  };
  // The units are decimal: 2'440'000 bytes divided by 1'000'000 is 2.44, shown as "2.4 MB", while
  // kilobytes carry no decimals, so 41'200 becomes "41 KB". A negative size is shown as "0 bytes".
  for (const auto& c : {Case{0, "0 bytes"}, Case{812, "812 bytes"}, Case{41'200, "41 KB"}, Case{2'440'000, "2.4 MB"},
                        Case{1'100'000'000, "1.1 GB"}, Case{-5, "0 bytes"}})
    EXPECT_EQ(su::PSStorageSizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace

}  // namespace usage_reporter_test
