/*
 * Joins an application to the find-locally daemon over one connection used both ways. Ring
 * requests go out through the typed client; the daemon's identifier question and the wrist
 * device's answers come in through a callback service exported on the same connection. Callbacks
 * run on a private serial queue and reach the delegate only while its owner keeps it alive.
 */
#include "platform/pairingsupport/ZSKFindLocallyConnection.h"

namespace platform::pairingsupport {

std::shared_ptr<ipc::Service<ZSKWhereIsMyCompanionConnectionProtocol>> ZSKFindLocallyConnection::makeCallbacks(
    std::string applicationIdentifier, std::weak_ptr<ZSKFindLocallyDelegate> weak) {
  using C = ZSKWhereIsMyCompanionConnectionProtocol;
  auto service = std::make_shared<ipc::Service<C>>();
  service->on(C::kApplicationIdentifier,
              [applicationIdentifier](ipc::RequestFor<C::kApplicationIdentifier> request) {
                request.reply(applicationIdentifier);
              });
  service->on(C::kPlayedSound, [weak](bool didPlay) {
    // An answer that arrives after the delegate is gone is dropped, since the handler must not
    // extend its life.
    if (auto delegate = weak.lock()) delegate->playedSound(didPlay);
  });
  service->on(C::kPlayedSoundAndLED, [weak](bool didPlay) {
    if (auto delegate = weak.lock()) delegate->playedSoundAndLED(didPlay);
  });
  return service;
}

std::shared_ptr<ZSKFindLocallyConnection> ZSKFindLocallyConnection::create(
    std::string applicationIdentifier, std::weak_ptr<ZSKFindLocallyDelegate> delegate) {
  return std::make_shared<ZSKFindLocallyConnection>(Private{}, std::move(applicationIdentifier), std::move(delegate));
}

ZSKFindLocallyConnection::ZSKFindLocallyConnection(Private, std::string applicationIdentifier,
                                                   std::weak_ptr<ZSKFindLocallyDelegate> delegate)
    : queue_(dispatch::Queue::serial("com.orvek.pairingsupport.findlocally.client")) {
  connection_ = ipc::Connection::create(kZSKFindLocalDeviceServerName);
  connection_->setQueue(queue_);
  server_ = ipc::Client<ZSKSeekwellController>(connection_, std::chrono::seconds(30));
  // The queue and the callbacks have to be in place before resume, because the daemon may ask for
  // the application identifier as soon as messages flow.
  ipc::Service<ZSKWhereIsMyCompanionConnectionProtocol>::exportOn(
      *connection_, makeCallbacks(std::move(applicationIdentifier), std::move(delegate)));
  connection_->resume();
}

ZSKFindLocallyConnection::~ZSKFindLocallyConnection() { connection_->invalidate(); }

void ZSKFindLocallyConnection::playSoundRemotely() { server_.send(ZSKSeekwellController::kPlaySoundRemotely); }
void ZSKFindLocallyConnection::playSoundAndFlashRemotely() {
  server_.send(ZSKSeekwellController::kPlaySoundAndFlashRemotely);
}

}  // namespace platform::pairingsupport
