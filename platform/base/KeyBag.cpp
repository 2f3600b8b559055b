#include "platform/base/KeyBag.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/base/Files.h"

namespace platform::keybag {
namespace {

constexpr const char* kLockedKey = "locked";
constexpr const char* kUnlockedSinceBootKey = "unlockedSinceBoot";
constexpr const char* kNoPasscodeKey = "noPasscode";

std::atomic<std::size_t> assertionCount{0};

State normalized(State state) {
  if (!state.unlockedSinceBoot && state.lockState != LockState::NoPasscode) state.lockState = LockState::Locked;
  return state;
}

State damaged(const std::filesystem::path& path, const std::string& why) {
  std::fprintf(stderr, "keybag: cannot use the state file %s (%s); treating the phone as locked and not unlocked since boot\n",
               path.c_str(), why.c_str());
  return State{LockState::Locked, false};
}

}  // namespace

std::filesystem::path stateFilePath() { return files::devicePath(kStateFilePhonePath); }

State state() {
  const std::filesystem::path path = stateFilePath();
  auto bytes = files::readFile(path);
  if (!bytes) {
    if (bytes.error().code() == files::kErrorNotFound) return State{};
    return damaged(path, bytes.error().localizedDescription());
  }
  const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return damaged(path, "not a JSON object");

  State result;
  if (auto it = json.find(kLockedKey); it != json.end()) {
    if (!it->is_boolean()) return damaged(path, "\"locked\" is not a boolean");
    result.lockState = it->get<bool>() ? LockState::Locked : LockState::Unlocked;
  }
  if (auto it = json.find(kUnlockedSinceBootKey); it != json.end()) {
    if (!it->is_boolean()) return damaged(path, "\"unlockedSinceBoot\" is not a boolean");
    result.unlockedSinceBoot = it->get<bool>();
  }
  if (auto it = json.find(kNoPasscodeKey); it != json.end()) {
    if (!it->is_boolean()) return damaged(path, "\"noPasscode\" is not a boolean");
    if (it->get<bool>()) result.lockState = LockState::NoPasscode;
  }
  return normalized(result);
}

bool isLocked() { return state().lockState == LockState::Locked; }

bool hasUnlockedSinceBoot() { return state().unlockedSinceBoot; }

Status setState(State newState) {
  newState = normalized(newState);
  const std::filesystem::path path = stateFilePath();
  if (path.empty()) return Error::withDescription(files::kErrorDomain, files::kErrorInvalidPath, "No key bag path");
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made) return made;
  nlohmann::json json = {
      {kLockedKey, newState.lockState == LockState::Locked},
      {kUnlockedSinceBootKey, newState.unlockedSinceBoot},
  };
  // Written only when set, so the files of phones with a passcode keep their two keys.
  if (newState.lockState == LockState::NoPasscode) json[kNoPasscodeKey] = true;
  return files::writeAtomically(path, dataFromString(json.dump() + "\n"), files::DataProtection::None);
}

Status setLockState(LockState lockState) {
  State next = state();
  next.lockState = lockState;
  if (lockState == LockState::Unlocked) next.unlockedSinceBoot = true;
  return setState(next);
}

Status simulateBoot() { return setState(State{LockState::Locked, false}); }

DeviceLockAssertion::DeviceLockAssertion(std::string kind, double timeoutSeconds)
    : kind_(std::move(kind)), timeoutSeconds_(timeoutSeconds) {
  ++assertionCount;
}

DeviceLockAssertion::~DeviceLockAssertion() { --assertionCount; }

Result<std::shared_ptr<DeviceLockAssertion>> createDeviceLockAssertion(std::string kind, double timeoutSeconds) {
  if (isLocked()) return Error::withDescription(kErrorDomain, kErrorLocked, "The phone is locked");
  return std::make_shared<DeviceLockAssertion>(std::move(kind), timeoutSeconds);
}

std::size_t deviceLockAssertionCount() { return assertionCount.load(); }

}  // namespace platform::keybag
