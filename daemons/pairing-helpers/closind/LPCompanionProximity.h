// closind's daemon object: follows the leash to the paired wrist device and warns when it
// breaks, with a sound and a top-most alert that goes away when the leash holds again;
// registers the unlock pipe endpoint whenever the radio powers on.
//
// Contract:
// - Leash and pipe callbacks come on the queue given to create(); each alert waits for its
//   answer on a thread of its own, so nothing on that queue waits for the user.
// - Outside user-study mode at most one warning is on the screen: a break while one is
//   shown (or being shown) neither sounds nor shows anything, and a restored leash takes it
//   away. The warning is cancelled and released exactly once, whichever of the answer, the
//   restore and teardown comes first.
// - In user-study mode every break sounds and shows a question that stays until answered;
//   the proximity log is quiet. The mode is read once, at start.
#pragma once

#include <memory>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/alerts/SystemAlert.h"
#include "platform/bluetooth/ScalablePipeManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/pairingsupport/ZSKLeashManager.h"

namespace closind {

inline constexpr const char* kUserStudyDomain = "com.orvek.VeskSeekwell-UserStudy";
inline constexpr const char* kUserStudyKey = "LeashDataCollectionMode";

class LPCompanionProximity : public platform::pairingsupport::ZSKLeashBreakDelegate,
                             public platform::bluetooth::SJScalablePipeManagerDelegate,
                             public std::enable_shared_from_this<LPCompanionProximity> {
 public:
  static constexpr std::uint64_t kAlertOptions = 0x20000;

  // What the daemon works with.
  struct Environment {
    // Where the leash and pipe callbacks come.
    std::shared_ptr<platform::dispatch::Queue> queue;
    // The radio's device the leash listens through; none: the pipe's own.
    std::shared_ptr<platform::bluetooth::Host> host;
    // The main queue, and a device of the leash's own beside the registry daemon's on the
    // process's radio (on the simulated air one program holds a device).
    static Environment production();
  };
  // On the environment's queue.
  static std::shared_ptr<LPCompanionProximity> create(Environment environment);
  ~LPCompanionProximity() override;
  // Takes the warning away, stops the leash and unregisters the unlock endpoint; waits for
  // every alert thread. Call on the queue, once, before the last reference goes.
  void teardown();

  bool userStudyMode() const { return userStudy_; }

  void leashed() override;
  void leashBroke() override;
  void scalablePipeManagerDidUpdateState(platform::bluetooth::SJScalablePipeManager& manager) override;

  struct Private {};
  LPCompanionProximity(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                       std::shared_ptr<platform::bluetooth::Host> host);

 private:
  void start();
  void playAlertSound();
  void showAlert(bool question, std::uint64_t generation);

  const std::shared_ptr<platform::dispatch::Queue> queue_;
  const std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<platform::pairingsupport::ZSKLeashManager> leashManager_;
  std::shared_ptr<platform::bluetooth::SJScalablePipeManager> leashPipeManager_;
  bool userStudy_ = false;

  std::mutex mutex_;
  bool warningActive_ = false;  // a warning is shown or on its way to the screen
  std::uint64_t warningGeneration_ = 0;  // moves on at every warning and every restore
  std::shared_ptr<platform::alerts::SystemAlert> warning_;
  std::vector<std::shared_ptr<platform::alerts::SystemAlert>> questions_;
  int waiting_ = 0;  // alert threads still running
  std::condition_variable idle_;
  bool tornDown_ = false;
};

}  // namespace closind
