// One pending step of a recovery manager: the class of work it does ("ZRRecoveryStepBackup",
// "ZRRecoveryStepRemoteUnpair", ...) and the arguments it was made with.
//
// Contract:
// - Two steps are equal when their class names and their arguments are equal; adding and
//   removing steps rely on it. The options switched on a pending step (the remote unpair's
//   obliteration, brick and eSIM flags, the will-unpair request it answers) are not part
//   of that identity.
// - Used on the recovery manager's queue or under its lock only.
#pragma once

#include <string>
#include <utility>

#include "platform/base/Value.h"

namespace quellind {

// The step that tells the wrist device of the unpair, and its request options: the
// pairing and the peer requests set them on the pending step, the run reads them.
inline constexpr const char* kZRRecoveryStepRemoteUnpair = "ZRRecoveryStepRemoteUnpair";
inline constexpr const char* kZRRemoteUnpairShouldObliterateOption = "shouldObliterate";
inline constexpr const char* kZRRemoteUnpairShouldBrickOption = "shouldBrick";
inline constexpr const char* kZRRemoteUnpairShouldPreserveESimOption = "shouldPreserveESim";
// Why the pairing client gave up, when it aborted (a string).
inline constexpr const char* kZRRemoteUnpairAbortReasonOption = "abortReason";
// The will-unpair request of the wrist device the step answers (a UUID).
inline constexpr const char* kZRRemoteUnpairRequestIDOption = "remoteUnpairRequestID";

class ZRRecoveryStep {
 public:
  ZRRecoveryStep(std::string className, platform::Dictionary arguments)
      : className_(std::move(className)), arguments_(std::move(arguments)) {}

  const std::string& className() const { return className_; }
  const platform::Dictionary& arguments() const { return arguments_; }
  const platform::Dictionary& options() const { return options_; }
  void setOption(std::string key, platform::Value value) { options_.set(std::move(key), std::move(value)); }
  void clearOption(std::string_view key) { options_.erase(key); }

  bool operator==(const ZRRecoveryStep& other) const {
    return className_ == other.className_ && arguments_ == other.arguments_;
  }

 private:
  std::string className_;
  platform::Dictionary arguments_;
  platform::Dictionary options_;
};

}  // namespace quellind
