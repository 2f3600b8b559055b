// The two lock states the migration components follow: the key bag's (read with the
// extended state: 0 unlocked, 3 no passcode, anything else locked) and the home screen's
// user-interface lock state (0 while unlocked), with a registration for each change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace quellind::migration {

inline constexpr std::int64_t kKXLockStateUnlocked = 0;
inline constexpr std::int64_t kKXLockStateLocked = 1;
inline constexpr std::int64_t kKXLockStateNoPasscode = 3;
// The home screen's lock state: 0 while the user interface is unlocked.
inline constexpr const char* kKXHomeScreenLockStateNotification = "com.orvek.dashmere.lockstate";

std::int64_t KXExtendedLockState();

class KXLockStateWatch {
 public:
  // The log lines of a failed registration or state read, each with a "%ld" for the status.
  struct Lines {
    std::string uiRegistrationFailed;
    std::string keybagRegistrationFailed;
    std::string uiStateFailed;
  };
  explicit KXLockStateWatch(Lines lines) : lines_(std::move(lines)) {}
  ~KXLockStateWatch() { unregisterAll(); }

  // Registers what is not registered yet; a failed registration is tried again next time.
  void registerAll(const std::shared_ptr<platform::dispatch::Queue>& queue, const std::function<void()>& changed);
  void unregisterAll();
  bool registered() const { return uiToken_ != platform::notify::kInvalidToken; }
  // Unlocked also while not registered, or when the state cannot be read.
  bool isUIUnlocked() const;

  // Both states now, and whether each became unlocked since the last read.
  struct Edges {
    bool uiUnlocked = false;
    bool becameUIUnlocked = false;
    std::int64_t lockState = kKXLockStateLocked;
    bool becameUnlocked = false;
  };
  Edges readEdges();

 private:
  Lines lines_;
  platform::notify::Token uiToken_ = platform::notify::kInvalidToken;
  platform::notify::Token keybagToken_ = platform::notify::kInvalidToken;
  bool wasUIUnlocked_ = false;
  bool wasUnlocked_ = false;
};

// Runs a component's decision step so that a call made from within it (a new resource
// handle may report its availability at once) becomes one more pass, not a nested one.
class KXUpdateRunner {
 public:
  void run(const std::function<void()>& once);

 private:
  bool updating_ = false;
  bool again_ = false;
};

}  // namespace quellind::migration
