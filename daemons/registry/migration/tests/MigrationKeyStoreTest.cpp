#include <gtest/gtest.h>

#include "daemons/registry/migration/KXKey.h"
#include "daemons/registry/migration/KXKeychain.h"
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "platform/base/KeyBag.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/crypto/AesCtr.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/KeyDerivation.h"
#include "platform/keychain/Keychain.h"
#include "platform/log/CaptureSink.h"

namespace quellind::migration {
namespace {

using platform::Data;
using registry::protocol::ZRPBBTMigrationCiphertext;

constexpr const char* kName = "migration";
// Ten seconds into a five-minute window.
constexpr double kReferenceToUnix = 978307200.0;
constexpr double kT0 = kReferenceToUnix + 300.0 * 6'000'000 + 10;

Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setNow(kT0); }
  void TearDown() override { platform::Date::setNowSource(nullptr); }
  void setNow(double unixTime) {
    now_ = unixTime;
    platform::Date::setNowSource([this] { return now_; });
  }

  // What the wrist device sends: salts padded the other way round.
  std::optional<Data> wristEncrypt(const Data& key, const Data& payload) {
    Data salt{9, 8, 7, 6, 5, 4, 3, 2};
    auto derived = KXKey::timeDerivedKeyFrom(key, 0, *KXKey::paddedSalt(salt, false));
    ZRPBBTMigrationCiphertext envelope;
    envelope.setSalt(salt);
    envelope.setCiphertext(KXKey::encryptPayloadRawWithKey(payload, derived));
    return envelope.data();
  }
  std::optional<Data> wristDecrypt(const Data& key, const Data& data) {
    auto envelope = platform::protobuf::Codable::initWithData<ZRPBBTMigrationCiphertext>(data);
    auto padded = KXKey::paddedSalt(envelope->salt(), true);
    for (std::int64_t index : {0, -1, 1}) {
      auto plain = KXKey::decryptPayloadRawWithKey(*envelope->ciphertext(), KXKey::timeDerivedKeyFrom(key, index, *padded));
      if (plain) return plain;
    }
    return std::nullopt;
  }

  platform::testing::TemporaryDeviceRoot root_{"migration-key"};
  double now_ = kT0;
  KXKey key_{kName};
};

TEST_F(KeyStoreTest, KeyIsASynchronizableBase64ItemAndNewKeyReplacesIt) {
  ASSERT_TRUE(KXKeychain::newKeyWithName(kName));
  auto first = KXKeychain::retrieveKeyWithName(kName);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);

  platform::keychain::Query query;
  query.label = "com.orvek.veskregistry.migration";
  query.accessGroup = "com.orvek.veskregistry.migration";
  auto item = platform::keychain::Keychain::forDeviceRoot().copyMatching(query);
  ASSERT_TRUE(item.ok());
  EXPECT_TRUE(item.value().synchronizable);
  EXPECT_EQ(item.value().accessibility, platform::keychain::Accessibility::WhenUnlocked);
  EXPECT_EQ(item.value().value, bytes(KXBase64Encode(*first)));
  EXPECT_EQ(item.value().value.size(), 44u);

  ASSERT_TRUE(KXKeychain::newKeyWithName(kName));
  EXPECT_NE(KXKeychain::retrieveKeyWithName(kName), first);

  KXKeychain::removeKeyWithName(kName);
  EXPECT_FALSE(KXKeychain::retrieveKeyWithName(kName));
}

TEST_F(KeyStoreTest, StoredValueThatIsNotBase64ReadsAsNoKey) {
  for (std::string_view value : {"not base64!", "QUJD=A==", "QUJ"}) {
    KXKeychain::removeKeyWithName(kName);
    auto item = KXKeychain::keyAttributesWithName(kName);
    item.value = bytes(value);
    ASSERT_TRUE(platform::keychain::Keychain::forDeviceRoot().add(item).ok());
    EXPECT_FALSE(KXKeychain::retrieveKeyWithName(kName)) << value;
  }
  EXPECT_EQ(KXBase64Decode("QUJDRA=="), bytes("ABCD"));
  EXPECT_EQ(KXBase64Encode(bytes("ABCDE")), "QUJDREU=");
}

TEST_F(KeyStoreTest, KeyIsMadeOnlyWhileTheKeyBagAllowsAndTheOldOneSurvives) {
  ASSERT_TRUE(KXKeychain::newKeyWithName(kName));
  auto before = KXKeychain::retrieveKeyWithName(kName);
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  EXPECT_FALSE(KXKeychain::newKeyWithName(kName));
  EXPECT_FALSE(key_.storeKey(Data(32, 1)));
  EXPECT_FALSE(key_.key());  // shut while locked
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  EXPECT_EQ(KXKeychain::retrieveKeyWithName(kName), before);
}

TEST_F(KeyStoreTest, KeyMaterialIsNeverLogged) {
  platform::log::setShowPrivate(true);
  platform::log::CaptureSink capture;
  ASSERT_TRUE(KXKeychain::newKeyWithName(kName));
  auto key = *KXKeychain::retrieveKeyWithName(kName);
  auto envelope = key_.encryptPayload(bytes("phone name"));
  ASSERT_TRUE(envelope);
  ASSERT_TRUE(key_.storeKey(key));
  platform::log::setShowPrivate(false);

  auto text = KXBase64Encode(key);
  std::string raw(key.begin(), key.end());
  for (const auto& message : capture.messages()) {
    EXPECT_EQ(message.find(text), std::string::npos) << message;
    EXPECT_EQ(message.find(text.substr(0, 12)), std::string::npos) << message;
    EXPECT_EQ(message.find(raw), std::string::npos) << message;
  }
  EXPECT_TRUE(capture.containsMessage("digest " + KXKeychain::keyDigest(key)));
}

TEST_F(KeyStoreTest, EnvelopeHasTheWireShapeTheWristDeviceReads) {
  const Data key(32, 0x5A);
  ASSERT_TRUE(key_.storeKey(key));
  const Data payload = bytes("a payload of some length");
  auto envelope = key_.encryptPayload(payload);
  ASSERT_TRUE(envelope);

  // 0x0A 0x08 <salt> 0x12 <length> <ciphertext>
  ASSERT_EQ(envelope->size(), 2 + 8 + 2 + payload.size() + 32);
  EXPECT_EQ((*envelope)[0], 0x0A);
  EXPECT_EQ((*envelope)[1], 0x08);
  EXPECT_EQ((*envelope)[10], 0x12);
  EXPECT_EQ((*envelope)[11], payload.size() + 32);
  Data salt(envelope->begin() + 2, envelope->begin() + 10);
  Data ciphertext(envelope->begin() + 12, envelope->end());

  // Computed from the primitives alone: counter of the window, little-endian, then the
  // key; the salt followed by the encryption padder's bytes.
  std::uint64_t counter = static_cast<std::uint64_t>(kT0 - kReferenceToUnix) / 300;
  Data password;
  for (int i = 0; i < 8; ++i) password.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
  password.insert(password.end(), key.begin(), key.end());
  Data padded = salt;
  auto padder = platform::Uuid::parse(kKXEncryptionSaltPadder)->bytes();
  padded.insert(padded.end(), padder.begin(), padder.end());
  auto derived = platform::crypto::pbkdf2HmacSha256(password, padded, 10000, 32).value();
  Data plain = payload;
  auto digest = platform::crypto::sha256(payload);
  plain.insert(plain.end(), digest.begin(), digest.end());
  const Data zeroCounter(16, 0);
  EXPECT_EQ(platform::crypto::aes256Ctr(derived, zeroCounter, plain).value(), ciphertext);
}

TEST_F(KeyStoreTest, PayloadsCrossBetweenPhoneAndWristWithinTheTimeWindow) {
  const Data key(32, 0x33);
  ASSERT_TRUE(key_.storeKey(key));
  const Data payload = bytes("challenge");
  auto fromPhone = *key_.encryptPayload(payload);
  auto fromWrist = *wristEncrypt(key, payload);

  struct Case {
    double offset;  // seconds after the payload was made (10 s into its window)
    bool accepted;
  };
  const Case cases[] = {{0, true}, {289, true}, {589, true}, {590, false}, {-310, true}, {-311, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    setNow(kT0 + c.offset);
    EXPECT_EQ(key_.decryptPayload(fromWrist), c.accepted ? std::optional<Data>(payload) : std::nullopt);
    EXPECT_EQ(wristDecrypt(key, fromPhone), c.accepted ? std::optional<Data>(payload) : std::nullopt);
  }
}

TEST_F(KeyStoreTest, DecryptionRefusesWhatWasNotMadeForIt) {
  const Data key(32, 0x44);
  ASSERT_TRUE(key_.storeKey(key));
  auto fromWrist = *wristEncrypt(key, bytes("hello"));

  // Every single-bit change in the ciphertext.
  for (std::size_t i = 12; i < fromWrist.size(); ++i) {
    auto damaged = fromWrist;
    damaged[i] ^= 0x01;
    ASSERT_FALSE(key_.decryptPayload(damaged)) << i;
  }
  // The phone's own envelopes use the other padder.
  EXPECT_FALSE(key_.decryptPayload(*key_.encryptPayload(bytes("hello"))));
  // An empty payload gives a 32-byte ciphertext, which is refused.
  auto empty = *wristEncrypt(key, Data{});
  EXPECT_EQ(empty.size(), 2u + 8 + 2 + 32);
  EXPECT_FALSE(key_.decryptPayload(empty));
  // Another migration key.
  ASSERT_TRUE(key_.storeKey(Data(32, 0x45)));
  EXPECT_FALSE(key_.decryptPayload(fromWrist));
  // No key at all.
  KXKeychain::removeKeyWithName(kName);
  EXPECT_FALSE(key_.encryptPayload(bytes("x")));
}

TEST_F(KeyStoreTest, SaltOfAnotherLengthIsPaddedAndAccepted) {
  const Data key(32, 0x21);
  ASSERT_TRUE(key_.storeKey(key));
  Data salt{1, 2, 3};
  auto padded = KXKey::paddedSalt(salt, false);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->size(), 19u);
  ZRPBBTMigrationCiphertext envelope;
  envelope.setSalt(salt);
  envelope.setCiphertext(KXKey::encryptPayloadRawWithKey(bytes("short salt"), KXKey::timeDerivedKeyFrom(key, 0, *padded)));
  EXPECT_EQ(key_.decryptPayload(envelope.data()), bytes("short salt"));
  EXPECT_FALSE(KXKey::paddedSalt(std::nullopt, true));
}

TEST_F(KeyStoreTest, DerivationRefusesBadIndexesAndEarlyDates) {
  const Data key(32, 0x11);
  const Data salt(24, 0x01);
  const platform::Date date = platform::Date::now();
  for (std::int64_t index : {-2, 2}) EXPECT_FALSE(KXKey::timeDerivedKeyFrom(key, index, salt, date)) << index;
  for (std::int64_t index : {-1, 0, 1}) EXPECT_TRUE(KXKey::timeDerivedKeyFrom(key, index, salt, date)) << index;
  EXPECT_FALSE(KXKey::timeDerivedKeyFrom(key, 0, salt, platform::Date{0}));
  EXPECT_FALSE(KXKey::timeDerivedKeyFrom(key, 0, salt, platform::Date{-100}));
  EXPECT_FALSE(KXKey::derivedKeyFrom(Data(31, 1), salt));
  // Neighbouring windows give different keys.
  EXPECT_NE(KXKey::timeDerivedKeyFrom(key, 0, salt, date), KXKey::timeDerivedKeyFrom(key, 1, salt, date));
}

}  // namespace
}  // namespace quellind::migration
