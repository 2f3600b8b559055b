/*
 * Keeps two small JSON records under the device root: the state of the circle and a count of
 * secure backups. Writing the circle state also posts two notifications, so listeners know to read
 * it again. The backup functions use a file of their own and post nothing.
 */
#include "platform/keychain/Circle.h"

#include <filesystem>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/keychain/Keychain.h"
#include "platform/notify/Notify.h"

namespace platform::keychain {

namespace {
std::filesystem::path statePath() { return files::devicePath(kCircleStatePhonePath); }
}  // namespace

// A missing file is a normal start and gives the default state. A file that cannot be read, or is
// not a JSON object, is an error, but a single field that is missing or of the wrong type only
// falls back to its default.
Result<CircleState> readCircleState() {
  const auto path = statePath();
  if (path.empty()) return Error::withDescription(kErrorDomain, kErrorIO, "no device root");
  if (!std::filesystem::exists(path)) return CircleState{};
  auto bytes = files::readFile(path);
  if (!bytes.ok()) return Error::withDescription(kErrorDomain, kErrorIO, "the circle state cannot be read");
  auto value = json::decode(std::string(bytes->begin(), bytes->end()));
  const Dictionary* object = value.ok() ? value->asDictionary() : nullptr;
  if (!object) return Error::withDescription(kErrorDomain, kErrorCorrupt, "the circle state is damaged");
  CircleState state;
  if (const auto* account = object->find("primaryAccount"); account && account->asDictionary()) {
    if (const auto* person = account->asDictionary()->find("personID"); person && person->asString()) {
      state.primaryAccountPersonID = *person->asString();
    } else {
      // An account without a usable personID is still an account: the empty string records that it
      // exists, while an unset value means there is none.
      state.primaryAccountPersonID = std::string();
    }
  }
  auto flag = [&](const char* key) {
    const auto* found = object->find(key);
    // Missing and non-boolean both read as false.
    return found && found->asBool().value_or(false);
  };
  state.cloudDataProtection = flag("cloudDataProtection");
  state.userVisibleKeychainSync = flag("userVisibleKeychainSync");
  if (const auto* status = object->find("circleStatus"); status && status->asInt64()) state.circleStatus = *status->asInt64();
  return state;
}

Status writeCircleState(const CircleState& state) {
  const auto path = statePath();
  if (path.empty()) return Error::withDescription(kErrorDomain, kErrorIO, "no device root");
  Dictionary object;
  // Left out altogether when there is no account, which is how readCircleState() tells the two
  // cases apart.
  if (state.primaryAccountPersonID) {
    object.set("primaryAccount", Value(Dictionary{{"personID", Value(*state.primaryAccountPersonID)}}));
  }
  object.set("cloudDataProtection", Value(state.cloudDataProtection));
  object.set("userVisibleKeychainSync", Value(state.userVisibleKeychainSync));
  object.set("circleStatus", Value(state.circleStatus));
  auto text = json::encode(Value(object), true);
  if (!text.ok()) return text.error();
  // The result can be ignored because a folder that is still missing shows up as a failed write
  // below.
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  auto written = files::writeAtomically(path, Data(text->begin(), text->end()), files::DataProtection::None);
  // A failed write returns before the notifications, so listeners are not told of a change that
  // was not stored. Once it is stored, the outcome of posting does not affect the result.
  if (!written.ok()) return written.error();
  (void)notify::post(kCircleChangedNotification);
  (void)notify::post(kViewMembershipChangedNotification);
  return ok();
}

Status runSecureBackup() {
  const auto path = files::devicePath(kSecureBackupPhonePath);
  if (path.empty()) return Error::withDescription(kErrorDomain, kErrorIO, "no device root");
  // The new count is built from the stored one, so a first run writes 1.
  Dictionary object{{"count", Value(secureBackupCount() + 1)}, {"date", Value(Date::now().secondsSinceReferenceDate)}};
  auto text = json::encode(Value(object), true);
  if (!text.ok()) return text.error();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  return files::writeAtomically(path, Data(text->begin(), text->end()), files::DataProtection::None);
}

// A missing, unreadable or damaged record counts as zero instead of failing, so the next backup
// after one starts again from 1.
std::int64_t secureBackupCount() {
  auto bytes = files::readFile(files::devicePath(kSecureBackupPhonePath));
  if (!bytes.ok()) return 0;
  auto value = json::decode(std::string(bytes->begin(), bytes->end()));
  const Dictionary* object = value.ok() ? value->asDictionary() : nullptr;
  const Value* count = object ? object->find("count") : nullptr;
  return count ? count->asInt64().value_or(0) : 0;
}

}  // namespace platform::keychain
