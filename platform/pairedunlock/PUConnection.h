// The paired-unlock client library's connection to morrind: what the passcode settings
// pane calls, and the callbacks it hears.
//
//   auto connection = PUConnection::create(delegate);
//   connection->pairForUnlockWithPasscode("...");
//   // delegate->didPairForUnlock(true, std::nullopt) once the daemon is done
//
// Contract:
// - Callbacks come on the connection's own serial queue, held weakly on the delegate.
// - queryRemoteDeviceState() and setWristDetectionDisabled() wait for the daemon's answer
//   (at most the time limit given at creation).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/pairedunlock/PUDefinitions.h"

namespace platform::pairedunlock {

class PUConnectionDelegate {
 public:
  virtual ~PUConnectionDelegate() = default;
  virtual void didPairForUnlock(bool success, const ErrorOrNone& error) { (void)success, (void)error; }
  virtual void didUnpairForUnlock(bool success, const ErrorOrNone& error) { (void)success, (void)error; }
  virtual void didEnableOnlyRemoteUnlock(bool success, const ErrorOrNone& error) { (void)success, (void)error; }
  virtual void didDisableOnlyRemoteUnlock(bool success, const ErrorOrNone& error) { (void)success, (void)error; }
  virtual void remoteDeviceDidCompleteRemoteAction(bool success, const StateOrNone& state, const ErrorOrNone& error) {
    (void)success, (void)state, (void)error;
  }
  virtual void remoteDeviceDidUnlock() {}
  virtual void remoteDeviceDidRemoveLockout(bool success, const ErrorOrNone& error) { (void)success, (void)error; }
  virtual void didGetRemoteDeviceState(const StateOrNone& state, const ErrorOrNone& error) { (void)state, (void)error; }
};

class PUConnection {
 public:
  static std::shared_ptr<PUConnection> create(std::weak_ptr<PUConnectionDelegate> delegate,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~PUConnection();

  // The state of this device was asked for by the peer: nothing to do in this library.
  static void syncPasscodeState() {}

  void checkIn();
  void pairForUnlockWithPasscode(const std::string& passcode);
  void unpairForUnlock();
  void enableOnlyRemoteUnlockWithPasscode(const std::string& passcode);
  void disableOnlyRemoteUnlock();
  void requestRemoteDeviceRemoteAction(std::int64_t action, std::int64_t passcodeType);
  void requestRemoteDeviceUnlockNotification();
  void requestRemoteDeviceRemoveLockout();
  Result<std::tuple<StateOrNone, ErrorOrNone>> queryRemoteDeviceState();
  Result<ErrorOrNone> setWristDetectionDisabled(bool disabled);

  // The callbacks' service, bound to a delegate (also for the test of every declaration).
  static std::shared_ptr<ipc::Service<PUUnlockClient>> makeCallbacks(std::weak_ptr<PUConnectionDelegate> delegate);

  struct Private {};
  PUConnection(Private, std::weak_ptr<PUConnectionDelegate> delegate, std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<PUUnlockServer> server_;
};

}  // namespace platform::pairedunlock
