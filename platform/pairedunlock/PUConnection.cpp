#include "platform/pairedunlock/PUConnection.h"

namespace platform::pairedunlock {

namespace {

bool flag(const Dictionary& d, const char* key, bool& out) {
  const Value& v = d.get(key);
  if (v.isNull()) return true;
  if (!v.asBool()) return false;
  out = *v.asBool();
  return true;
}

}  // namespace

Value PURemoteDeviceState::toValue() const {
  Dictionary d;
  d.set("version", Value(static_cast<std::uint64_t>(version)));
  d.set("passcodeSet", Value(passcodeSet));
  d.set("passcodeLocked", Value(passcodeLocked));
  d.set("unlockOnly", Value(unlockOnly));
  d.set("wristDetectEnabled", Value(wristDetectEnabled));
  return Value(std::move(d));
}

std::optional<PURemoteDeviceState> PURemoteDeviceState::fromValue(const Value& value) {
  const Dictionary* d = value.asDictionary();
  if (!d) return std::nullopt;
  PURemoteDeviceState state;
  const Value& version = d->get("version");
  if (!version.isNull()) {
    auto number = version.asUInt64();
    if (!number || *number > 0xFFFFFFFFu) return std::nullopt;
    state.version = static_cast<std::uint32_t>(*number);
  }
  if (!flag(*d, "passcodeSet", state.passcodeSet) || !flag(*d, "passcodeLocked", state.passcodeLocked) ||
      !flag(*d, "unlockOnly", state.unlockOnly) || !flag(*d, "wristDetectEnabled", state.wristDetectEnabled)) {
    return std::nullopt;
  }
  return state;
}

std::shared_ptr<ipc::Service<PUUnlockClient>> PUConnection::makeCallbacks(std::weak_ptr<PUConnectionDelegate> weak) {
  using C = PUUnlockClient;
  auto service = std::make_shared<ipc::Service<C>>();
  auto with = [weak](auto body) {
    if (auto delegate = weak.lock()) body(*delegate);
  };
  service->on(C::kDidPairForUnlock, [with](bool success, ErrorOrNone error) {
    with([&](PUConnectionDelegate& d) { d.didPairForUnlock(success, error); });
  });
  service->on(C::kDidUnpairForUnlock, [with](bool success, ErrorOrNone error) {
    with([&](PUConnectionDelegate& d) { d.didUnpairForUnlock(success, error); });
  });
  service->on(C::kDidEnableOnlyRemoteUnlock, [with](bool success, ErrorOrNone error) {
    with([&](PUConnectionDelegate& d) { d.didEnableOnlyRemoteUnlock(success, error); });
  });
  service->on(C::kDidDisableOnlyRemoteUnlock, [with](bool success, ErrorOrNone error) {
    with([&](PUConnectionDelegate& d) { d.didDisableOnlyRemoteUnlock(success, error); });
  });
  service->on(C::kRemoteDeviceDidCompleteRemoteAction, [with](bool success, StateOrNone state, ErrorOrNone error) {
    with([&](PUConnectionDelegate& d) { d.remoteDeviceDidCompleteRemoteAction(success, state, error); });
  });
  service->on(C::kRemoteDeviceDidUnlock, [with]() { with([&](PUConnectionDelegate& d) { d.remoteDeviceDidUnlock(); }); });
  service->on(C::kRemoteDeviceDidRemoveLockout, [with](bool success, ErrorOrNone error) {
    with([&](PUConnectionDelegate& d) { d.remoteDeviceDidRemoveLockout(success, error); });
  });
  service->on(C::kDidGetRemoteDeviceState, [with](StateOrNone state, ErrorOrNone error) {
    with([&](PUConnectionDelegate& d) { d.didGetRemoteDeviceState(state, error); });
  });
  return service;
}

std::shared_ptr<PUConnection> PUConnection::create(std::weak_ptr<PUConnectionDelegate> delegate,
                                                   std::chrono::milliseconds timeout) {
  return std::make_shared<PUConnection>(Private{}, std::move(delegate), timeout);
}

PUConnection::PUConnection(Private, std::weak_ptr<PUConnectionDelegate> delegate, std::chrono::milliseconds timeout)
    : queue_(dispatch::Queue::serial("com.orvek.paired-unlock.client")) {
  connection_ = ipc::Connection::create(kPUServiceName);
  connection_->setQueue(queue_);
  server_ = ipc::Client<PUUnlockServer>(connection_, timeout);
  ipc::Service<PUUnlockClient>::exportOn(*connection_, makeCallbacks(std::move(delegate)));
  connection_->resume();
}

PUConnection::~PUConnection() { connection_->invalidate(); }

void PUConnection::checkIn() { server_.send(PUUnlockServer::kCheckIn); }
void PUConnection::pairForUnlockWithPasscode(const std::string& passcode) {
  server_.send(PUUnlockServer::kPairForUnlock, passcode);
}
void PUConnection::unpairForUnlock() { server_.send(PUUnlockServer::kUnpairForUnlock); }
void PUConnection::enableOnlyRemoteUnlockWithPasscode(const std::string& passcode) {
  server_.send(PUUnlockServer::kEnableOnlyRemoteUnlock, passcode);
}
void PUConnection::disableOnlyRemoteUnlock() { server_.send(PUUnlockServer::kDisableOnlyRemoteUnlock); }
void PUConnection::requestRemoteDeviceRemoteAction(std::int64_t action, std::int64_t passcodeType) {
  server_.send(PUUnlockServer::kRequestRemoteAction, action, passcodeType);
}
void PUConnection::requestRemoteDeviceUnlockNotification() { server_.send(PUUnlockServer::kRequestUnlockNotification); }
void PUConnection::requestRemoteDeviceRemoveLockout() { server_.send(PUUnlockServer::kRequestRemoveLockout); }

Result<std::tuple<StateOrNone, ErrorOrNone>> PUConnection::queryRemoteDeviceState() {
  return server_.call(PUUnlockServer::kQueryRemoteDeviceState);
}

Result<ErrorOrNone> PUConnection::setWristDetectionDisabled(bool disabled) {
  return server_.call(PUUnlockServer::kSetWristDetectionDisabled, disabled);
}

}  // namespace platform::pairedunlock
