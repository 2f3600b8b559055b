// A pending recovery step brought to life for one run: what the run calls on it, and how
// it reports that it is over.
//
// Contract:
// - start() returns at once with the step's time-out in seconds. 0 or less: the step is
//   over when start() returns, with the error it gives (none: done). Otherwise it reports
//   once through the reporter, from any thread, with none (done) or the error that kept
//   it from undoing its part (the step stays pending).
// - timeoutHandler() runs once when the time-out passed first; invalidate() once after
//   the step is over. Both on a queue of their own, never the manager's.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/seams/ZRRecoveryStep.h"
#include "platform/base/Error.h"

namespace quellind {

class ZRRecoveryStepReporter {
 public:
  virtual ~ZRRecoveryStepReporter() = default;
  virtual void stepFinished(const std::optional<platform::Error>& error) = 0;
};

struct ZRStepStart {
  double timeout = 0;
  std::optional<platform::Error> error;  // with timeout <= 0 only
};

class ZRRecoveryStepTask {
 public:
  virtual ~ZRRecoveryStepTask() = default;
  virtual ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) = 0;
  virtual void timeoutHandler() {}
  virtual void invalidate() {}
};

inline constexpr const char* kZRRecoveryErrorDomain = "com.orvek.veskregistry.recovery";
enum ZRRecoveryErrorCode : std::int64_t {
  kZRRecoveryErrorTimedOut = 1,       // the step did not report within its time-out
  kZRRecoveryErrorStartTimedOut = 2,  // start() did not return within the start guard
  kZRRecoveryErrorNotAcknowledged = 3,  // the wrist device did not confirm the unpair
  kZRRecoveryErrorWrongDevice = 4,    // the messaging service's paired device is another one
  kZRRecoveryErrorDependencyFailed = 5,  // held back: a step it depends on did not finish
};
platform::Error ZRRecoveryError(ZRRecoveryErrorCode code, std::string description);

}  // namespace quellind
