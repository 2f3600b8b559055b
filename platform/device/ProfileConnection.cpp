/*
 * Answers passcode and policy queries from one JSON file, which load() turns into a Stored and
 * save() writes back whole. No state is kept in the object, so each method starts with load() and
 * decides itself what a failed load means. Changes edit the loaded Stored and save it, which
 * carries the untouched fields along. matches() and setDigest() are the two users of the key
 * derivation; the key bag and its notification follow only after a passcode has been accepted or a
 * change saved.
 */
#include "platform/device/ProfileConnection.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/crypto/Bytes.h"
#include "platform/crypto/KeyDerivation.h"
#include "platform/crypto/Random.h"
#include "platform/notify/Notify.h"

namespace platform::device {
namespace {

// The one digest function, and its work factor: what a digest is made with from now on.
constexpr const char* kDigestAlgorithm = "pbkdf2-hmac-sha256";
constexpr std::uint32_t kIterations = kProfilePasscodeIterations;
// A digest stored without its work factor was made with this one.
constexpr std::uint32_t kLegacyIterations = 2000;
// Beyond this a stored work factor is no digest of ours: a check would take hours.
constexpr std::int64_t kMostIterations = 100'000'000;

// Everything the file holds. An empty digest is the one sign that no passcode is set; salt and
// iterations mean something only beside a digest.
struct Stored {
  ProfileConnection::Settings settings;
  std::string salt;    // hex
  std::string digest;  // hex; empty: no passcode
  std::uint32_t iterations = kIterations;  // the digest's work factor
  std::int64_t eraseCount = 0;
};

// Two lower-case digits a byte, high half first: 0x3c gives 3 and then 12, so "3c". Stored digests
// are compared as this text, so the letter case must stay the same.
std::string hex(const Data& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Error damaged(const std::string& why) {
  return Error::withDescription(kProfileErrorDomain, kErrorDamaged, "The passcode policy file is damaged: " + why);
}

std::filesystem::path path() { return files::devicePath(kProfileSettingsPhonePath); }

Result<Stored> load() {
  auto bytes = files::readFile(path());
  if (!bytes) {
    // Only a file that does not exist counts as a fresh phone with default settings and no
    // passcode. Any other read error is reported as damage, since treating it as a fresh phone
    // would make the empty passcode match.
    if (bytes.error().code() == files::kErrorNotFound) return Stored{};
    return damaged(bytes.error().localizedDescription());
  }
  const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return damaged("not a JSON object");
  Stored stored;
  auto& s = stored.settings;
  // Each absent key keeps its default. A value of the wrong type, such as text where a bool
  // belongs, makes get() throw, and the catch below turns that into damage for the whole file.
  try {
    if (json.contains("unlockScreenType")) s.unlockScreenType = json.at("unlockScreenType").get<std::int64_t>();
    if (json.contains("passcodeModificationAllowed")) s.passcodeModificationAllowed = json.at("passcodeModificationAllowed").get<bool>();
    if (json.contains("wristDetectRequired")) s.wristDetectRequired = json.at("wristDetectRequired").get<bool>();
    if (json.contains("maximumFailedAttempts") && !json.at("maximumFailedAttempts").is_null()) {
      s.maximumFailedAttempts = json.at("maximumFailedAttempts").get<std::int64_t>();
    }
    if (json.contains("eraseAllContent")) s.eraseAllContent = json.at("eraseAllContent").get<std::int64_t>();
    if (json.contains("failPasscodeChanges")) s.failPasscodeChanges = json.at("failPasscodeChanges").get<bool>();
    if (json.contains("failErase")) s.failErase = json.at("failErase").get<bool>();
    if (json.contains("eraseCount")) stored.eraseCount = json.at("eraseCount").get<std::int64_t>();
    if (json.contains("salt")) stored.salt = json.at("salt").get<std::string>();
    if (json.contains("digest")) stored.digest = json.at("digest").get<std::string>();
    // A digest made by another function could not be checked here, so it is reported as damage and
    // not as a wrong passcode.
    if (json.contains("digestAlgorithm") && json.at("digestAlgorithm").get<std::string>() != kDigestAlgorithm)
      return damaged("the passcode digest is of an unknown kind");
    if (!json.contains("iterations")) {
      stored.iterations = kLegacyIterations;
    } else {
      const auto iterations = json.at("iterations").get<std::int64_t>();
      // The range is checked on the signed 64-bit value, before the cast: 0 and 100,000,001 are
      // refused, 100,000,000 is accepted and fits 32 bits.
      if (iterations < 1 || iterations > kMostIterations) return damaged("the passcode digest's work factor is out of range");
      stored.iterations = static_cast<std::uint32_t>(iterations);
    }
  } catch (const nlohmann::json::exception& e) {
    return damaged(e.what());
  }
  return stored;
}

Status save(const Stored& stored) {
  const auto& s = stored.settings;
  nlohmann::json json = {
      {"unlockScreenType", s.unlockScreenType},
      {"passcodeModificationAllowed", s.passcodeModificationAllowed},
      {"wristDetectRequired", s.wristDetectRequired},
      {"eraseAllContent", s.eraseAllContent},
      {"failPasscodeChanges", s.failPasscodeChanges},
      {"failErase", s.failErase},
      {"eraseCount", stored.eraseCount},
  };
  // An unset maximum is written as null, which load() reads like an absent key.
  json["maximumFailedAttempts"] = s.maximumFailedAttempts ? nlohmann::json(*s.maximumFailedAttempts) : nlohmann::json();
  // Without a digest none of the four keys is written, so removing the passcode also drops its
  // salt. The next load() then reports the legacy work factor, which has no effect because callers
  // look at the digest first.
  if (!stored.digest.empty()) {
    json["salt"] = stored.salt;
    json["digest"] = stored.digest;
    json["digestAlgorithm"] = kDigestAlgorithm;
    json["iterations"] = stored.iterations;
  }
  if (auto made = files::createDirectory(path().parent_path(), files::Intermediates::Create); !made) return made;
  return files::writeAtomically(path(), dataFromString(json.dump() + "\n"), files::DataProtection::None);
}

// The salt goes in as its hex text, 32 characters for 16 random bytes, and is not decoded;
// decoding it would make every stored digest stop matching. The 32 derived bytes become 64 hex
// digits. A failed derivation gives an empty string, which callers must tell from a digest.
std::string digestOf(const std::string& passcode, const std::string& saltHex, std::uint32_t iterations) {
  auto derived = crypto::pbkdf2HmacSha256(passcode, saltHex, iterations, 32);
  return derived ? hex(*derived) : std::string();
}

bool matches(const Stored& stored, const std::string& passcode) {
  // With no passcode set, only the empty passcode matches, and nothing is derived.
  if (stored.digest.empty()) return passcode.empty();
  // The candidate uses the stored work factor and not kIterations, so that a digest made with
  // 2,000 iterations can still be checked. A failed derivation counts as no match.
  const std::string candidate = digestOf(passcode, stored.salt, stored.iterations);
  return !candidate.empty() && crypto::constantTimeEqual(candidate, stored.digest);
}

// A new salt and the digest of the passcode under today's work factor; false when it
// cannot be made (stored is left as it was).
Result<bool> setDigest(Stored& stored, const std::string& passcode) {
  auto salt = crypto::randomBytes(16);
  if (!salt) return salt.error();
  const std::string saltHex = hex(*salt);
  // Everything that can fail runs on local values first; salt, digest and work factor then change
  // together, since any one of them without the others would make the passcode unverifiable.
  std::string digest = digestOf(passcode, saltHex, kIterations);
  if (digest.empty()) return false;
  stored.salt = saltHex;
  stored.digest = std::move(digest);
  stored.iterations = kIterations;
  return true;
}

}  // namespace

ProfileConnection& ProfileConnection::sharedConnection() {
  static ProfileConnection connection;
  return connection;
}

bool ProfileConnection::isPasscodeSet() const {
  auto stored = load();
  // A failed load counts as a passcode being set.
  return !stored || !stored->digest.empty();
}

std::int64_t ProfileConnection::unlockScreenType() const {
  auto stored = load();
  return stored ? stored->settings.unlockScreenType : 0;
}

bool ProfileConnection::isPasscodeModificationAllowed() const {
  auto stored = load();
  return stored && stored->settings.passcodeModificationAllowed;
}

bool ProfileConnection::isSettingLockedDownByRestrictions(const std::string& feature) const {
  auto stored = load();
  // When the policy cannot be read, every feature counts as locked down. Otherwise wrist detection
  // is the only one that can be, and any other name answers false.
  if (!stored) return true;
  return feature == kFeatureWristDetectRequired && stored->settings.wristDetectRequired;
}

std::optional<std::int64_t> ProfileConnection::maximumFailedPasscodeAttempts() const {
  auto stored = load();
  // No value comes back both when no maximum is set and when the file cannot be loaded.
  return stored ? stored->settings.maximumFailedAttempts : std::nullopt;
}

std::int64_t ProfileConnection::effectiveEraseAllContentValue() const {
  auto stored = load();
  return stored ? stored->settings.eraseAllContent : 0;
}

Status ProfileConnection::unlockDeviceWithPasscode(const std::string& passcode) const {
  auto stored = load();
  if (!stored) return stored.error();
  if (!matches(*stored, passcode)) {
    return Error::withDescription(kProfileErrorDomain, kErrorWrongPasscode, "The passcode is not this device's passcode");
  }
  // A digest of a weaker work factor is replaced now that the passcode is known: the file
  // keeps the weak one no longer than the first unlock. Not replaced, it still unlocks.
  if (!stored->digest.empty() && stored->iterations < kIterations) {
    if (auto made = setDigest(*stored, passcode); made.ok() && *made) (void)save(*stored);
  }
  // The notification is posted only when the state really changes; a right passcode on an unlocked
  // phone just returns success.
  if (keybag::isLocked()) {
    if (auto unlocked = keybag::setLockState(keybag::LockState::Unlocked); !unlocked) return unlocked;
    notify::post(keybag::kLockStatusNotification);
  }
  return ok();
}

Status ProfileConnection::changePasscodeFrom(const std::string& from, const std::string& to) const {
  auto stored = load();
  if (!stored) return stored.error();
  // The policy is asked before the passcode, so a forbidden change gives kErrorChangeNotAllowed
  // whether or not `from` is right.
  if (!stored->settings.passcodeModificationAllowed) {
    return Error::withDescription(kProfileErrorDomain, kErrorChangeNotAllowed, "The policy does not allow passcode changes");
  }
  if (!matches(*stored, from)) {
    return Error::withDescription(kProfileErrorDomain, kErrorWrongPasscode, "The passcode is not this device's passcode");
  }
  if (stored->settings.failPasscodeChanges) {
    return Error::withDescription(kProfileErrorDomain, kErrorChangeFailed, "The passcode could not be changed");
  }
  // Taken before the digest is replaced, because the key bag step below needs to know whether
  // there was a passcode.
  const bool had = !stored->digest.empty();
  if (to.empty()) {
    stored->digest.clear();
    stored->salt.clear();
  } else {
    auto made = setDigest(*stored, to);
    if (!made) return made.error();
    if (!*made) return Error::withDescription(kProfileErrorDomain, kErrorChangeFailed, "The passcode could not be derived");
  }
  if (auto saved = save(*stored); !saved) return saved;
  // True only when a passcode appears or disappears. From "" to "1234" compares false with true
  // and unlocks the key bag; from "1234" to "5678" compares true with true and leaves key bag and
  // listeners alone.
  if (had != !to.empty()) {
    auto changed = keybag::setLockState(to.empty() ? keybag::LockState::NoPasscode : keybag::LockState::Unlocked);
    if (!changed) return changed;
    notify::post(keybag::kLockStatusNotification);
  }
  return ok();
}

Status ProfileConnection::setUnlockScreenType(std::int64_t type) const {
  auto stored = load();
  if (!stored) return stored.error();
  // An unchanged type skips the write.
  if (stored->settings.unlockScreenType == type) return ok();
  stored->settings.unlockScreenType = type;
  return save(*stored);
}

Status ProfileConnection::eraseAllContentAndSettings() const {
  auto stored = load();
  if (!stored) return stored.error();
  if (stored->settings.failErase) {
    return Error::withDescription(kProfileErrorDomain, kErrorEraseFailed, "The device could not be erased");
  }
  // Only the count changes; settings and passcode digest are saved back as they were loaded.
  ++stored->eraseCount;
  return save(*stored);
}

std::int64_t ProfileConnection::eraseCount() {
  auto stored = load();
  return stored ? stored->eraseCount : 0;
}

Result<ProfileConnection::Settings> ProfileConnection::settings() {
  auto stored = load();
  if (!stored) return stored.error();
  return stored->settings;
}

Status ProfileConnection::setSettings(const Settings& settings) {
  auto stored = load();
  if (!stored) stored = Stored{};
  // Only the settings are replaced: salt, digest, work factor and erase count stay as loaded, so
  // changing a policy does not change the passcode.
  stored->settings = settings;
  return save(*stored);
}

}  // namespace platform::device
