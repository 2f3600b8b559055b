// The stocks application's session with its wrist app, as the shared controller uses it:
// the platform's connectivity session (TXSession, through zelmod) behind a small
// interface that a test replaces with a recorder.
//
// Contract: the handlers run on the main queue. An application context and the user infos
// are property-list dictionaries; a context replaces the previous one whole. A send while
// the session is not activated fails and says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace stocks {

enum class WatchActivationState : std::int64_t { NotActivated = 0, Inactive = 1, Activated = 2 };

class WatchSession {
 public:
  virtual ~WatchSession() = default;
  virtual bool isSupported() const = 0;
  virtual bool isPaired() const = 0;
  virtual bool isWatchAppInstalled() const = 0;
  virtual WatchActivationState activationState() const = 0;
  virtual void activate() = 0;
  virtual platform::Status updateApplicationContext(const platform::Dictionary& context) = 0;
  virtual platform::Status transferCurrentComplicationUserInfo(const platform::Dictionary& info) = 0;
  virtual platform::Status transferUserInfo(const platform::Dictionary& info) = 0;
  // The wrist device's OS version (major in bits 16 and up), when the registry has an
  // active device.
  virtual std::optional<std::uint32_t> activeDeviceVersion() const = 0;

  std::function<void(WatchActivationState)> onActivationCompleted;
  std::function<void()> onDeactivated;
  std::function<void(const platform::Dictionary&)> onMessage;
};

// The session through zelmod, in the application's container.
std::shared_ptr<WatchSession> makeConnectivityWatchSession();

// The session the shared controller uses; tests set their own before it is made.
std::shared_ptr<WatchSession>& defaultWatchSession();

// The wrist stocks preferences go to the registry's active device while the session says
// a watch is paired.
void installWatchPreferencesDevice();

}  // namespace stocks
