// The biometrics service as an application asks it for the wallet's pre-arm suppression:
// while the assertion is held, a double press of the side button is the application's own
// and does not arm the system's wallet.
//
// Contract:
// - requestPreArmSuppressionAssertion answers once, on a queue of its own (not the caller's):
//   an assertion, or an error. The device settings of kBKSettingsDomain make it fail
//   ("PreArmSuppressionError": the error's text), lag ("PreArmSuppressionDelay": seconds) or
//   stay silent ("PreArmSuppressionSilent": no answer ever; the completion is let go).
// - An assertion is held until it is invalidated or destroyed; heldPreArmSuppressions lists
//   the reasons of those held in this process, one per assertion.
// - A service that is invalidated still answers the requests it has taken.
// - Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace platform::biometrics {

inline constexpr const char* kBKSettingsDomain = "com.orvek.biometricd";
inline constexpr const char* kBKErrorDomain = "com.orvek.biometrics";

class BKPreArmSuppressionAssertion {
 public:
  explicit BKPreArmSuppressionAssertion(std::string reason);
  ~BKPreArmSuppressionAssertion();
  BKPreArmSuppressionAssertion(const BKPreArmSuppressionAssertion&) = delete;
  BKPreArmSuppressionAssertion& operator=(const BKPreArmSuppressionAssertion&) = delete;
  const std::string& reason() const { return reason_; }
  bool valid() const;
  void invalidate();

  static std::vector<std::string> heldPreArmSuppressions();

 private:
  const std::string reason_;
  std::uint64_t id_;
};

class BKSystemService {
 public:
  using Completion = std::function<void(std::shared_ptr<BKPreArmSuppressionAssertion>, std::optional<Error>)>;
  static std::shared_ptr<BKSystemService> create();
  void requestPreArmSuppressionAssertion(const std::string& reason, Completion completion);
  void invalidate();
  bool isValid() const;

 private:
  std::atomic<bool> valid_{true};
};

}  // namespace platform::biometrics
