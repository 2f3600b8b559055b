// Delegates that record what the stack tells them, for the tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PairingAgent.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/ScalablePipeManager.h"

namespace platform::bluetooth::testing {

struct Discovery {
  std::shared_ptr<SJPeripheral> peripheral;
  Dictionary advertisement;
  std::int64_t rssi;
};

class CentralRecorder : public SJCentralManagerDelegate, public SJPeripheralDelegate {
 public:
  std::vector<SJManagerState> states;
  std::vector<Discovery> discoveries;
  std::vector<std::string> events;  // "connect", "fail", "disconnect"
  std::vector<std::optional<Error>> errors;
  std::vector<std::string> gatt;  // "services", "characteristics", "value", "write", "notifying"
  std::vector<std::optional<Error>> gattErrors;

  void centralManagerDidUpdateState(SJCentralManager& m) override { states.push_back(m.state()); }
  void centralManagerDidDiscoverPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>& p,
                                           const Dictionary& adv, std::int64_t rssi) override {
    discoveries.push_back({p, adv, rssi});
  }
  void centralManagerDidConnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&) override {
    record("connect", std::nullopt);
  }
  void centralManagerDidFailToConnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&,
                                                const std::optional<Error>& e) override {
    record("fail", e);
  }
  void centralManagerDidDisconnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&,
                                             const std::optional<Error>& e) override {
    record("disconnect", e);
  }
  void peripheralDidDiscoverServices(const std::shared_ptr<SJPeripheral>&, const std::optional<Error>& e) override {
    recordGatt("services", e);
  }
  void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<SJPeripheral>&,
                                                      const std::shared_ptr<SJService>&,
                                                      const std::optional<Error>& e) override {
    recordGatt("characteristics", e);
  }
  void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<SJPeripheral>&,
                                                 const std::shared_ptr<SJCharacteristic>& c,
                                                 const std::optional<Error>& e) override {
    recordGatt("value", e);
    values.push_back(c->value().value_or(Data{}));
  }
  void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<SJPeripheral>&,
                                                const std::shared_ptr<SJCharacteristic>&,
                                                const std::optional<Error>& e) override {
    recordGatt("write", e);
  }
  void peripheralDidUpdateNotificationStateForCharacteristic(const std::shared_ptr<SJPeripheral>&,
                                                             const std::shared_ptr<SJCharacteristic>&,
                                                             const std::optional<Error>& e) override {
    recordGatt("notifying", e);
  }

  std::vector<Data> values;

 private:
  void record(const char* what, const std::optional<Error>& e) {
    events.push_back(what);
    errors.push_back(e);
  }
  void recordGatt(const char* what, const std::optional<Error>& e) {
    gatt.push_back(what);
    gattErrors.push_back(e);
  }
};

// Answers reads with `readValue` (or leaves them unanswered when it is empty) and writes
// with `writeResult`.
class PeripheralRecorder : public SJPeripheralManagerDelegate {
 public:
  std::vector<SJManagerState> states;
  std::vector<std::string> events;  // "added", "advertising", "read", "write", "subscribe", "unsubscribe"
  std::vector<std::optional<Error>> errors;
  std::vector<Data> written;
  std::vector<std::shared_ptr<SJCentral>> centrals;
  // "connect ID", "disconnect ID" and "state N", in the order they came.
  std::vector<std::string> links;
  std::vector<std::optional<Error>> linkErrors;  // one per disconnect
  std::optional<Data> readValue;
  std::int64_t writeResult = kSJATTSuccess;

  void peripheralManagerDidUpdateState(SJPeripheralManager& m) override {
    states.push_back(m.state());
    links.push_back("state " + std::to_string(static_cast<std::int64_t>(m.state())));
  }
  void peripheralManagerCentralDidConnect(SJPeripheralManager&, const std::shared_ptr<SJCentral>& c) override {
    links.push_back("connect " + c->identifier().string());
  }
  void peripheralManagerCentralDidDisconnect(SJPeripheralManager&, const std::shared_ptr<SJCentral>& c,
                                             const std::optional<Error>& e) override {
    links.push_back("disconnect " + c->identifier().string());
    linkErrors.push_back(e);
  }
  void peripheralManagerDidAddService(SJPeripheralManager&, const std::shared_ptr<SJService>&,
                                      const std::optional<Error>& e) override {
    record("added", e);
  }
  void peripheralManagerDidStartAdvertising(SJPeripheralManager&, const std::optional<Error>& e) override {
    record("advertising", e);
  }
  void peripheralManagerDidReceiveReadRequest(SJPeripheralManager& m,
                                              const std::shared_ptr<SJATTRequest>& request) override {
    record("read", std::nullopt);
    if (!readValue) return;
    request->setValue(*readValue);
    m.respondToRequest(request, kSJATTSuccess);
  }
  void peripheralManagerDidReceiveWriteRequests(SJPeripheralManager& m,
                                                const std::vector<std::shared_ptr<SJATTRequest>>& requests) override {
    record("write", std::nullopt);
    written.push_back(requests.front()->value());
    m.respondToRequest(requests.front(), writeResult);
  }
  void peripheralManagerCentralDidSubscribeToCharacteristic(SJPeripheralManager&, const std::shared_ptr<SJCentral>& c,
                                                            const std::shared_ptr<SJCharacteristic>&) override {
    record("subscribe", std::nullopt);
    centrals.push_back(c);
  }
  void peripheralManagerCentralDidUnsubscribeFromCharacteristic(SJPeripheralManager&, const std::shared_ptr<SJCentral>&,
                                                                const std::shared_ptr<SJCharacteristic>&) override {
    record("unsubscribe", std::nullopt);
  }

 private:
  void record(const char* what, const std::optional<Error>& e) {
    events.push_back(what);
    errors.push_back(e);
  }
};

struct PairingPrompt {
  std::shared_ptr<SJPeer> peer;
  std::int64_t type;
  std::optional<std::int64_t> passkey;
};

class AgentRecorder : public SJPairingAgentDelegate {
 public:
  std::vector<PairingPrompt> prompts;
  std::vector<std::string> events;  // "complete", "fail", "unpair"
  std::vector<std::optional<Error>> errors;
  std::vector<std::shared_ptr<SJPeer>> peers;

  void pairingAgentPeerDidRequestPairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer, std::int64_t type,
                                         std::optional<std::int64_t> passkey) override {
    prompts.push_back({peer, type, passkey});
  }
  void pairingAgentPeerDidCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& p) override {
    record("complete", p, std::nullopt);
  }
  void pairingAgentPeerDidFailToCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>& p,
                                                const std::optional<Error>& e) override {
    record("fail", p, e);
  }
  void pairingAgentPeerDidUnpair(SJPairingAgent&, const std::shared_ptr<SJPeer>& p) override {
    record("unpair", p, std::nullopt);
  }

 private:
  void record(const char* what, const std::shared_ptr<SJPeer>& p, const std::optional<Error>& e) {
    events.push_back(what);
    peers.push_back(p);
    errors.push_back(e);
  }
};

class PipeRecorder : public SJScalablePipeManagerDelegate {
 public:
  std::vector<SJManagerState> states;
  std::vector<std::string> events;  // "registered", "unregistered", "connect", "disconnect"
  std::vector<std::optional<Error>> errors;
  std::vector<std::shared_ptr<SJPipe>> pipes;
  std::vector<Data> received;

  void scalablePipeManagerDidUpdateState(SJScalablePipeManager& m) override { states.push_back(m.state()); }
  void scalablePipeManagerDidRegisterEndpoint(SJScalablePipeManager&, const std::string&,
                                              const std::optional<Error>& e) override {
    record("registered", e);
  }
  void scalablePipeManagerDidUnregisterEndpoint(SJScalablePipeManager&, const std::string&) override {
    record("unregistered", std::nullopt);
  }
  void scalablePipeManagerPipeDidConnect(SJScalablePipeManager&, const std::shared_ptr<SJPipe>& pipe) override {
    record("connect", std::nullopt);
    pipes.push_back(pipe);
    pipe->setDataHandler([this](const Data& data) { received.push_back(data); });
  }
  void scalablePipeManagerPipeDidDisconnect(SJScalablePipeManager&, const std::shared_ptr<SJPipe>&,
                                            const std::optional<Error>& e) override {
    record("disconnect", e);
  }

 private:
  void record(const char* what, const std::optional<Error>& e) {
    events.push_back(what);
    errors.push_back(e);
  }
};

inline bool hasCode(const std::optional<Error>& e, const char* domain, std::int64_t code) {
  return e && e->is(domain, code);
}

}  // namespace platform::bluetooth::testing
