// parlind's pieces in process: the records, the salt and its digest, the destination loop
// and the canned-reply step's failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "daemons/relays/messages-relay/Common/PRMessagesRecords.h"
#include "daemons/relays/messages-relay/daemon/PRParlindDaemon.h"
#include "daemons/relays/messages-relay/daemon/PRRVXService.h"
#include "daemons/relays/messages-relay/daemon/PRVeskCryptographer.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/launch/LaunchConfiguration.h"

namespace messagesrelay {
namespace {

namespace fs = std::filesystem;
using platform::Data;

TEST(MessagesRecordsTest, TheSaltRecordKeepsItsBytesSkipsUnknownFieldsAndRefusesTruncatedInput) {
  VeskMessagesProtoSyncDeviceSalt salt;
  salt.deviceSalt = Data{0x00, 0x7f, 0x80, 0xff};
  const Data encoded = salt.encode();
  EXPECT_EQ(encoded, (Data{0x0a, 0x04, 0x00, 0x7f, 0x80, 0xff}));
  EXPECT_EQ(VeskMessagesProtoSyncDeviceSalt::decode(encoded), salt);
  EXPECT_EQ(VeskMessagesProtoSyncDeviceSalt{}.encode(), Data{});

  // Field 7 (varint 1) in front is skipped.
  Data withUnknown{0x38, 0x01};
  withUnknown.insert(withUnknown.end(), encoded.begin(), encoded.end());
  EXPECT_EQ(VeskMessagesProtoSyncDeviceSalt::decode(withUnknown), salt);

  Data truncated(encoded.begin(), encoded.end() - 1);
  EXPECT_FALSE(VeskMessagesProtoSyncDeviceSalt::decode(truncated));
  EXPECT_FALSE(VeskMessagesProtoSyncDeviceSalt::decode(Data{0xff}));
}

TEST(MessagesRecordsTest, TheRemovalRequestIsEmptyAndReadsAnyWellFormedRecord) {
  EXPECT_EQ(VeskMessagesProtoRemoveDynamicDictionaries{}.encode(), Data{});
  EXPECT_TRUE(VeskMessagesProtoRemoveDynamicDictionaries::decode(Data{}));
  EXPECT_TRUE(VeskMessagesProtoRemoveDynamicDictionaries::decode(Data{0x08, 0x05}));
  EXPECT_FALSE(VeskMessagesProtoRemoveDynamicDictionaries::decode(Data{0x0a, 0x05, 0x01}));
}

TEST(MessagesRecordsTest, TheOtherRecordsKeepTheirFieldsAndReadAroundUnknownOnes) {
  VeskMessagesProtoChatMuteDidChange mute;
  mute.chatGUID = "chat-7F3A";
  mute.unmuteTime = 1234.5;
  VeskMessagesProtoDidFetchCurrentLocation location;
  location.locationLatitude = 47.25;
  location.locationTimestamp = -3.5;
  location.errorCode = -2;  // ten bytes as a varint
  location.errorDomain = "test.location";
  // Field 15 (8 bytes) in front of each is skipped.
  const Data unknown{0x79, 1, 2, 3, 4, 5, 6, 7, 8};
  auto withUnknown = [&](Data record) {
    record.insert(record.begin(), unknown.begin(), unknown.end());
    return record;
  };
  EXPECT_EQ(VeskMessagesProtoChatMuteDidChange::decode(withUnknown(mute.encode())), mute);
  EXPECT_EQ(VeskMessagesProtoDidFetchCurrentLocation::decode(withUnknown(location.encode())), location);
  EXPECT_EQ(VeskMessagesProtoDidFetchCurrentLocation::decode(location.encode())->locationLongitude, std::nullopt);
  EXPECT_TRUE(VeskMessagesProtoFetchCurrentLocation::decode(unknown));
  EXPECT_EQ(VeskMessagesProtoFetchCurrentLocation{}.encode(), Data{});

  Data truncated = location.encode();
  truncated.pop_back();
  EXPECT_FALSE(VeskMessagesProtoDidFetchCurrentLocation::decode(truncated));
}

TEST(VeskCryptographerTest, TheDigestIsSha1OfNameThenSaltWithEachByteWithoutALeadingZero) {
  // SHA-1("abc") is a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d: its byte 06 gives "6".
  EXPECT_EQ(PRVeskCryptographer::digestText("ab", Data{'c'}), "a9993e36476816aba3e25717850c26c9cd0d89d");
  // SHA-1("") is da39a3ee 5e6b4b0d 3255bfef 95601890 afd80709: three short bytes.
  EXPECT_EQ(PRVeskCryptographer::digestText("", Data{}), "da39a3ee5e6b4bd3255bfef95601890afd879");
}

TEST(VeskCryptographerTest, TheSaltIsCachedOnlyOnceAReadFoundItAndDigestsAreCachedByName) {
  int reads = 0;
  bool locked = true;
  PRVeskCryptographer cryptographer([&]() -> platform::Result<Data> {
    ++reads;
    if (locked) return platform::Error::withDescription("test", 3, "locked");
    return Data{'c'};
  });
  EXPECT_EQ(cryptographer.stringDigestForName(""), std::nullopt);
  EXPECT_EQ(reads, 0) << "an empty name reads no salt";

  EXPECT_EQ(cryptographer.stringDigestForName("ab"), std::nullopt);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(cryptographer.cachedRecipientName(), std::nullopt) << "a failed read leaves the cache alone";

  locked = false;
  EXPECT_EQ(cryptographer.stringDigestForName("ab"), "a9993e36476816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(cryptographer.stringDigestForName("ab"), "a9993e36476816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(cryptographer.stringDigestForName("a"), PRVeskCryptographer::digestText("a", Data{'c'}));
  EXPECT_EQ(cryptographer.cachedRecipientName(), "a");
  locked = true;
  std::optional<Data> salt;
  cryptographer.dispatchQueue()->sync([&] { salt = cryptographer.deviceSalt(); });
  EXPECT_EQ(salt, Data{'c'});
  EXPECT_EQ(reads, 2) << "a found salt is not asked for again";
}

TEST(VeskCryptographerTest, TheSharedCryptographerIsTheOneMainMadeAndOnlyWhileMainHoldsIt) {
  EXPECT_EQ(PRVeskCryptographer::sharedCryptographer(), nullptr) << "nothing is made behind main's back";
  auto made = std::make_shared<PRVeskCryptographer>([] { return platform::Result<Data>(Data{'m'}); });
  PRVeskCryptographer::setSharedCryptographer(made);
  auto other = std::make_shared<PRVeskCryptographer>([] { return platform::Result<Data>(Data{'o'}); });
  PRVeskCryptographer::setSharedCryptographer(other);
  EXPECT_EQ(PRVeskCryptographer::sharedCryptographer(), made) << "a second set must not replace the first";
  made.reset();
  EXPECT_EQ(PRVeskCryptographer::sharedCryptographer(), nullptr) << "the slot kept the dropped cryptographer alive";
}

TEST(MessagesSendTest, TheLoopSendsToEachDestinationAloneAndStopsAtTheFirstRefusal) {
  struct Case {
    std::set<std::string> destinations;
    std::string refused;
    bool result;
    std::vector<std::string> tried;
  };
  const Case cases[] = {
      {{}, "", true, {}},
      {{"a", "b", "c"}, "", true, {"a", "b", "c"}},
      {{"a", "b", "c"}, "b", false, {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tried;
    const bool result = sendToEachDestination(c.destinations, [&](const std::string& destination) {
      tried.push_back(destination);
      if (destination == c.refused) return platform::Result<std::string>(platform::Error::withDescription("t", 1, "no"));
      return platform::Result<std::string>(destination + "-id");
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(tried, c.tried);
  }
}

class QuipsterStepTest : public ::testing::Test {
 protected:
  std::shared_ptr<PRParlindDaemon> daemon(const fs::path& replies, const fs::path& temporary) {
    // The steps tried here fail or finish before anything is sent.
    return PRParlindDaemon::create({replies, temporary, queue_, nullptr, cryptographer_});
  }
  std::optional<std::optional<platform::Error>> run(const std::shared_ptr<PRParlindDaemon>& parlind) {
    std::optional<std::optional<platform::Error>> outcome;
    queue_->sync([&] { parlind->syncQuipsterData([&](const std::optional<platform::Error>& e) { outcome = e; }); });
    return outcome;
  }
  static std::size_t entries(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<PRVeskCryptographer> cryptographer_ =
      std::make_shared<PRVeskCryptographer>([] { return platform::Result<Data>(Data{1}); });
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("quipster-test");
};

TEST_F(QuipsterStepTest, NoRepliesFinishAtOnceWithNothingMade) {
  const fs::path temporary = root_.path() / "tmp";
  auto outcome = run(daemon(root_.path() / "Quipster", temporary));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, std::nullopt);
  EXPECT_EQ(entries(temporary), 0u);
}

TEST_F(QuipsterStepTest, AnArchiveThatCannotBeMadeIsReportedAndLeavesNothingInTheTemporaryFolder) {
  // Replies that are no folder fail the packing after the archive was begun; a file where
  // the temporary folder should be fails it before.
  const fs::path notAFolder = root_.path() / "QuipsterFile";
  std::ofstream(notAFolder) << "On my way";
  const fs::path blocked = root_.path() / "blocked";
  std::ofstream(blocked) << "x";
  const fs::path replies = root_.path() / "Quipster";
  fs::create_directories(replies);
  std::ofstream(replies / "replies.plist") << "Running late";
  struct Case {
    fs::path replies, temporary;
  };
  for (const Case& c : {Case{notAFolder, root_.path() / "tmp"}, Case{replies, blocked / "tmp"}}) {
    auto outcome = run(daemon(c.replies, c.temporary));
    ASSERT_TRUE(outcome) << c.replies;
    ASSERT_TRUE(*outcome) << "a failed archive was reported as success: " << c.replies;
    EXPECT_EQ((*outcome)->domain(), kPRErrorDomain);
    EXPECT_EQ((*outcome)->code(), kPRErrorArchive);
    EXPECT_EQ(entries(c.temporary), 0u) << c.replies;
  }
}

TEST(ParlindActivitiesTest, TheLaunchConfigurationDeclaresBothActivitiesDaily) {
  for (const char* activity : {kPRSaltActivity, kPRQuipsterActivity}) {
    SCOPED_TRACE(activity);
    auto criteria = platform::launch::configuredActivityCriteria(kPRSyncServiceName, activity);
    ASSERT_TRUE(criteria);
    EXPECT_EQ(criteria->delay, 86400);
    EXPECT_EQ(criteria->gracePeriod, 3600);
    EXPECT_TRUE(criteria->repeating);
  }
}

}  // namespace
}  // namespace messagesrelay
