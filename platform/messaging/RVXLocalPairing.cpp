/*
 * Turns each local-pairing function into a call on the link service's control channel and brings
 * the reply back on the caller's queue. The functions choose a method and its arguments; the small
 * templates at the top do the rest: simple() for calls that return a status, uuidList() for lists
 * of devices, optionalUUIDCall() and deviceCall() for arguments that may lack a UUID. Replies with
 * a body of another shape are unpacked in place. No state is kept here, and the channel is looked
 * up anew for each call.
 */
#include "platform/messaging/RVXLocalPairing.h"

#include "platform/messaging/RVXDeliveryStatistics.h"

#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/LinkEngine.h"

namespace platform::messaging {
namespace {

QueuePtr orDefault(QueuePtr queue) { return queue ? queue : dispatch::Queue::global(dispatch::QoS::Default); }

// Asked for on each call and not cached, so a call goes to whatever connection is current at that
// moment.
ipc::Client<LinkControl> linkControl() { return LinkConnection::current()->control(); }

template <class R>
std::optional<Error> errorOf(const R& result) {
  // Result and Status both test true on success, so one template serves both. Nothing returned
  // means success, which is the form the completions take.
  if (result) return std::nullopt;
  return result.error();
}

// The callback of a call, which hands its result to `answer` on `queue`.
template <class M, class F>
auto onQueue(const M&, QueuePtr queue, F answer) {
  // The default queue is settled here, before the call goes out, so the reply callback has a queue
  // to use whether or not the caller gave one.
  queue = orDefault(std::move(queue));
  return [queue, answer](typename M::Result result) {
    // The result is moved into the block because the callback returns before the block runs. The
    // completion therefore never runs inside the channel's own callback.
    queue->async([answer, result = std::move(result)] { answer(result); });
  };
}

// An argument error found before any call is made still takes the asynchronous route, so a caller
// never sees its completion run before the function returns.
void failLater(QueuePtr queue, std::function<void()> fn) { orDefault(std::move(queue))->async(std::move(fn)); }

template <class M, class... A>
void simple(const M& method, RVXCompletion completion, QueuePtr queue, A&&... arguments) {
  // The method object is passed twice: once to name the call, once so that onQueue() can take the
  // result type from it. An empty completion is tested when the reply comes, not before, so the
  // call is made either way.
  linkControl().call(method, std::forward<A>(arguments)...,
                 onQueue(method, std::move(queue), [completion](const Status& status) {
                   if (completion) completion(errorOf(status));
                 }));
}

// A device argument: its Bluetooth UUID, or the error the completion gets.
std::optional<Uuid> deviceUUID(const std::shared_ptr<RVXDevice>& device) {
  // A null device and a device without a UUID are treated alike; both end as noDevice() in the
  // callers.
  if (!device || !device->nsuuid()) return std::nullopt;
  return device->nsuuid();
}

Error noDevice() { return makeRVXError(kRVXErrorInvalidArgument, "No device with a Bluetooth UUID given"); }

template <class M>
void optionalUUIDCall(const M& method, const std::optional<Uuid>& uuid, RVXCompletion completion, QueuePtr queue) {
  // For calls where a UUID is required. Without one nothing is sent to the link service, and the
  // completion gets the invalid-argument error on its queue.
  if (!uuid) {
    failLater(std::move(queue), [completion] {
      if (completion) completion(noDevice());
    });
    return;
  }
  simple(method, std::move(completion), std::move(queue), uuid->string());
}

template <class M>
void deviceCall(const M& method, const std::shared_ptr<RVXDevice>& device, RVXCompletion completion, QueuePtr queue) {
  optionalUUIDCall(method, deviceUUID(device), std::move(completion), std::move(queue));
}

template <class M>
void uuidList(const M& method, RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  linkControl().call(method, onQueue(method, std::move(queue), [completion](const Result<std::vector<std::string>>& reply) {
                   std::vector<Uuid> devices;
                   // Texts that do not parse as a UUID are skipped, so the list can be shorter
                   // than the reply. On failure the list is empty and the error tells it apart
                   // from a reply that named no device.
                   if (reply)
                     for (const auto& text : *reply)
                       if (auto uuid = Uuid::parse(text)) devices.push_back(*uuid);
                   if (completion) completion(devices, errorOf(reply));
                 }));
}

std::optional<Array> servicesBody(const RVXServiceNames& services) {
  // No list and an empty list are different things here: no list stands for all services, an empty
  // one names none. Both survive the way out and the way back through servicesOf().
  if (!services) return std::nullopt;
  Array names;
  for (const auto& name : *services) names.emplace_back(name);
  return names;
}

RVXServiceNames servicesOf(const std::optional<Array>& list) {
  if (!list) return std::nullopt;
  std::vector<std::string> names;
  // Items that are not strings are passed over; the rest keep their order.
  for (const auto& v : *list)
    if (const std::string* s = v.asString()) names.push_back(*s);
  return names;
}

}  // namespace

void RVXLocalPairingRedeliverMessages(const std::shared_ptr<RVXDevice>& device, RVXCompletion completion,
                                      QueuePtr queue) {
  deviceCall(LinkControl::kRedeliver, device, std::move(completion), std::move(queue));
}

void RVXLocalPairingGetAllowedTrafficClassifiersForDevice(const std::shared_ptr<RVXDevice>& device,
                                                          RVXClassifiersCompletion completion, QueuePtr queue) {
  // Spelled out here, not sent through deviceCall(), because this completion takes a set as well
  // as an error and must get an empty set when it fails.
  auto uuid = deviceUUID(device);
  if (!uuid) {
    failLater(std::move(queue), [completion] {
      if (completion) completion({}, noDevice());
    });
    return;
  }
  linkControl().call(LinkControl::kGetClassifiers, uuid->string(),
                 onQueue(LinkControl::kGetClassifiers, std::move(queue),
                         [completion](const Result<std::vector<std::string>>& reply) {
                           // The reply is a list; the set sorts it and folds duplicates, so {"b",
                           // "a", "b"} becomes {"a", "b"}. A failed call leaves it empty, so the
                           // error has to be looked at before an empty set is read as "none
                           // configured".
                           std::set<std::string> classifiers;
                           if (reply) classifiers.insert(reply->begin(), reply->end());
                           if (completion) completion(classifiers, errorOf(reply));
                         }));
}

void RVXLocalPairingSetAllowedTrafficClassifiersForDevice(const std::set<std::string>& classifiers,
                                                          const std::shared_ptr<RVXDevice>& device,
                                                          RVXCompletion completion, QueuePtr queue) {
  // Checked before the list is built; simple() itself sends whatever text it is given and knows
  // nothing of devices.
  auto uuid = deviceUUID(device);
  if (!uuid) {
    failLater(std::move(queue), [completion] {
      if (completion) completion(noDevice());
    });
    return;
  }
  Array list;
  // Goes out in the set's sorted order. An empty set is sent as an empty list, not left out.
  for (const auto& c : classifiers) list.emplace_back(c);
  simple(LinkControl::kSetClassifiers, std::move(completion), std::move(queue), uuid->string(), std::move(list));
}

void RVXLocalPairingDropAllMessagesWithoutAnyAllowedTrafficClassifier(const std::shared_ptr<RVXDevice>& device,
                                                                      RVXCompletion completion, QueuePtr queue) {
  deviceCall(LinkControl::kDropUnallowed, device, std::move(completion), std::move(queue));
}

void RVXLocalPairingGetPairedDevicesWithCompletionBlock(RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  uuidList(LinkControl::kGetPaired, std::move(completion), std::move(queue));
}

void RVXLocalPairingGetPairingDevicesWithCompletionBlock(RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  uuidList(LinkControl::kGetPairing, std::move(completion), std::move(queue));
}

void RVXLocalPairingGetDevicesWithoutLinkKey(RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  uuidList(LinkControl::kKeyless, std::move(completion), std::move(queue));
}

void RVXLocalPairingDeletePairedDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  simple(LinkControl::kDelete, std::move(completion), std::move(queue), bluetoothUUID.string());
}

void RVXLocalPairingUnpairStartForDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  simple(LinkControl::kUnpairStart, std::move(completion), std::move(queue), bluetoothUUID.string());
}

void RVXLocalPairingStopForDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  simple(LinkControl::kStop, std::move(completion), std::move(queue), bluetoothUUID.string());
}

void RVXLocalPairingUnpairForDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  simple(LinkControl::kUnpair, std::move(completion), std::move(queue), bluetoothUUID.string());
}

void RVXLocalPairingAddPairedDevice(const Uuid& bluetoothUUID, RVXCompletion completion, QueuePtr queue) {
  // The explicit empty optional fills the key argument of the same method that the overload with a
  // key uses, so the link service can tell "no key given" from a key.
  simple(LinkControl::kAdd, std::move(completion), std::move(queue), bluetoothUUID.string(), std::nullopt);
}

void RVXLocalPairingAddPairedDevice(const Uuid& bluetoothUUID, const Data& linkKey, RVXCompletion completion,
                                    QueuePtr queue) {
  // The key travels as a data value in the argument that the overload above leaves empty.
  simple(LinkControl::kAdd, std::move(completion), std::move(queue), bluetoothUUID.string(), Value(linkKey));
}

void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<Uuid>& bluetoothUUID, RVXCompletion completion,
                                                  QueuePtr queue) {
  optionalUUIDCall(LinkControl::kSetupCompleted, bluetoothUUID, std::move(completion), std::move(queue));
}

void RVXLocalPairingConnectPairedDevice(const std::optional<Uuid>& bluetoothUUID, RVXCompletion completion,
                                        QueuePtr queue) {
  optionalUUIDCall(LinkControl::kConnect, bluetoothUUID, std::move(completion), std::move(queue));
}

void RVXGetPairedDevicesWithCompletionBlock(RVXPairedIDsCompletion completion, QueuePtr queue) {
  // The identifiers are handed on as the texts that came, unlike uuidList(), which parses them and
  // drops those it cannot read.
  linkControl().call(LinkControl::kPairedIDs,
                 onQueue(LinkControl::kPairedIDs, std::move(queue),
                         [completion](const Result<std::vector<std::string>>& reply) {
                           if (completion) completion(reply ? *reply : std::vector<std::string>{}, errorOf(reply));
                         }));
}

void RVXLocalPairingSwitchActivePairedDevice(const std::optional<Uuid>& bluetoothUUID, RVXCompletion completion,
                                             QueuePtr queue) {
  // An absent UUID is a valid request here, meaning no active device. It is therefore sent as an
  // empty argument and does not go through optionalUUIDCall(), which would refuse it.
  simple(LinkControl::kSwitch, std::move(completion), std::move(queue),
         bluetoothUUID ? std::optional<std::string>(bluetoothUUID->string()) : std::nullopt);
}

void RVXInitialLocalSyncStartedForServices(const RVXServiceNames& services) {
  // send() takes no callback, so a caller learns nothing about failure; the reunion notices below
  // use simple() and do report.
  linkControl().send(LinkControl::kInitialSyncStarted, servicesBody(services));
}

void RVXInitialLocalSyncCompletedForServices(const RVXServiceNames& services) {
  linkControl().send(LinkControl::kInitialSyncCompleted, servicesBody(services));
}

void RVXLocalPairingReunionSyncStartedForServices(const RVXServiceNames& services, RVXCompletion completion,
                                                  QueuePtr queue) {
  simple(LinkControl::kReunionSyncStarted, std::move(completion), std::move(queue), servicesBody(services));
}

void RVXLocalPairingReunionSyncCompletedForServices(const RVXServiceNames& services, RVXCompletion completion,
                                                    QueuePtr queue) {
  simple(LinkControl::kReunionSyncCompleted, std::move(completion), std::move(queue), servicesBody(services));
}

void RVXGetLocalSyncStateWithCompletionBlock(RVXLocalSyncStateCompletion completion, QueuePtr queue) {
  using State = LinkControl::Names;
  linkControl().call(LinkControl::kLocalSyncState,
                 onQueue(LinkControl::kLocalSyncState, std::move(queue),
                         [completion](const Result<std::tuple<bool, bool, State, State>>& reply) {
                           // Starts with both flags false and no service lists, and that is what
                           // the completion gets beside the error when the call fails.
                           RVXLocalSyncState state;
                           if (reply) {
                             // The tuple is positional: the two flags come first, initial before
                             // reunion, then the two service lists in the same order. Swapping two
                             // of the same type would still compile.
                             state.initialSyncActive = std::get<0>(*reply);
                             state.reunionSyncActive = std::get<1>(*reply);
                             state.initialServices = servicesOf(std::get<2>(*reply));
                             state.reunionServices = servicesOf(std::get<3>(*reply));
                           }
                           if (completion) completion(state, errorOf(reply));
                         }));
}

void RVXGetOpenServicesWithCompletionBlock(RVXServiceNamesCompletion completion, QueuePtr queue) {
  linkControl().call(LinkControl::kOpenServices,
                     onQueue(LinkControl::kOpenServices, std::move(queue),
                             [completion](const Result<std::vector<std::string>>& reply) {
                               if (completion) completion(reply ? *reply : std::vector<std::string>(), errorOf(reply));
                             }));
}

void RVXGetDeliveryStatisticsWithCompletionBlock(RVXDeliveryStatisticsCompletion completion, QueuePtr queue) {
  linkControl().call(LinkControl::kDeliveryStatistics,
                 onQueue(LinkControl::kDeliveryStatistics, std::move(queue),
                         [completion](const Result<Dictionary>& reply) {
                           if (completion) completion(reply ? *reply : Dictionary(), errorOf(reply));
                         }));
}

}  // namespace platform::messaging
