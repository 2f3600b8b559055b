// The device's side of a migration without a radio: what its read characteristic gives
// and how it takes the phone's challenge answer, sealed and opened as the phone does.
#include "tools/wrist-sim/migration/MigrationSide.h"

#include <gtest/gtest.h>

#include "daemons/registry/migration/cipher/KXMigrationCipher.h"
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "daemons/registry/protocol/ZRPBWatchMigrationCompletionRequest.h"
#include "daemons/registry/protocol/ZRPropertyPacking.h"
#include "platform/bluetooth/Types.h"
#include "platform/crypto/Digest.h"
#include "tools/wrist-sim/control/ControlCommand.h"
#include "tools/wrist-sim/registry/RegistryHandler.h"

namespace wristsim {
namespace {

using platform::Data;
using quellind::migration::KXMigrationCipher;
using quellind::migration::kKXPhoneRole;
using ::registry::protocol::ZRPBBTMigrationChallengeWrite;
using ::registry::protocol::ZRPBBTMigrationOOBRead;

const Data kKey(32, 0x42);

class MigrationSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "42";
    ASSERT_EQ(run("migration key " + hex), "ok migration key " + platform::hexString(platform::crypto::sha256(kKey)).substr(0, 6));
  }

  std::string run(const std::string& line) {
    if (!side) side = std::make_shared<MigrationSide>();
    auto command = parseControlCommand(line);
    if (!command.ok()) return "error " + command.error().localizedDescription();
    return side->control(*command, nullptr).value_or("none");
  }

  std::optional<ZRPBBTMigrationOOBRead> phoneReads(double phoneClockOffset = 0) {
    auto sealed = side->readOOB();
    if (!sealed) return std::nullopt;
    auto plain = KXMigrationCipher::openPayload(kKey, *sealed, kKXPhoneRole,
                                                platform::Date::now().addingSeconds(phoneClockOffset));
    if (!plain) return std::nullopt;
    ZRPBBTMigrationOOBRead record;
    if (!record.readFromData(*plain)) return std::nullopt;
    return record;
  }

  std::optional<std::int64_t> phoneAnswers(const Data& challenge, const std::string& name = "Test Phone") {
    ZRPBBTMigrationChallengeWrite record;
    record.setChallenge(challenge);
    record.setEncryptedPhoneName(
        KXMigrationCipher::sealPayload(kKey, Data(name.begin(), name.end()), kKXPhoneRole, platform::Date::now()));
    auto bytes = record.data();
    auto sealed = KXMigrationCipher::sealPayload(kKey, Data(bytes.begin(), bytes.end()), kKXPhoneRole,
                                                 platform::Date::now());
    return side->writeChallenge(*sealed);
  }

  std::shared_ptr<MigrationSide> side;
};

TEST_F(MigrationSideTest, ChallengeEchoedFromTheLastReadIsVerifiedAndThePairingMigrates) {
  auto first = phoneReads();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->oobKey());
  EXPECT_EQ(first->oobKey()->size(), kMigrationOOBKeyLength);
  ASSERT_TRUE(first->challenge());
  EXPECT_FALSE(first->hasErrorCode());

  // A second read starts over: the first read's challenge no longer passes.
  auto second = phoneReads();
  ASSERT_TRUE(second);
  EXPECT_NE(second->challenge(), first->challenge());
  EXPECT_EQ(phoneAnswers(*first->challenge()), platform::bluetooth::kSJATTUnlikelyError);
  EXPECT_NE(side->status().find("challenge=wrong"), std::string::npos);

  EXPECT_EQ(phoneAnswers(*second->challenge()), platform::bluetooth::kSJATTSuccess);
  const auto phone = platform::Uuid::random();
  side->pairingEnded(phone, true);
  const auto status = side->status();
  EXPECT_NE(status.find("challenge=verified phone-name=Test Phone former-phone=forgotten new-phone=" + phone.string()),
            std::string::npos)
      << status;
}

TEST_F(MigrationSideTest, APairingWithoutAVerifiedChallengeIsNoMigration) {
  ASSERT_TRUE(phoneReads());
  side->pairingEnded(platform::Uuid::random(), true);
  EXPECT_NE(side->status().find("former-phone=paired new-phone=none"), std::string::npos);
}

TEST_F(MigrationSideTest, PayloadsOpenWithinOneWindowEitherSideAndNotTwoAway) {
  struct Case {
    double offset;
    bool opens;
  };
  for (const Case& c : {Case{0, true}, Case{300, true}, Case{-300, true}, Case{900, false}, Case{-900, false}}) {
    EXPECT_EQ(run("migration clock-offset " + std::to_string(static_cast<int>(c.offset))).rfind("ok", 0), 0u);
    EXPECT_EQ(phoneReads().has_value(), c.opens) << "device clock off by " << c.offset;
    // And the other way: what the phone seals now, the device opens only within the windows.
    auto read = phoneReads(c.offset);
    ASSERT_TRUE(read) << c.offset;
    EXPECT_EQ(phoneAnswers(*read->challenge()) == platform::bluetooth::kSJATTSuccess, c.opens) << c.offset;
  }
}

TEST_F(MigrationSideTest, MisbehavioursOnCommand) {
  EXPECT_EQ(run("migration refuse 3 fatal"), "ok migration refuse");
  auto refused = phoneReads();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->errorCode(), 3);
  EXPECT_TRUE(refused->errorIsFatal());
  EXPECT_FALSE(refused->oobKey());

  EXPECT_EQ(run("migration fail read"), "ok migration fail-read");
  EXPECT_TRUE(side->readOOB());
  EXPECT_FALSE(phoneReads());

  EXPECT_EQ(run("migration consent"), "ok migration consent");
  auto read = phoneReads();
  ASSERT_TRUE(read);
  EXPECT_EQ(run("migration fail challenge"), "ok migration fail-challenge");
  EXPECT_EQ(phoneAnswers(*read->challenge()), platform::bluetooth::kSJATTUnlikelyError);

  EXPECT_EQ(run("migration vanish"), "ok migration vanish");
  EXPECT_FALSE(side->readOOB());
  EXPECT_FALSE(side->writeChallenge(Data(10, 1)));

  EXPECT_EQ(run("migration key none"), "ok migration key none");
  EXPECT_EQ(run("migration consent"), "ok migration consent");
  EXPECT_FALSE(phoneReads()) << "without a key nothing the phone can open";

  for (const char* bad : {"migration key 12", "migration fail nothing", "migration refuse 0", "migration dance",
                          "migration clock-offset soon"}) {
    EXPECT_EQ(run(bad).rfind("error", 0), 0u) << bad;
  }
}

// What the device sent of its own.
class RecordingOutbox final : public Outbox {
 public:
  struct Sent {
    std::string service;
    std::uint16_t type;
    Data payload;
  };
  std::string respond(const Message&, Data, SendParameters) override { return "response"; }
  std::string send(const std::string& service, std::uint16_t type, Data payload, SendParameters) override {
    sent.push_back({service, type, std::move(payload)});
    return "sent-" + std::to_string(sent.size());
  }
  // The statuses of the migration completions sent, in order.
  std::vector<std::int32_t> completions() const {
    std::vector<std::int32_t> statuses;
    for (const auto& message : sent) {
      if (message.service != kRegistryClassDService || message.type != kClassDWatchMigrationCompletion) continue;
      ::registry::protocol::ZRPBWatchMigrationCompletionRequest request;
      EXPECT_TRUE(request.readFromData(message.payload));
      statuses.push_back(request.status());
    }
    return statuses;
  }
  std::vector<Sent> sent;
};

// The new phone's messaging pairing ends with its full property set, which the device
// answers with its own; only then does it report the migration's end, and only once.
TEST_F(MigrationSideTest, TheEndOfAMigrationIsReportedOnceTheNewPhoneHasTheDevicesProperties) {
  struct Case {
    const char* name;
    const char* conduct;  // a migration command before the exchange, or none
    bool migrated;
    std::vector<std::int32_t> completions;
  };
  const Case cases[] = {
      {"migrated", nullptr, true, {0}},
      {"told to fail its side", "migration fail completion", true, {1}},
      {"no migration: an ordinary pairing", nullptr, false, {}},
      {"gone off the air", "migration vanish", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    side.reset();
    SetUp();
    auto registry = std::make_shared<RegistryHandler>();
    side->attachRegistry(registry);
    if (c.migrated) {
      auto read = phoneReads();
      ASSERT_TRUE(read && read->challenge());
      ASSERT_EQ(phoneAnswers(*read->challenge()), platform::bluetooth::kSJATTSuccess);
      side->pairingEnded(platform::Uuid::random(), true);
    }
    if (c.conduct) {
      ASSERT_EQ(run(c.conduct).rfind("ok", 0), 0u);
    }
    auto outbox = std::make_shared<RecordingOutbox>();
    Message fullSet;
    fullSet.service = kRegistryClassCService;
    fullSet.type = kClassCPropertiesChanged;
    auto update = ::registry::protocol::ZRPropertyPacking::packProperties({}, true);
    ASSERT_TRUE(update);
    auto bytes = update->data();
    fullSet.payload = Data(bytes.begin(), bytes.end());
    registry->handleMessage(fullSet, outbox);
    // The phone's next full set, after the link service paired the device once more.
    registry->pairingChanged(true);
    registry->handleMessage(fullSet, outbox);
    EXPECT_EQ(outbox->completions(), c.completions);
    const std::string reported = c.completions.empty() ? "none" : std::to_string(c.completions.front());
    EXPECT_NE(side->status().find("completion=" + reported), std::string::npos) << side->status();
  }
}

}  // namespace
}  // namespace wristsim
