/*
 * Exchanges dictionary messages with the update service over IPC: outgoing ones through a typed
 * client, incoming ones through exported callbacks that pass them to the status handler. The
 * manager either opens its own connection or gets its client from a connector, and sending works
 * the same in both cases.
 */
#include "platform/softwareupdate/SUBCompanionUpdateService.h"

namespace platform::softwareupdate {

std::shared_ptr<SUBCompanionUpdateManager> SUBCompanionUpdateManager::create(StatusHandler handler) {
  return std::make_shared<SUBCompanionUpdateManager>(Private{}, std::move(handler));
}

std::shared_ptr<SUBCompanionUpdateManager> SUBCompanionUpdateManager::create(StatusHandler handler,
                                                                           const Connector& connect) {
  return std::make_shared<SUBCompanionUpdateManager>(Private{}, std::move(handler), connect);
}

std::shared_ptr<SUBCompanionUpdateManager::Callbacks> SUBCompanionUpdateManager::makeCallbacks(StatusHandler handler) {
  auto callbacks = std::make_shared<Callbacks>();
  // The handler is captured by value and the manager not at all, so a late message never touches a
  // destroyed manager.
  callbacks->on(SUBKelvaClientInterface::kMessage, [handler](const Dictionary& message) {
    if (handler) handler(message);
  });
  return callbacks;
}

SUBCompanionUpdateManager::SUBCompanionUpdateManager(Private, StatusHandler handler)
    : handler_(std::move(handler)), connection_(ipc::Connection::create(kSUBKelvaServiceName)) {
  client_ = ipc::Client<SUBKelvaServiceInterface>(connection_, kReplyWait);
  Callbacks::exportOn(*connection_, makeCallbacks(handler_));
  // Scans and their progress: past the bus daemon, straight to the update relay.
  connection_->setPrefersDirectPeer(true);
  // Comes last, so that the callbacks and the peer preference are set before messages flow.
  connection_->resume();
}

SUBCompanionUpdateManager::SUBCompanionUpdateManager(Private, StatusHandler handler, const Connector& connect)
    : handler_(std::move(handler)), client_(connect(makeCallbacks(handler_))) {}

SUBCompanionUpdateManager::~SUBCompanionUpdateManager() {
  // Null when a connector supplied the client; then there is no connection here to end.
  if (connection_) connection_->invalidate();
}

void SUBCompanionUpdateManager::send(const Dictionary& message) { client_.send(SUBKelvaServiceInterface::kSend, message); }

Result<Dictionary> SUBCompanionUpdateManager::sendWithReply(const Dictionary& message) {
  return client_.call(SUBKelvaServiceInterface::kSendWithReply, message);
}

// The request is sent even without a callback; the reply is then dropped.
void SUBCompanionUpdateManager::sendWithReply(const Dictionary& message, std::function<void(Result<Dictionary>)> done) {
  client_.call(SUBKelvaServiceInterface::kSendWithReply, message, [done = std::move(done)](Result<Dictionary> reply) {
    if (done) done(std::move(reply));
  });
}

}  // namespace platform::softwareupdate
