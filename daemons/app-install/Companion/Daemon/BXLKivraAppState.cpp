#include "daemons/app-install/Companion/Daemon/BXLKivraAppState.h"

#include <cstdio>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/crypto/Digest.h"

namespace braxil {

using platform::Dictionary;
using platform::Value;

namespace {
constexpr const char* kWatchKey = "watchAppBundleID";
constexpr const char* kCompanionKey = "companionAppBundleID";
constexpr const char* kUniqueIDKey = "uniqueInstallID";
constexpr const char* kStatusKey = "installStatus";
}  // namespace

bool BXLInstallStatusIsPending(std::uint64_t status) { return status == 1 || status == 4; }

std::int64_t BXLExportedAppStateForStatus(std::uint64_t status) {
  static constexpr std::int64_t kExported[] = {5, 1, 2, 3, 4, 5, 6, 0};
  if (status < 8) return kExported[status];
  BXLLog().error("Failed to map BXLKivraApplicationInstallStatus: %lu, returning BXLApplicationInstallStateError.",
                 static_cast<unsigned long>(status));
  return 0;
}

std::string BXLMakeUniqueInstallID(const std::string& watchAppBundleID) {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.6f", platform::Date::now().secondsSinceReferenceDate);
  std::string text = watchAppBundleID + "/" + seconds;
  platform::Data digest = platform::crypto::md5(platform::crypto::ByteView(text.data(), text.size()));
  std::string hex;
  for (std::uint8_t byte : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02hhx", byte);
    hex += two;
  }
  return hex;
}

void BXLKivraAppState::setInstallStatus(std::uint64_t status) {
  if (status == installStatus_) return;
  bool installing = status == 1 || status == 2;
  bool wasInstalling = installStatus_ == 1 || installStatus_ == 2;
  if (installing && !wasInstalling) {
    if (!uniqueInstallID_) {
      uniqueInstallID_ = BXLMakeUniqueInstallID(watchAppBundleID_);
      BXLLog().log("Created unique install ID for %@ : %@", watchAppBundleID_, *uniqueInstallID_);
    }
  } else if (status == 5 && uniqueInstallID_) {
    uniqueInstallID_.reset();
    BXLLog().log("Destroyed unique install ID for %@", watchAppBundleID_);
  }
  installStatus_ = status;
}

void BXLKivraAppState::regenerateUniqueInstallID() {
  if (!uniqueInstallID_) {
    BXLLog().log("Did not regenerate unique install ID for %@ : (null) install status=%lu", watchAppBundleID_,
                 static_cast<unsigned long>(installStatus_));
    return;
  }
  uniqueInstallID_ = BXLMakeUniqueInstallID(watchAppBundleID_);
  BXLLog().log("Regenerated unique install ID for %@ : %@ install status=%lu", watchAppBundleID_, *uniqueInstallID_,
               static_cast<unsigned long>(installStatus_));
}

Dictionary BXLKivraAppState::toStored() const {
  Dictionary stored{{kWatchKey, Value(watchAppBundleID_)}, {kStatusKey, Value(installStatus_)}};
  if (companionAppBundleID_) stored.set(kCompanionKey, Value(*companionAppBundleID_));
  if (uniqueInstallID_) stored.set(kUniqueIDKey, Value(*uniqueInstallID_));
  return stored;
}

std::optional<BXLKivraAppState> BXLKivraAppState::fromStored(const Value& stored) {
  const Dictionary* fields = stored.asDictionary();
  if (!fields) return std::nullopt;
  const std::string* watch = (*fields)[kWatchKey].asString();
  auto status = (*fields)[kStatusKey].asUInt64();
  if (!watch || watch->empty() || !status) return std::nullopt;
  BXLKivraAppState state(*watch, std::nullopt);
  if (const std::string* companion = (*fields)[kCompanionKey].asString()) state.companionAppBundleID_ = *companion;
  if (const std::string* unique = (*fields)[kUniqueIDKey].asString()) state.uniqueInstallID_ = *unique;
  state.installStatus_ = *status;
  return state;
}

std::string BXLKivraAppState::description() const {
  return BXLFormat("<BXLKivraAppState %p companionAppBundleID=%s installStatus=%lu>", static_cast<const void*>(this),
                   companionAppBundleID_ ? companionAppBundleID_->c_str() : "(null)",
                   static_cast<unsigned long>(installStatus_));
}

}  // namespace braxil
