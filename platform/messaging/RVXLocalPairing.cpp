#include "platform/messaging/RVXLocalPairing.h"

#include "platform/messaging/RVXDeliveryStatistics.h"

#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/LinkEngine.h"

namespace platform::messaging {
namespace {

QueuePtr orDefault(QueuePtr queue) { return queue ? queue : dispatch::Queue::global(dispatch::QoS::Default); }

// Sends the request; `answer` turns the reply into the completion's call on `queue`.
void call(const char* name, Dictionary body, QueuePtr queue,
          std::function<void(const Dictionary&, const std::optional<Error>&)> answer) {
  queue = orDefault(std::move(queue));
  LinkConnection::current()->request(
      name, std::move(body), [queue, answer](const Dictionary& reply, const std::optional<Error>& error) {
        queue->async([answer, reply, error] { answer(reply, error); });
      });
}

void failLater(QueuePtr queue, std::function<void()> fn) { orDefault(std::move(queue))->async(std::move(fn)); }

void simple(const char* name, Dictionary body, RVXCompletion completion, QueuePtr queue) {
  call(name, std::move(body), std::move(queue), [completion](const Dictionary&, const std::optional<Error>& error) {
    if (completion) completion(error);
  });
}

Dictionary uuidBody(const Uuid& uuid) { return Dictionary{{"uuid", Value(uuid.string())}}; }

// A device argument: its Bluetooth UUID, or the error the completion gets.
std::optional<Uuid> deviceUUID(const std::shared_ptr<RVXDevice>& device) {
  if (!device || !device->nsuuid()) return std::nullopt;
  return device->nsuuid();
}

Error noDevice() { return makeRVXError(kRVXErrorInvalidArgument, "No device with a Bluetooth UUID given"); }

void deviceCall(const char* name, const std::shared_ptr<RVXDevice>& device, RVXCompletion completion, QueuePtr queue) {
  auto uuid = deviceUUID(device);
  if (!uuid) {
    failLater(std::move(queue), [completion] {
      if (completion) completion(noDevice());
    });
    return;
  }
  simple(name, uuidBody(*uuid), std::move(completion), std::move(queue));
}

void optionalUUIDCall(const char* name, const std::optional<Uuid>& uuid, RVXCompletion completion, QueuePtr queue) {
  if (!uuid) {
    failLater(std::move(queue), [completion] {
      if (completion) completion(noDevice());
    });
    return;
  }
  simple(name, uuidBody(*uuid), std::move(completion), std::move(queue));
}

void uuidList(const char* name, RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  call(name, {}, std::move(queue), [completion](const Dictionary& reply, const std::optional<Error>& error) {
    std::vector<Uuid> devices;
    if (const Array* list = reply.get("uuids").asArray())
      for (const auto& v : *list)
        if (const std::string* s = v.asString())
          if (auto uuid = Uuid::parse(*s)) devices.push_back(*uuid);
    if (completion) completion(devices, error);
  });
}

Dictionary servicesBody(const RVXServiceNames& services) {
  Dictionary body;
  if (!services) return body;
  Array names;
  for (const auto& name : *services) names.emplace_back(name);
  body.set("services", Value(std::move(names)));
  return body;
}

RVXServiceNames servicesOf(const Value& value) {
  const Array* list = value.asArray();
  if (!list) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& v : *list)
    if (const std::string* s = v.asString()) names.push_back(*s);
  return names;
}

}  // namespace

void RVXLocalPairingRedeliverMessages(const std::shared_ptr<RVXDevice>& device, RVXCompletion completion,
                                      QueuePtr queue) {
  deviceCall(control::kRedeliver, device, std::move(completion), std::move(queue));
}

void RVXLocalPairingGetAllowedTrafficClassifiersForDevice(const std::shared_ptr<RVXDevice>& device,
                                                          RVXClassifiersCompletion completion, QueuePtr queue) {
  auto uuid = deviceUUID(device);
  if (!uuid) {
    failLater(std::move(queue), [completion] {
      if (completion) completion({}, noDevice());
    });
    return;
  }
  call(control::kGetClassifiers, uuidBody(*uuid), std::move(queue),
       [completion](const Dictionary& reply, const std::optional<Error>& error) {
         std::set<std::string> classifiers;
         if (const Array* list = reply.get("classifiers").asArray())
           for (const auto& v : *list)
             if (const std::string* s = v.asString()) classifiers.insert(*s);
         if (completion) completion(classifiers, error);
       });
}

void RVXLocalPairingSetAllowedTrafficClassifiersForDevice(const std::set<std::string>& classifiers,
                                                          const std::shared_ptr<RVXDevice>& device,
                                                          RVXCompletion completion, QueuePtr queue) {
  auto uuid = deviceUUID(device);
  if (!uuid) {
    failLater(std::move(queue), [completion] {
      if (completion) completion(noDevice());
    });
    return;
  }
  Array list;
  for (const auto& c : classifiers) list.emplace_back(c);
  Dictionary body = uuidBody(*uuid);
  body.set("classifiers", Value(std::move(list)));
  simple(control::kSetClassifiers, std::move(body), std::move(completion), std::move(queue));
}

void RVXLocalPairingDropAllMessagesWithoutAnyAllowedTrafficClassifier(const std::shared_ptr<RVXDevice>& device,
                                                                      RVXCompletion completion, QueuePtr queue) {
  deviceCall(control::kDropUnallowed, device, std::move(completion), std::move(queue));
}

void RVXLocalPairingGetPairedDevicesWithCompletionBlock(RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  uuidList(control::kGetPaired, std::move(completion), std::move(queue));
}

void RVXLocalPairingGetPairingDevicesWithCompletionBlock(RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  uuidList(control::kGetPairing, std::move(completion), std::move(queue));
}

void RVXLocalPairingGetDevicesWithoutLinkKey(RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  uuidList(control::kKeyless, std::move(completion), std::move(queue));
}

void RVXLocalPairingDeletePairedDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  simple(control::kDelete, uuidBody(bluetoothUUID), std::move(completion), std::move(queue));
}

void RVXLocalPairingUnpairStartForDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  simple(control::kUnpairStart, uuidBody(bluetoothUUID), std::move(completion), std::move(queue));
}

void RVXLocalPairingStopForDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  simple(control::kStop, uuidBody(bluetoothUUID), std::move(completion), std::move(queue));
}

void RVXLocalPairingUnpairForDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  simple(control::kUnpair, uuidBody(bluetoothUUID), std::move(completion), std::move(queue));
}

void RVXLocalPairingAddPairedDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  simple(control::kAdd, uuidBody(bluetoothUUID), std::move(completion), std::move(queue));
}

void RVXLocalPairingAddPairedDevice(const Uuid& bluetoothUUID, const Data& linkKey, RVXCompletion completion,
                                    QueuePtr queue) {
  Dictionary body = uuidBody(bluetoothUUID);
  body.set("key", Value(linkKey));
  simple(control::kAdd, std::move(body), std::move(completion), std::move(queue));
}

void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<Uuid>& bluetoothUUID, RVXCompletion completion,
                                                  QueuePtr queue) {
  optionalUUIDCall(control::kSetupCompleted, bluetoothUUID, std::move(completion), std::move(queue));
}

void RVXLocalPairingConnectPairedDevice(const std::optional<Uuid>& bluetoothUUID, RVXCompletion completion,
                                        QueuePtr queue) {
  optionalUUIDCall(control::kConnect, bluetoothUUID, std::move(completion), std::move(queue));
}

void RVXGetPairedDevicesWithCompletionBlock(RVXPairedIDsCompletion completion, QueuePtr queue) {
  call(control::kPairedIDs, {}, std::move(queue), [completion](const Dictionary& reply, const std::optional<Error>& error) {
    std::vector<std::string> ids;
    if (const Array* list = reply.get("ids").asArray())
      for (const auto& v : *list)
        if (const std::string* s = v.asString()) ids.push_back(*s);
    if (completion) completion(ids, error);
  });
}

void RVXLocalPairingSwitchActivePairedDevice(const std::optional<Uuid>& bluetoothUUID, RVXCompletion completion,
                                             QueuePtr queue) {
  simple(control::kSwitch, bluetoothUUID ? uuidBody(*bluetoothUUID) : Dictionary{}, std::move(completion),
         std::move(queue));
}

void RVXInitialLocalSyncStartedForServices(const RVXServiceNames& services) {
  LinkConnection::current()->post(control::kInitialSyncStarted, servicesBody(services));
}

void RVXInitialLocalSyncCompletedForServices(const RVXServiceNames& services) {
  LinkConnection::current()->post(control::kInitialSyncCompleted, servicesBody(services));
}

void RVXLocalPairingReunionSyncStartedForServices(const RVXServiceNames& services, RVXCompletion completion,
                                                  QueuePtr queue) {
  simple(control::kReunionSyncStarted, servicesBody(services), std::move(completion), std::move(queue));
}

void RVXLocalPairingReunionSyncCompletedForServices(const RVXServiceNames& services, RVXCompletion completion,
                                                    QueuePtr queue) {
  simple(control::kReunionSyncCompleted, servicesBody(services), std::move(completion), std::move(queue));
}

void RVXGetLocalSyncStateWithCompletionBlock(RVXLocalSyncStateCompletion completion, QueuePtr queue) {
  call(control::kLocalSyncState, {}, std::move(queue),
       [completion](const Dictionary& reply, const std::optional<Error>& error) {
         RVXLocalSyncState state;
         state.initialSyncActive = reply.get("initial").asBool().value_or(false);
         state.reunionSyncActive = reply.get("reunion").asBool().value_or(false);
         state.initialServices = servicesOf(reply.get("initialServices"));
         state.reunionServices = servicesOf(reply.get("reunionServices"));
         if (completion) completion(state, error);
       });
}

void RVXGetDeliveryStatisticsWithCompletionBlock(RVXDeliveryStatisticsCompletion completion, QueuePtr queue) {
  call(control::kDeliveryStatistics, {}, std::move(queue),
       [completion](const Dictionary& reply, const std::optional<Error>& error) {
         if (completion) completion(error ? Dictionary() : reply, error);
       });
}

}  // namespace platform::messaging
