// A phone application's connection to the find-locally daemon: it asks the wrist device
// to play its sound (with or without its light) and hears what the device answered.
//
//   auto connection = ZSKFindLocallyConnection::create("com.example.finder", delegate);
//   connection->playSoundRemotely();
//   // delegate->playedSound(true) once the wrist device answered
//
// Contract: callbacks come on the connection's own serial queue, held weakly on the
// delegate. Sending reports nothing; only the device's answer reaches the delegate.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/pairingsupport/ZSKFindLocally.h"

namespace platform::pairingsupport {

class ZSKFindLocallyDelegate {
 public:
  virtual ~ZSKFindLocallyDelegate() = default;
  virtual void playedSound(bool didPlay) { (void)didPlay; }
  virtual void playedSoundAndLED(bool didPlay) { (void)didPlay; }
};

class ZSKFindLocallyConnection {
 public:
  static std::shared_ptr<ZSKFindLocallyConnection> create(std::string applicationIdentifier,
                                                          std::weak_ptr<ZSKFindLocallyDelegate> delegate);
  ~ZSKFindLocallyConnection();

  void playSoundRemotely();
  void playSoundAndFlashRemotely();

  // The callbacks' service (also for the test of every declaration).
  static std::shared_ptr<ipc::Service<ZSKWhereIsMyCompanionConnectionProtocol>> makeCallbacks(
      std::string applicationIdentifier, std::weak_ptr<ZSKFindLocallyDelegate> delegate);

  struct Private {};
  ZSKFindLocallyConnection(Private, std::string applicationIdentifier, std::weak_ptr<ZSKFindLocallyDelegate> delegate);

 private:
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<ZSKSeekwellController> server_;
};

}  // namespace platform::pairingsupport
