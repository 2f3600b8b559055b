// The agent against the demo player and a recording message center, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "daemons/relays/media-relay/daemon/ZMRLinkAgentServer.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/launch/Transaction.h"
#include "platform/media/Media.h"

namespace mediarelay {
namespace {

namespace media = platform::media;
using platform::Data;
using platform::Value;

// Stands in for the real message center: what the agent sends lands in `sent`, answers and plain
// messages alike, and nothing leaves the process. A message's identifier is its one-based place in
// that list, so a test can work out the identifier to report a delivery for.
class RecordingCenter : public media::MediaMessageCenter {
 public:
  struct Sent {
    std::uint16_t type;
    Data data;
    media::MediaSendOptions options;
    bool reply;
  };
  explicit RecordingCenter(std::shared_ptr<platform::dispatch::Queue> queue) : MediaMessageCenter(std::move(queue), nullptr) {}
  // The agent's start() starts its center; with an empty body here, messages reach the agent only
  // when a test calls deliver().
  void startHandlingMessages() override {}
  std::optional<std::string> sendMessage(const Data& data, std::uint16_t type, const media::MediaSendOptions& options) override {
    sent.push_back({type, data, options, false});
    // The size is taken after the push, so the first message is "message-1". sendReply below
    // counts in the same list.
    return "message-" + std::to_string(sent.size());
  }
  std::optional<std::string> sendReply(const Data& data, std::uint16_t type, const media::MediaIncoming&,
                                       const media::MediaSendOptions& options) override {
    sent.push_back({type, data, options, true});
    return "message-" + std::to_string(sent.size());
  }
  // Returns copies, so a result taken earlier does not grow when the agent sends more; the tests
  // ask again after each step.
  std::vector<Sent> ofType(std::uint16_t type) const {
    std::vector<Sent> out;
    for (const auto& s : sent) {
      if (s.type == type) out.push_back(s);
    }
    return out;
  }
  std::vector<Sent> sent;
};

// Runs a started agent on a manual clock. Posted work runs in clock_.runUntilIdle(), while
// anything on a timer, such as the coalesced state push or the command time-out, needs
// clock_.advance(). Each test begins after the push that follows the start.
class MediaAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = platform::dispatch::Queue::serial(kZMRAgentQueueLabel);
    if (announceSeconds() > 0) setSetting("PositionAnnounceSeconds", Value(announceSeconds()));
    player_ = media::DemoPlayer::withItems(
        queue_, "com.orvek.tunebox", {0, 1, 2, 4, 5},
        {{"item-1", "Lantern Song", "The Marrow Quartet", "Quiet Rooms", 241, {}},
         {"item-2", "Harbour Lights", "The Marrow Quartet", "Quiet Rooms", 198, {}}});
    center_ = std::make_shared<RecordingCenter>(queue_);
    // Aggregate initialization follows the field order of Environment: coalescing 0.1 s, command
    // time-out 10 s, results directory, then three empty members. Two of those are filled in
    // below; the refreshing queue stays empty, so the agent makes its own.
    ZMRLinkAgentServer::Environment config{queue_, player_, center_, 0.1, 10.0, results(), {}, {}, {}};
    // Notes the application asked for and always reports a failure, at once, so a prewarm in these
    // tests takes the failure path.
    config.openSuspended = [this](const std::string& bundleIdentifier,
                                  std::function<void(std::optional<platform::Error>)> result) {
      opened_.push_back(bundleIdentifier);
      result(platform::Error::withDescription("test", 1, "No such application"));
    };
    // Reads the member on each call, so a test can change the device's version after the agent has
    // started.
    config.activeDeviceVersion = [this] { return deviceVersion_; };
    agent_ = ZMRLinkAgentServer::create(std::move(config));
    agent_->start();
    clock_.runUntilIdle();
    // 0.2 s is twice the coalescing time of 0.1 s, so the push is out before the test body counts
    // messages.
    clock_.advance(0.2);  // the start's push
  }
  void TearDown() override {
    // The defaults are shared by the whole process; a setting left on would change how the player
    // behaves in the next test.
    for (const char* key : {"PlayerCommandsSilent", "PlayerCommandsFail"}) {
      (void)platform::UserDefaults::shared().setAppValue(key, Value(false), media::kMediaSettingsDomain);
    }
    for (const char* key : {"PlayerAnswerDelay", "PositionAnnounceSeconds"}) {
      (void)platform::UserDefaults::shared().setAppValue(key, Value(0.0), media::kMediaSettingsDomain);
    }
    (void)platform::UserDefaults::shared().setAppValue("PerformanceTestingEnabled", Value(false), kZMRAgentDomain);
  }
  // Seconds between the player's position announcements; 0: none.
  virtual double announceSeconds() const { return 0; }
  // An ASSERT macro needs a function returning void, and its failure leaves only this helper: the
  // calling test carries on.
  static void setSetting(const char* key, Value value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), media::kMediaSettingsDomain).ok());
    ASSERT_TRUE(platform::UserDefaults::shared().synchronize(media::kMediaSettingsDomain).ok());
  }
  // Decodes the now-playing part of the newest state message. Gives nothing when no state was sent
  // or the part is no dictionary.
  std::optional<platform::Dictionary> lastInfo() const {
    auto states = center_->ofType(kZMRSetState);
    if (states.empty()) return std::nullopt;
    auto info = ZMRDecodePart(ZMRDecodeSetState(states.back().data)->nowPlayingInfo);
    if (!info || !info->asDictionary()) return std::nullopt;
    return *info->asDictionary();
  }
  std::filesystem::path results() const { return root_.path() / "results"; }
  // Hands the message over on the agent queue, where the agent does its work, and runs what
  // follows from it without moving the time on. A state push caused by the message still waits for
  // clock_.advance().
  void deliver(std::uint16_t type, Data data) {
    queue_->async([this, type, data] { center_->deliver(media::MediaIncoming{data, type, "request", "wrist"}); });
    clock_.runUntilIdle();
  }
  void command(std::int64_t code, platform::Dictionary options = {}) {
    deliver(kZMRSendCommand, ZMREncode(ZMRSendCommandMessage{code, std::move(options)}));
  }
  // 9999 marks that no command was answered, so a comparison with 0, the success code, fails
  // instead of passing by default.
  std::uint32_t lastReply() const {
    auto replies = center_->ofType(kZMRSendCommandResult);
    return replies.empty() ? 9999 : ZMRDecodeSendCommandResult(replies.back().data)->errorCode;
  }
  std::string lastTitle() const {
    auto states = center_->ofType(kZMRSetState);
    if (states.empty()) return {};
    auto info = ZMRDecodePart(ZMRDecodeSetState(states.back().data)->nowPlayingInfo);
    return info ? *info->asDictionary()->get(kZMRInfoTitle).asString() : std::string();
  }

  // Members are destroyed in reverse order, so the agent, center, player and queue go before the
  // clock and the device root they were set up under.
  platform::testing::TemporaryDeviceRoot root_;
  platform::dispatch::testing::ManualClock clock_{1'800'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<media::DemoPlayer> player_;
  std::shared_ptr<RecordingCenter> center_;
  std::shared_ptr<ZMRLinkAgentServer> agent_;
  std::vector<std::string> opened_;
  // The major version sits in bits 16 and up: 0x30200 >> 16 is 3, below 4, so this device is sent
  // the cloud availability.
  std::uint32_t deviceVersion_ = 0x30200;  // 3.2
};

// Searches from the newest message back. `i` is one-based to match RecordingCenter's identifiers:
// a match at index 3 gives "message-4". Empty when no message has that type.
std::string idOfLast(const RecordingCenter& center, std::uint16_t type) {
  for (std::size_t i = center.sent.size(); i > 0; --i) {
    if (center.sent[i - 1].type == type) return "message-" + std::to_string(i);
  }
  return {};
}

// Counts the cloud availability messages through each rule: one from the start, one for a change,
// none for a repeat, one for each undelivered latest message, and none for an older identifier,
// another error or a newer device.
TEST_F(MediaAgentTest, CloudAvailabilityGoesToOlderDevicesOnChangeAndIsSentAgainWhenNotDelivered) {
  auto cloud = [&] { return center_->ofType(kZMRCloudAvailability); };
  ASSERT_EQ(cloud().size(), 1u);
  EXPECT_TRUE(ZMRDecodeCloudAvailability(cloud()[0].data)->hasProperNetworkConditionsToPlayMedia);

  player_->setNetwork(2, false, true);  // cellular without streaming over it
  clock_.runUntilIdle();
  ASSERT_EQ(cloud().size(), 2u);
  EXPECT_FALSE(ZMRDecodeCloudAvailability(cloud().back().data)->hasProperNetworkConditionsToPlayMedia);
  EXPECT_EQ(cloud().back().options.queueOneIdentifier, "SetCloudAvailability");
  player_->setNetwork(2, false, true);
  clock_.runUntilIdle();
  EXPECT_EQ(cloud().size(), 2u) << "an unchanged state was sent";

  auto report = [&](const std::string& identifier, std::int64_t code) {
    // The report is posted to the agent queue because the agent's record of its latest messages is
    // kept there.
    queue_->async([&, identifier, code] {
      center_->reportDelivery(identifier, false, platform::Error::withDescription(media::kMediaRemoteErrorDomain, code, "x"));
    });
    clock_.runUntilIdle();
  };
  const std::string older = "message-1";
  report(idOfLast(*center_, kZMRCloudAvailability), media::kMediaErrorNotDelivered);
  // idOfLast is worked out afresh, so this names the message sent again by the report before it.
  // Two resends take the count from 2 to 4.
  report(idOfLast(*center_, kZMRCloudAvailability), media::kMediaErrorNotDelivered);
  EXPECT_EQ(cloud().size(), 4u);
  // By now four availability messages have gone out, so "message-1" cannot be the latest one and
  // its report resends nothing.
  report(older, media::kMediaErrorNotDelivered);
  // Here the identifier is the latest but the code is not kMediaErrorNotDelivered, which shows
  // that both conditions are needed.
  report(idOfLast(*center_, kZMRCloudAvailability), 7);
  EXPECT_EQ(cloud().size(), 4u);

  // A device of 4.0 or later is never told.
  deviceVersion_ = 0x40000;
  // This differs from the last known network, so an older device would be told; the unchanged
  // count comes from the version 0x40000 alone.
  player_->setNetwork(0, false, true);
  clock_.runUntilIdle();
  EXPECT_EQ(cloud().size(), 4u);
}

// Builds its own agent because the fixture's player is another application, and these queues come
// from the system media application's commands.
TEST(MediaAgentSpecializedQueueTest, TheSystemMediaApplicationsQueuesAreSentOnChangeAndOnRequest) {
  platform::testing::TemporaryDeviceRoot root;
  platform::dispatch::testing::ManualClock clock(1'800'000'000.0);
  auto queue = platform::dispatch::Queue::serial(kZMRAgentQueueLabel);
  auto player = media::DemoPlayer::withItems(queue, media::kSystemMediaApplication, {0, 4, 130, 122}, {});
  auto center = std::make_shared<RecordingCenter>(queue);
  auto agent = ZMRLinkAgentServer::create({queue, player, center, 0.1, 10.0, root.path() / "results", {}, {}, {}});
  agent->start();
  clock.runUntilIdle();
  ASSERT_EQ(center->ofType(kZMRSpecializedQueueInfo).size(), 1u);
  // The player supports {0, 4, 130, 122}, yet the expected data is built from {122, 130}: neither
  // the other two commands nor the order may affect the result.
  EXPECT_EQ(center->ofType(kZMRSpecializedQueueInfo)[0].data, *ZMRSpecializedQueueInfoFromSupportedCommands({122, 130}));
  queue->async([&] { center->deliver(media::MediaIncoming{{}, kZMRGetSpecializedQueueInfo, "r", "w"}); });
  // The clock is never advanced in this test, so the message leaves directly and not through the
  // coalescing timer used for states.
  clock.runUntilIdle();
  EXPECT_EQ(center->ofType(kZMRSpecializedQueueInfo).size(), 2u);
  // The third message: the first came from the start, the second from the request, and this one
  // replaces the second, reported as not delivered.
  queue->async([&] {
    center->reportDelivery(idOfLast(*center, kZMRSpecializedQueueInfo), false,
                           platform::Error::withDescription(media::kMediaRemoteErrorDomain, media::kMediaErrorNotDelivered, "x"));
  });
  clock.runUntilIdle();
  EXPECT_EQ(center->ofType(kZMRSpecializedQueueInfo).size(), 3u);
}

TEST_F(MediaAgentTest, APrewarmOpensTheSystemMediaApplicationAndSendsNothing) {
  const auto before = center_->sent.size();
  // Empty bytes are a readable request without content, unlike the garbage in the decoding test
  // below.
  deliver(kZMRPrewarm, {});
  EXPECT_EQ(opened_, std::vector<std::string>{media::kSystemMediaApplication});
  // The fixture's openSuspended fails, so this also shows that a failed opening sends the device
  // nothing.
  EXPECT_EQ(center_->sent.size(), before);
}

TEST_F(MediaAgentTest, TheStartSendsOneStateWithAllFourParts) {
  auto states = center_->ofType(kZMRSetState);
  ASSERT_EQ(states.size(), 1u);
  auto parts = ZMRDecodeSetState(states[0].data);
  EXPECT_FALSE(parts->nowPlayingInfo.empty());
  EXPECT_FALSE(parts->applicationInfo.empty());
  EXPECT_FALSE(parts->supportedCommands.empty());
  EXPECT_FALSE(parts->playbackQueue.empty());
  EXPECT_EQ(states[0].options.queueOneIdentifier, "PlivoraSetState");
  EXPECT_EQ(lastTitle(), "Lantern Song");
}

// The second kind of change moves the push back. With the artwork at 0 and the command at 60 ms,
// the push is due at 160 ms: the first check is at 155 ms, the second at 175 ms. A timer left at
// the first change would have fired at 100 ms and failed the first check.
TEST_F(MediaAgentTest, ChangesOfTwoKinds60msApartGiveOneStateAHundredMsAfterTheSecond) {
  const auto before = center_->ofType(kZMRSetState).size();
  player_->setArtwork(Data{1, 2, 3});  // the now-playing info
  clock_.runUntilIdle();
  clock_.advance(0.06);
  command(0);  // playing: the application's state (and the info's rate)
  clock_.advance(0.095);
  EXPECT_EQ(center_->ofType(kZMRSetState).size(), before) << "sent before the second kind's 100 ms";
  clock_.advance(0.02);
  EXPECT_EQ(center_->ofType(kZMRSetState).size(), before + 1);
  // A further second shows that the two kinds shared one push and that no second timer was left
  // running.
  clock_.advance(1.0);
  EXPECT_EQ(center_->ofType(kZMRSetState).size(), before + 1);
}

TEST_F(MediaAgentTest, GetStateIsAnsweredOnlyWhenADigestDiffers) {
  auto parts = *ZMRDecodeSetState(center_->ofType(kZMRSetState).back().data);
  parts.playbackQueue = ZMRFullPlaybackQueueFromPart(parts.playbackQueue);  // the device keeps the full queue
  // The digests are what a device holding exactly these parts would send. The queue's digest is
  // taken of the full queue, not of the change that the state message carried.
  ZMRPlivoraGetStateMessage held{ZMRCreateDigestForData(parts.nowPlayingInfo), ZMRCreateDigestForData(parts.applicationInfo),
                                 ZMRCreateDigestForData(parts.supportedCommands),
                                 ZMRCreateDigestForData(parts.playbackQueue)};
  const auto before = center_->ofType(kZMRSetState).size();
  deliver(kZMRGetState, ZMREncode(held));
  EXPECT_EQ(center_->ofType(kZMRSetState).size(), before);
  // One wrong digest out of four is enough to bring an answer, and that answer holds all four
  // parts.
  held.playbackQueueDigest = Data{9};
  deliver(kZMRGetState, ZMREncode(held));
  ASSERT_EQ(center_->ofType(kZMRSetState).size(), before + 1);
  // `parts` had its queue replaced by the full one above, so equality also proves that the answer
  // carries the full queue and not a change.
  EXPECT_EQ(ZMREncode(*ZMRDecodeSetState(center_->ofType(kZMRSetState).back().data)), ZMREncode(parts));
}

TEST_F(MediaAgentTest, CommandsGoOnlyToTheNowPlayingApplicationAndEveryOneIsAnsweredOnce) {
  // A null destination leaves the option out and a null setting leaves the player as it is. `wait`
  // is how far the clock must move before the answer is due, and `reply` is the expected error
  // code.
  struct Case {
    const char* name;
    std::int64_t code;
    const char* destination;
    const char* setting;
    double wait;
    std::uint32_t reply;
  } cases[] = {
      {"next", 4, nullptr, nullptr, 0, 0},
      {"naming the now-playing app", 5, "com.orvek.tunebox", nullptr, 0, 0},
      {"naming another app", 4, "com.orvek.elsewhere", nullptr, 0, kZMRCommandErrorNotNowPlayingApplication},
      {"unsupported", 77, nullptr, nullptr, 0, media::kCommandErrorUnsupported},
      {"failing player", 4, nullptr, "PlayerCommandsFail", 0, media::kCommandErrorFailed},
      {"silent player", 4, nullptr, "PlayerCommandsSilent", 10.5, kZMRCommandErrorTimedOut},
  };
  for (const auto& c : cases) {
    // Switched on for this case and off again at the end of the pass, since all cases share one
    // player.
    if (c.setting) (void)platform::UserDefaults::shared().setAppValue(c.setting, Value(true), media::kMediaSettingsDomain);
    const auto replies = center_->ofType(kZMRSendCommandResult).size();
    platform::Dictionary options;
    if (c.destination) options.set(kZMRCommandOptionDestination, Value(c.destination));
    command(c.code, options);
    // For the silent player this moves 10.51 s, just past the 10 s time-out; for the others 0.01
    // s, so their answer cannot have come from the time-out.
    clock_.advance(c.wait + 0.01);
    ASSERT_EQ(center_->ofType(kZMRSendCommandResult).size(), replies + 1) << c.name;
    EXPECT_EQ(lastReply(), c.reply) << c.name;
    EXPECT_TRUE(center_->ofType(kZMRSendCommandResult).back().reply) << c.name;
    if (c.setting) (void)platform::UserDefaults::shared().setAppValue(c.setting, Value(false), media::kMediaSettingsDomain);
    // 20 s is twice the time-out, so a timer still running after the player's answer would show up
    // here as a second reply.
    clock_.advance(20);
    EXPECT_EQ(center_->ofType(kZMRSendCommandResult).size(), replies + 1) << c.name << ": answered twice";
  }
  // Bytes that cannot be read as a command still get an answer, so the device is not left waiting.
  deliver(kZMRSendCommand, Data{0xba, 0xad});
  EXPECT_EQ(lastReply(), kZMRCommandErrorInvalidRequest);
}

TEST_F(MediaAgentTest, NextTrackMovesThePlayerAndTheNewTrackIsPushed) {
  command(4);
  // Covers the 100 ms of coalescing; the command's own reply does not wait for it, but the new
  // title does.
  clock_.advance(0.2);
  EXPECT_EQ(lastReply(), 0u);
  EXPECT_EQ(lastTitle(), "Harbour Lights");
}

// A result needs both a stamp from a next-track command and a change of track after it, with the
// switch on. The first skip has the switch off, commands 1 and 5 leave no stamp, and the last skip
// meets all conditions and writes one file.
TEST_F(MediaAgentTest, SkipTimingIsWrittenOnlyWhenSwitchedOnAndIntoTheAgentsOwnDirectory) {
  command(4);
  clock_.advance(0.2);
  EXPECT_FALSE(std::filesystem::exists(results())) << "written with the switch off";

  (void)platform::UserDefaults::shared().setAppValue("PerformanceTestingEnabled", Value(true), kZMRAgentDomain);
  command(1);  // another command stamps nothing: the pause changes no track
  command(5);
  clock_.advance(0.2);
  EXPECT_FALSE(std::filesystem::exists(results())) << "a command other than next stamped";
  command(4);
  clock_.advance(0.2);
  ASSERT_TRUE(std::filesystem::exists(results()));
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(results())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  // rfind with position 0 tests for a prefix: it yields 0 when the name starts with the text and
  // npos otherwise.
  EXPECT_EQ(files[0].filename().string().rfind("VeskMusic-SkipToNextTrack-PPT-Results_", 0), 0u);
  // The mask keeps the nine access bits, and these must equal owner_all: the owner may do
  // everything, group and others nothing.
  EXPECT_EQ(std::filesystem::status(results()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  auto bytes = platform::files::readFile(files[0]);
  ASSERT_TRUE(bytes.ok());
  auto plist = platform::plist::decode(*bytes);
  ASSERT_TRUE(plist.ok());
  const auto& test = *plist->asDictionary()->get("SkipToNextTrack").asDictionary();
  EXPECT_TRUE(test.get("SkipCommandReceived").asDictionary()->get("timestamp").isNumber());
  // The track change names the event it is measured from, so the two entries can be paired when
  // the result is read.
  EXPECT_EQ(*test.get("TrackChanged").asDictionary()->get("deltaKey").asString(), "SkipCommandReceived");
}

// The playback-queue part of the last set-state message and its identifier.
struct QueuePart {
  // The identifier under which a test reports this message's delivery.
  std::string identifier;
  // The digest of the queue that the change starts from; empty when it starts from nothing.
  Data base;
  std::vector<std::string> invalidated;
  Data full;
};

// Walks through all messages and keeps the last state's values, reading the queue part both as the
// change it carries and as the full queue it amounts to.
QueuePart lastQueuePart(const RecordingCenter& center) {
  QueuePart out;
  for (std::size_t i = 0; i < center.sent.size(); ++i) {
    if (center.sent[i].type != kZMRSetState) continue;
    // Cleared for each state message, so the base and items of an earlier one cannot linger when a
    // later part is no dictionary.
    out = {};
    out.identifier = "message-" + std::to_string(i + 1);
    const Data part = ZMRDecodeSetState(center.sent[i].data)->playbackQueue;
    out.full = ZMRFullPlaybackQueueFromPart(part);
    if (auto value = ZMRDecodePart(part); value && value->asDictionary()) {
      out.base = *value->asDictionary()->get(kZMRQueueBaseDigest).asData();
      for (const auto& id : *value->asDictionary()->get(kZMRQueueInvalidatedMetadata).asArray()) {
        out.invalidated.push_back(*id.asString());
      }
    }
  }
  return out;
}

// Follows the agent's baseline through a first send, a failed delivery, a successful one and a
// report for an unknown message. The queue itself stays the same throughout; only the metadata of
// item-1 changes.
TEST_F(MediaAgentTest, TheQueueTravelsAsAChangeAgainstWhatWasDeliveredWithTheItemsChangedSince) {
  auto report = [&](const std::string& identifier, bool success) {
    queue_->async([&, identifier, success] { center_->reportDelivery(identifier, success, std::nullopt); });
    clock_.runUntilIdle();
  };
  auto push = [&] {
    // The number of messages sent so far serves as the artwork byte. Every push adds a message, so
    // the bytes differ each time and the player has a real change to report.
    player_->setArtwork(Data{static_cast<std::uint8_t>(center_->sent.size())});
    clock_.runUntilIdle();
    clock_.advance(0.2);
    return lastQueuePart(*center_);
  };
  // Before any delivery the change is against nothing.
  const QueuePart first = lastQueuePart(*center_);
  EXPECT_TRUE(first.base.empty());
  EXPECT_TRUE(first.invalidated.empty());

  // Two metadata changes of one item; the first push carries it.
  player_->setArtwork(Data{1});
  clock_.runUntilIdle();
  // The artwork set just before and the one set inside push() fall into the same coalescing
  // window: two changes, one message, and the item is listed once.
  const QueuePart carried = push();
  EXPECT_EQ(carried.invalidated, std::vector<std::string>{"item-1"});

  // A failed delivery changes nothing: the next change still starts from nothing.
  report(carried.identifier, false);
  QueuePart next = push();
  EXPECT_TRUE(next.base.empty());
  EXPECT_EQ(next.invalidated, std::vector<std::string>{"item-1"});

  // Delivered: the baseline is what that message carried; the item changed three times
  // and one delivery covered it, so it is still among the changed ones.
  report(next.identifier, true);
  next = push();
  // `carried` was never delivered, but its full queue equals that of the message that was, so its
  // digest serves as the expected base.
  EXPECT_EQ(next.base, ZMRCreateDigestForData(carried.full));
  EXPECT_EQ(next.invalidated, std::vector<std::string>{"item-1"});
  // A report for a message that carried no record changes nothing.
  report("message-unknown", true);
  EXPECT_EQ(push().invalidated, std::vector<std::string>{"item-1"});
}

// The live transactions of that name.
long live(const std::string& name) {
  // Counts the entries instead of testing for one, so two refreshes of the same kind running at
  // once would give 2 and fail the checks for 1.
  const auto names = platform::launch::liveTransactionNames();
  return static_cast<long>(std::count(names.begin(), names.end(), name));
}

TEST_F(MediaAgentTest, ALateArtworkAnswerForAnItemNoLongerCurrentChangesNothingAndRefreshesHoldTransactions) {
  // Makes the player answer after 1 s, which leaves time to act while a refresh is in flight.
  setSetting("PlayerAnswerDelay", Value(1.0));
  // The first item's artwork changes: its now-playing refresh and its artwork refresh both
  // wait for the player's answer, each under a transaction.
  const Data cover{0xff, 0xd8, 0xff, 0xe0, 0x01};
  player_->setArtwork(cover);
  clock_.runUntilIdle();
  EXPECT_EQ(live("NowPlayingRefresh"), 1);
  EXPECT_EQ(live("ArtworkRefresh"), 1);

  // Before the answers come the user skips to the next item: the now-playing answer
  // carries it, so the first item's artwork that answers after it is dropped.
  clock_.advance(0.5);
  command(4);
  // The clock now stands at 1.15 s after the artwork change. The answers were due at 1.0 s and the
  // coalesced push at 1.1 s, so the state read below is the one that follows them.
  clock_.advance(0.65);  // both answers and the push after them
  EXPECT_EQ(lastTitle(), "Harbour Lights");
  auto info = lastInfo();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->contains(kZMRInfoArtworkDigest)) << "the earlier item's artwork reached the new one";
  EXPECT_EQ(live("ArtworkRefresh"), 0);
  // The further run starts when the first ends at 1.0 s and is answered at 2.0 s; the clock
  // reaches 2.35 s, past its push as well.
  clock_.advance(1.2);  // the refresh the skip asked for while the first ran
  EXPECT_EQ(live("NowPlayingRefresh"), 0);
  EXPECT_EQ(live("ArtworkRefresh"), 0);

  // Without a skip the late artwork answer is applied: the digest follows the new bytes.
  const Data other{0xff, 0xd8, 0xff, 0xe0, 0x02};
  player_->setArtwork(other);
  clock_.runUntilIdle();
  clock_.advance(1.1);
  clock_.advance(0.2);
  info = lastInfo();
  ASSERT_TRUE(info);
  // An absent digest becomes empty data, so the check fails with a comparison instead of reading
  // through nothing.
  EXPECT_EQ(info->get(kZMRInfoArtworkDigest).asData() ? *info->get(kZMRInfoArtworkDigest).asData() : Data{},
            ZMRCreateDigestForData(other));
  EXPECT_EQ(live("ArtworkRefresh"), 0);
}

TEST_F(MediaAgentTest, RefreshesAskedForWhileOneRunsMakeOneMoreRun) {
  setSetting("PlayerAnswerDelay", Value(1.0));
  // Three skips while the first refresh waits: it and exactly one more run, and the
  // first answer already carries the player's state at its making.
  command(4);
  // The three commands come without the clock moving, so all of them fall into the first refresh's
  // 1 s wait.
  command(5);
  command(4);
  EXPECT_EQ(live("NowPlayingRefresh"), 1);
  clock_.advance(1.05);
  // At 1.05 s the first run has been answered at 1.0 s, so the transaction seen here belongs to
  // the second.
  EXPECT_EQ(live("NowPlayingRefresh"), 1) << "no second run";
  clock_.advance(1.05);
  // At 2.1 s the second run is over, answered at 2.0 s. One run per skip would still hold a
  // transaction here, until 3.0 s.
  EXPECT_EQ(live("NowPlayingRefresh"), 0) << "a third run";
  clock_.advance(0.2);
  EXPECT_EQ(lastTitle(), "Harbour Lights");
}

// Sends the same unreadable bytes as each kind of request and counts everything the agent sends,
// of whatever type. Only the command is answered; the readable requests at the end show that the
// handlers still work.
TEST_F(MediaAgentTest, ARequestThatDoesNotDecodeIsAnsweredOnlyWhenACommandAndServesNothing) {
  const Data garbage{0xba, 0xad, 0xf0, 0x0d};
  struct Case {
    const char* name;
    std::uint16_t type;
    std::size_t sent;  // messages the agent sends for it
  } cases[] = {
      {"command", kZMRSendCommand, 1},       {"get state", kZMRGetState, 0},
      {"get artwork", kZMRGetArtwork, 0},    {"prewarm", kZMRPrewarm, 0},
      {"get cloud availability", kZMRGetCloudAvailability, 0},
      {"get specialized queues", kZMRGetSpecializedQueueInfo, 0},
      {"get icon", kZMRGetIcon, 0},
  };
  for (const auto& c : cases) {
    const auto before = center_->sent.size();
    deliver(c.type, garbage);
    // Long enough for a coalesced push, so a state update set off by the garbage would be counted
    // too.
    clock_.advance(0.2);
    EXPECT_EQ(center_->sent.size(), before + c.sent) << c.name;
  }
  EXPECT_EQ(lastReply(), kZMRCommandErrorInvalidRequest);
  EXPECT_TRUE(center_->sent.back().reply);
  EXPECT_EQ(opened_, std::vector<std::string>{}) << "a prewarm that does not decode was carried out";

  // Still serving: the same requests, readable, are met.
  deliver(kZMRGetArtwork, ZMRRequestWithoutContent{}.encode());
  // Exactly one artwork message in the whole test, so the unreadable get-artwork request above
  // cannot have produced one late.
  EXPECT_EQ(center_->ofType(kZMRSetArtwork).size(), 1u);
  deliver(kZMRPrewarm, {});
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(MediaAgentTest, EachMessageLeavesWithItsOwnPriorityTimeOutAndQueueName) {
  // These three requests bring out the artwork, the icon and the command result; the state and the
  // cloud availability have been sent since the start.
  deliver(kZMRGetArtwork, {});
  deliver(kZMRGetIcon, ZMREncode(ZMRPlivoraGetIconMessage{40, 40}));
  command(4);
  clock_.advance(0.2);
  // One row for each message type. skipStorage has no column because it must equal `reply`, as
  // checked last in the loop.
  struct Case {
    std::uint16_t type;
    int priority;
    double timeout;
    const char* queueOne;
    bool bypassPrognel;
    bool reply;
  } cases[] = {
      {kZMRSetState, 1, 60, "PlivoraSetState", false, false},
      {kZMRSetArtwork, 2, 60, "PlivoraSetArtwork", false, false},
      {kZMRSetIcon, 2, 60, "PlivoraSetIcon", false, false},
      {kZMRCloudAvailability, 3, platform::messaging::RVXMaxMessageTimeout, "SetCloudAvailability", false, false},
      {kZMRSendCommandResult, 1, 30, "", true, true},
  };
  for (const auto& c : cases) {
    // Adds the message type to a failure's output, since the checks below are the same lines for
    // all rows.
    SCOPED_TRACE(c.type);
    auto sent = center_->ofType(c.type);
    ASSERT_FALSE(sent.empty());
    const auto& options = sent.back().options;
    EXPECT_EQ(options.priority, c.priority);
    EXPECT_EQ(options.timeout, c.timeout);
    EXPECT_EQ(options.queueOneIdentifier, c.queueOne);
    EXPECT_EQ(options.bypassPrognel, c.bypassPrognel);
    EXPECT_EQ(sent.back().reply, c.reply);
    EXPECT_EQ(options.skipStorage, c.reply) << "only an answer is never stored for later";
  }
}

class MediaAgentNewerDeviceTest : public MediaAgentTest {
 protected:
  // The constructor runs before SetUp(), so the agent already sees 4.0 when it starts. Set in a
  // test body, the version would come too late: the start would have sent the availability to a
  // 3.2 device.
  MediaAgentNewerDeviceTest() { deviceVersion_ = 0x40000; }
};

TEST_F(MediaAgentNewerDeviceTest, CloudAvailabilityAskedForBeforeAnyIsKnownSendsNothing) {
  // The precondition of the test: the start told this device nothing, so the request below finds
  // no availability to answer with.
  ASSERT_EQ(center_->ofType(kZMRCloudAvailability).size(), 0u);
  deliver(kZMRGetCloudAvailability, {});
  EXPECT_EQ(center_->ofType(kZMRCloudAvailability).size(), 0u) << "sent bytes no reader decodes";
}

class MediaAgentPositionTest : public MediaAgentTest {
 protected:
  // SetUp() makes the virtual call, not the base constructor, so this override takes effect: the
  // setting is written before the player is built.
  double announceSeconds() const override { return 1.0; }
};

// Checks the position-only rule over time with one announcement a second: held back at first,
// pushed once thirty seconds have passed since the first one held back, and silent when paused.
TEST_F(MediaAgentPositionTest, APlayingPlayersPositionAnnouncementsArePushedOnlyAfterThirtySeconds) {
  command(0);  // play
  clock_.advance(0.2);
  // Counted after the push for the change to playing, so what follows is due to the announcements
  // alone.
  const std::size_t playing = center_->ofType(kZMRSetState).size();
  ASSERT_GT(playing, 0u);
  // Each announcement moves the position on as expected: suppressed, yet held as current.
  clock_.advance(10);
  EXPECT_EQ(center_->ofType(kZMRSetState).size(), playing);
  // Thirty seconds after the first suppressed one, the next is pushed, with its position.
  clock_.advance(22);
  ASSERT_GT(center_->ofType(kZMRSetState).size(), playing);
  auto info = lastInfo();
  ASSERT_TRUE(info);
  // The message carries the position at the time of the push, not that of the first announcement
  // held back.
  EXPECT_GE(info->get(kZMRInfoElapsedTime).asDouble().value_or(0), 30.0);
  EXPECT_EQ(lastTitle(), "Lantern Song");

  // Paused, the player announces nothing more.
  command(1);
  clock_.advance(0.2);
  const std::size_t paused = center_->ofType(kZMRSetState).size();
  // 40 s is longer than the thirty-second limit, so announcements that went on while paused would
  // have led to a push by now.
  clock_.advance(40);
  EXPECT_EQ(center_->ofType(kZMRSetState).size(), paused);
}

}  // namespace
}  // namespace mediarelay
