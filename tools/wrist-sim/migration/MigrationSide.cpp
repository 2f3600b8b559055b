/*
 * Plays the old device's part in moving to another phone, with a conduct that can make a chosen
 * step fail. A migration request puts the device on the air; the phone then reads a sealed key and
 * challenge (readOOB), writes the challenge back (writeChallenge), and pairs with that key
 * (pairingEnded). Once the registry has answered the full set, messagingPaired reports the end of
 * the migration. Alternatively "pair-phone" makes the device look for the phone, ending in
 * movedByThePhone. Both ways need the migration key, pushed by the phone or set by a command, and
 * share their state under mutex_.
 */
#include "tools/wrist-sim/migration/MigrationSide.h"

#include <cstdlib>

#include "daemons/registry/migration/cipher/KXMigrationCipher.h"
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "daemons/registry/protocol/ZRPBMigration.h"
#include "platform/bluetooth/Types.h"
#include "platform/crypto/Digest.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/radio/PhonePairing.h"
#include "tools/wrist-sim/radio/RadioPresence.h"

namespace wristsim {

using namespace ::registry::protocol;
using platform::Data;
using quellind::migration::KXMigrationCipher;
using quellind::migration::kKXWristRole;

namespace {

auto& sideLog() { return platform::log::Logger::get("com.orvek.wristsim", "migration"); }

// The first three bytes of the key's SHA-256, as six hexadecimal digits: enough to tell keys apart
// in logs and answers without showing the key.
std::string digestOf(const Data& key) {
  auto digest = platform::crypto::sha256(key);
  return platform::hexString(Data(digest.begin(), digest.begin() + 3));
}

Data migrationBytesOf(const platform::protobuf::Codable& record) {
  auto encoded = record.data();
  return Data(encoded.begin(), encoded.end());
}

const char* conductName(MigrationSide::Conduct conduct) {
  switch (conduct) {
    case MigrationSide::Conduct::Consent: return "consent";
    case MigrationSide::Conduct::Refuse: return "refuse";
    case MigrationSide::Conduct::FailRead: return "fail-read";
    case MigrationSide::Conduct::FailChallenge: return "fail-challenge";
    case MigrationSide::Conduct::FailPairing: return "fail-pairing";
    case MigrationSide::Conduct::FailCompletion: return "fail-completion";
    case MigrationSide::Conduct::Vanish: return "vanish";
  }
  return "?";
}

std::optional<Data> parseHex(const std::string& hex) {
  // Checking the digits first matters because strtol would also accept a sign or leading space, as
  // in "+1". With it, "0aff" gives the two bytes 0a and ff, and an empty or odd-length text gives
  // nothing.
  if (hex.empty() || hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  Data bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

MigrationSide::MigrationSide() {
  // The side owns its class-A handler, whose messages all come through the side.
  classA_->setSetKeyObserver([this](const ZRPBMigrationSetKeyRequest& request, bool whole) {
    // Only a key that arrived whole and that the device accepts is kept.
    if (!whole || !request.hasKey() || classA_->errorCode() != 0) return;
    // The observer is called later, from the class-A handler's work, so it takes the lock that the
    // radio callbacks and control commands use for key_.
    std::lock_guard lock(mutex_);
    key_ = request.key();
    sideLog().log("Holding the migration key pushed by the phone (digest %{public}@)", digestOf(*key_));
  });
  cloud_->setMigrationObserver([this](const ZRPBMigrationRequest& request) {
    std::unique_lock lock(mutex_);
    // Returning false leaves the request unanswered; it is not counted in migrationRequests_
    // either.
    if (conduct_ == Conduct::Vanish) {
      sideLog().log("Gone: the migration request goes unanswered");
      return false;
    }
    ++migrationRequests_;
    lock.unlock();
    // A request to cancel is counted and answered like the others but does not start advertising.
    if (!request.shouldCancel()) {
      // Asked to be found: be on the air for the phone's scan.
      if (auto presence = presence_.lock()) presence->setAdvertising(true);
    }
    return true;
  });
}

// The device's clock as the cipher sees it, used for both sealing and opening: an offset of 120
// puts it two minutes ahead of the real time. It takes no lock, as its callers here already hold
// mutex_, under which the offset is set.
platform::Date MigrationSide::now() const { return platform::Date::now().addingSeconds(clockOffset_); }

void MigrationSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  // Class-A messages go to their own handler; every other service handled by this side belongs to
  // cloud_.
  if (message.service == kRegistryClassAService) {
    classA_->handleMessage(message, outbox);
    return;
  }
  cloud_->handleMessage(message, outbox);
}

void MigrationSide::identitySettled(const Identity& identity, const std::string& advertisedName) {
  cloud_->identitySettled(identity, advertisedName);
}

// Adds the two migration characteristics and a pairing observer to the radio. The callbacks hold
// the side weakly, so the radio does not keep it alive, and a read or write after it is gone
// returns nothing. weak_from_this gives a usable pointer only when a shared_ptr already owns the
// side, so this cannot be done in the constructor.
void MigrationSide::radioAttached(const std::shared_ptr<RadioPresence>& presence) {
  presence_ = presence;
  std::weak_ptr<MigrationSide> weak = weak_from_this();
  RadioPresence::ExtraCharacteristic read;
  read.read = [weak]() -> std::optional<Data> {
    auto self = weak.lock();
    return self ? self->readOOB() : std::nullopt;
  };
  presence->addCharacteristic(*platform::Uuid::parse(kMigrationReadCharacteristicUUID), std::move(read));
  RadioPresence::ExtraCharacteristic write;
  write.write = [weak](const Data& value) -> std::optional<std::int64_t> {
    auto self = weak.lock();
    return self ? self->writeChallenge(value) : std::nullopt;
  };
  presence->addCharacteristic(*platform::Uuid::parse(kMigrationWriteCharacteristicUUID), std::move(write));
  presence->addPairingObserver([weak](const platform::Uuid& peer, bool completed) {
    if (auto self = weak.lock()) self->pairingEnded(peer, completed);
  });
}

// Answers the phone's read in one of three ways: nothing when vanished, random bytes when told to
// fail or when there is no key, or else a record sealed with the migration key. The last carries
// either a refusal or a new pairing key and challenge.
std::optional<Data> MigrationSide::readOOB() {
  std::lock_guard lock(mutex_);
  if (conduct_ == Conduct::Vanish) return std::nullopt;
  ++reads_;
  if (conduct_ == Conduct::FailRead || !key_) {
    sideLog().log("Migration read %zu: answering bytes that do not decrypt", reads_);
    // The fixed bytes are used only if the random source gives none.
    return KXMigrationCipher::randomData(48).value_or(Data(48, 0x5A));
  }
  ZRPBBTMigrationOOBRead record;
  // A refusal is sealed like a consent, so a phone holding the key can read its code and fatal
  // flag.
  if (conduct_ == Conduct::Refuse) {
    record.setErrorCode(refusalCode_);
    record.setErrorIsFatal(refusalFatal_);
  } else {
    // Each consenting read replaces the key and the challenge, so only an answer to the latest
    // read can pass writeChallenge. After two reads, echoing the first challenge ends as "wrong".
    oobKey_ = KXMigrationCipher::randomData(kMigrationOOBKeyLength);
    challenge_ = KXMigrationCipher::randomData(kMigrationChallengeLength);
    challengeVerified_ = false;
    record.setOobKey(oobKey_);
    record.setChallenge(challenge_);
    // A new read starts a new exchange: the earlier key no longer pairs.
    if (auto presence = presence_.lock()) presence->setOOBKey(std::nullopt);
  }
  sideLog().log("Migration read %zu answered (%{public}@)", reads_, conductName(conduct_));
  return KXMigrationCipher::sealPayload(*key_, migrationBytesOf(record), kKXWristRole, now());
}

// Checks the phone's answer to the challenge and, if it is right, opens the way to pairing. The
// cases are tried in order: vanished, told to refuse, not decryptable, wrong challenge, verified.
// Except for the first, each leaves its name in lastChallenge_ for "status".
std::optional<std::int64_t> MigrationSide::writeChallenge(const Data& value) {
  std::lock_guard lock(mutex_);
  if (conduct_ == Conduct::Vanish) return std::nullopt;
  if (conduct_ == Conduct::FailChallenge) {
    lastChallenge_ = "refused";
    return platform::bluetooth::kSJATTUnlikelyError;
  }
  // With no key held the answer cannot be opened, and is reported just like one sealed with
  // another key.
  auto plaintext = key_ ? KXMigrationCipher::openPayload(*key_, value, kKXWristRole, now()) : std::nullopt;
  ZRPBBTMigrationChallengeWrite record;
  if (!plaintext || !record.readFromData(*plaintext)) {
    lastChallenge_ = "undecryptable";
    sideLog().error("The challenge answer does not decrypt");
    return platform::bluetooth::kSJATTUnlikelyError;
  }
  // The first test catches an answer written before any consenting read, or after a finished
  // pairing has cleared the challenge.
  if (!challenge_ || record.challenge() != challenge_) {
    lastChallenge_ = "wrong";
    sideLog().error("The challenge answer does not echo the challenge read last");
    return platform::bluetooth::kSJATTUnlikelyError;
  }
  // Forgets the name from an earlier exchange. The phone's name is sealed a second time inside the
  // record and is optional: if it is absent or does not open, the challenge still counts as
  // verified and the name shows as "none".
  phoneName_.reset();
  if (record.encryptedPhoneName()) {
    auto name = KXMigrationCipher::openPayload(*key_, *record.encryptedPhoneName(), kKXWristRole, now());
    if (name) phoneName_ = std::string(name->begin(), name->end());
  }
  challengeVerified_ = true;
  lastChallenge_ = "verified";
  sideLog().log("Challenge verified; the phone \"%{public}@\" may pair", phoneName_.value_or(""));
  // The radio gets the pairing key only here, after the challenge has been verified. Under
  // FailPairing the challenge still passes and the refusal comes at the pairing itself.
  if (auto presence = presence_.lock()) {
    presence->setPairingMode(conduct_ == Conduct::FailPairing ? PairingMode::Refuse : PairingMode::Accept);
    presence->setOOBKey(oobKey_);
  }
  return platform::bluetooth::kSJATTSuccess;
}

void MigrationSide::pairingEnded(const platform::Uuid& peer, bool completed) {
  std::lock_guard lock(mutex_);
  // A pairing that no verified challenge came before is not part of a migration and changes
  // nothing.
  if (!challengeVerified_) return;
  // The exchange is used up whether the pairing succeeded or not: flag, key and challenge are
  // cleared here and in the radio, so another try must start with a new read.
  challengeVerified_ = false;
  oobKey_.reset();
  challenge_.reset();
  if (auto presence = presence_.lock()) presence->setOOBKey(std::nullopt);
  if (!completed) return;
  formerPhoneForgotten_ = true;
  newPhone_ = peer;
  // Lets messagingPaired report once more, for this new migration.
  completionSent_.reset();
  sideLog().log("Migrated to %{public}@; the other phone's pairing is forgotten", peer);
}

// Has the registry call messagingPaired each time it has answered a full set; the observer holds
// the side weakly, as the radio's callbacks do.
void MigrationSide::attachRegistry(const std::shared_ptr<RegistryHandler>& registry) {
  registry_ = registry;
  std::weak_ptr<MigrationSide> weak = weak_from_this();
  registry->setFullSetAnsweredObserver([weak](const std::shared_ptr<Outbox>& outbox) {
    if (auto self = weak.lock()) self->messagingPaired(outbox);
  });
}

void MigrationSide::messagingPaired(const std::shared_ptr<Outbox>& outbox) {
  std::int32_t status = 0;
  {
    std::lock_guard lock(mutex_);
    // Only the phone the device migrated to hears of it, and only once per migration.
    if (!newPhone_ || completionSent_ || conduct_ == Conduct::Vanish) return;
    status = conduct_ == Conduct::FailCompletion ? 1 : 0;
    // Recorded under the lock before sending, so a second full set answered meanwhile finds it set
    // and returns. The send itself runs after the lock is released.
    completionSent_ = status;
  }
  auto registry = registry_.lock();
  // An empty identifier means that the registry handler is gone or that the message was not sent;
  // the log line then says so.
  const std::string identifier = registry ? registry->sendMigrationCompletion(outbox, status) : std::string();
  sideLog().log("Reported the end of the migration (status %d)%{public}@", status,
                identifier.empty() ? " (not sent)" : "");
}

// Callers hold mutex_. Without a radio only the conduct is stored. Vanishing silences pairing and
// stops advertising; any other conduct sets the pairing mode again but does not advertise, which
// the next migration request does.
void MigrationSide::setConduct(Conduct conduct) {
  conduct_ = conduct;
  auto presence = presence_.lock();
  if (!presence) return;
  if (conduct == Conduct::Vanish) {
    presence->setPairingMode(PairingMode::Silent);
    presence->setAdvertising(false);
  } else {
    presence->setPairingMode(conduct == Conduct::FailPairing ? PairingMode::Refuse : PairingMode::Accept);
  }
}

std::optional<std::string> MigrationSide::control(const ControlCommand& command,
                                                  const std::shared_ptr<Outbox>& outbox) {
  if (command.verb == ControlCommand::Verb::Migration) return migrationControl(command.arguments);
  // A command that is not about migration is offered to the class-A handler first; only if that
  // returns nothing does cloud_ get it.
  if (auto answer = classA_->control(command, outbox)) return answer;
  return cloud_->control(command, outbox);
}

std::optional<std::string> MigrationSide::migrationControl(const std::vector<std::string>& arguments) {
  const std::string what = arguments.empty() ? "status" : arguments[0];
  // A missing word reads as an empty string, so the branches below can compare it without checking
  // the count.
  auto extra = [&](std::size_t index) { return index < arguments.size() ? arguments[index] : std::string(); };
  // status() takes mutex_ itself, so it is called before the lock below.
  if (what == "status") return "ok " + status();
  std::lock_guard lock(mutex_);
  if (what == "key") {
    if (extra(1) == "none") {
      key_.reset();
      return "ok migration key none";
    }
    auto key = parseHex(extra(1));
    // 32 bytes are 64 hexadecimal digits. A key of the wrong form leaves the one held in place.
    if (!key || key->size() != 32) return "error migration key needs 32 bytes in hexadecimal or none";
    key_ = std::move(key);
    return "ok migration key " + digestOf(*key_);
  }
  if (what == "consent") {
    setConduct(Conduct::Consent);
  } else if (what == "refuse") {
    // Defaults are set on each command, so "refuse" alone means code 1, not fatal, whatever was
    // given before; "refuse 5 fatal" gives code 5 and fatal, in either order of the words.
    refusalCode_ = 1;
    refusalFatal_ = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      char* end = nullptr;
      long code = std::strtol(arguments[i].c_str(), &end, 10);
      if (arguments[i] == "fatal") {
        // strtol must stop at the end of the word for it to be a code: "7x" stops at the x and is
        // an error, as is 0.
        refusalFatal_ = true;
      } else if (end && *end == '\0' && code != 0) {
        refusalCode_ = static_cast<std::int32_t>(code);
      } else {
        return "error migration refuse takes a non-zero code and fatal";
      }
    }
    setConduct(Conduct::Refuse);
  } else if (what == "fail") {
    if (extra(1) == "read") {
      setConduct(Conduct::FailRead);
    } else if (extra(1) == "challenge") {
      setConduct(Conduct::FailChallenge);
    } else if (extra(1) == "pairing") {
      setConduct(Conduct::FailPairing);
    } else if (extra(1) == "completion") {
      setConduct(Conduct::FailCompletion);
    } else {
      return "error migration fail takes read, challenge, pairing or completion";
    }
  } else if (what == "vanish") {
    setConduct(Conduct::Vanish);
  } else if (what == "clock-offset") {
    const std::string text = extra(1);
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    // The whole word must be a number: "1.5" passes, "1.5s" does not. A negative value sets the
    // device's clock back.
    if (text.empty() || !end || *end != '\0') return "error migration clock-offset needs a number of seconds";
    clockOffset_ = seconds;
    return "ok migration clock-offset " + text;
  } else if (what == "pair-phone") {
    if (extra(1).empty()) return "error migration pair-phone needs the phone's advertised name";
    if (!key_) return "error set the migration key first";
    auto presence = presence_.lock();
    if (!presence) return "error the radio is off";
    PhonePairing::Request request;
    request.advertisedName = extra(1);
    request.style = PhonePairing::Style::OutOfBand;
    std::weak_ptr<MigrationSide> weak = weak_from_this();
    // Runs after this command has returned, so it takes the lock afresh and uses the key and clock
    // offset held at that time, not those from when the command was given.
    request.openMigrationRecord = [weak](const Data& sealed) -> std::optional<Data> {
      auto self = weak.lock();
      if (!self) return std::nullopt;
      std::lock_guard lock(self->mutex_);
      return self->key_ ? KXMigrationCipher::openPayload(*self->key_, sealed, kKXWristRole, self->now()) : std::nullopt;
    };
    request.ended = [weak](const platform::Uuid& phone, bool paired) {
      if (auto self = weak.lock()) self->movedByThePhone(phone, paired);
    };
    // The answer goes out at once, while the pairing goes on. Its progress is appended to "status"
    // through centralPairing_, and its end arrives through the callback above.
    centralPairing_ = PhonePairing::start(std::move(request), presence->host(), presence->queue());
    return "ok migration looking for " + extra(1);
  } else {
    return "error unknown migration command \"" + what + "\"";
  }
  return std::string("ok migration ") + conductName(conduct_);
}

// The end of the other way to migrate, where the device connects to the phone. No challenge is
// involved, so unlike pairingEnded it has no exchange to clear; a failed attempt changes nothing,
// and a successful one allows a new completion report.
void MigrationSide::movedByThePhone(const platform::Uuid& phone, bool paired) {
  std::lock_guard lock(mutex_);
  if (!paired) return;
  formerPhoneForgotten_ = true;
  newPhone_ = phone;
  completionSent_.reset();
  sideLog().log("Migrated to %{public}@ (the phone advertised); the other phone's pairing is forgotten", phone);
}

// Returns a copy made under the lock, so the caller can use it while the phone pushes another key.
std::optional<Data> MigrationSide::key() const {
  std::lock_guard lock(mutex_);
  return key_;
}

std::string MigrationSide::status() const {
  // The radio is asked before mutex_ is taken; no radio at all counts as off the air.
  auto presence = presence_.lock();
  const bool offAir = !presence || presence->isOffAir();
  std::lock_guard lock(mutex_);
  // Values not yet known print as "none". With no key and nothing received, the line starts
  // "key=none conduct=" and shows requests=0 and reads=0; the pairing's own status comes last,
  // only once "pair-phone" has started one.
  return std::string("key=") + (key_ ? digestOf(*key_) : "none") + " conduct=" + conductName(conduct_) +
         " requests=" + std::to_string(migrationRequests_) + " reads=" + std::to_string(reads_) +
         " challenge=" + lastChallenge_ + " phone-name=" + (phoneName_ ? *phoneName_ : std::string("none")) +
         " former-phone=" + (formerPhoneForgotten_ ? "forgotten" : "paired") +
         " new-phone=" + (newPhone_ ? newPhone_->string() : std::string("none")) +
         " completion=" + (completionSent_ ? std::to_string(*completionSent_) : std::string("none")) +
         " on-air=" + (offAir ? "no" : "yes") + (centralPairing_ ? " " + centralPairing_->status() : std::string());
}

}  // namespace wristsim
