// ZRRemoteObject: the registry daemon's link to the paired wrist device over one named
// service of the device-to-device messaging service. It sends protocol-buffer peer records
// tagged with a message type number, keeps each send's callbacks until the service reports
// the send, a response arrives or a response time-out fires, and hands incoming requests
// and responses to the handlers its subclass registered. It also tracks the service's
// default paired device, the nearby and connected state, the available and unavailable
// notices, the device identifiers and the traffic classes of the paired device.
//
// Making a link: a subclass's factory (for example ZRRemoteObjectClassD::create) or, for a
// link without handlers, ZRRemoteObject::create. The factory opens the service, registers
// the handlers, becomes the service's delegate and holds the link disconnected until the
// owner calls setDisconnected(false).
//
// Contract:
// - Queues. The messaging queue (label: the service name) owns the send callbacks (each
//   waiting in the peer layer's matcher: its sent report, and its response with its timer),
//   the action table and the delivery suspension; every service callback arrives there. The default-paired-device queue (".DPD") owns the connectivity fields;
//   the delegate queue (".delegate") owns the delegate and the observers. The incoming
//   delivery queue (".incomingDeliveryQueue") targets the client queue.
// - Callbacks. Sent reports, failed and timed-out response callbacks and every delegate or
//   observer call run on the client queue. Matched responses and incoming handlers run on
//   the incoming delivery queue, so one at a time, in arrival order, serialised with the
//   client queue's other work.
// - Each sent report and each response callback is called exactly once: with the outcome,
//   or, when the link is invalidated or destroyed first, with the invalidation error
//   (sent report) or an empty message (response). A response that arrives after its
//   callback was used is ignored.
// - A request with a response callback and no response time-out waits for its response, a
//   failure report or invalidation; the response time-out is a persistent timer that never
//   fires early.
// - Incoming delivery: a link that is not always connected holds incoming requests and
//   matched responses from its creation until it is first announced available, and again
//   while it is announced unavailable; they then run in arrival order.
// - Sends may be made from any queue except the messaging queue (asserted); synchronous
//   getters must not be called on the queue they read.
// - Errors of a send: no service device for the UUID gives
//   kZRRemoteObjectNoDefaultPairedDeviceErrorDomain code 2; a refusal passes the service's
//   error; invalidation gives kZRRemoteObjectInvalidatedErrorDomain code 567.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/links/ZRImmutableRVXDevice.h"
#include "daemons/registry/links/ZRRemoteObjectDelegate.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/PersistentTimer.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/messaging/peer/Matcher.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/protobuf/Codable.h"

namespace quellind {

inline constexpr const char* kZRRemoteObjectNoDefaultPairedDeviceErrorDomain =
    "com.orvek.veskregistry.rvx.nodefaultpaireddevice";
inline constexpr std::int64_t kZRRemoteObjectNoDefaultPairedDeviceErrorCode = 2;
inline constexpr const char* kZRRemoteObjectFailErrorDomain = "com.orvek.veskregistry.rvx.fail";
inline constexpr std::int64_t kZRRemoteObjectFailErrorCode = 2;
inline constexpr const char* kZRRemoteObjectFailNoErrorErrorDomain = "com.orvek.veskregistry.rvx.failnoerror";
inline constexpr std::int64_t kZRRemoteObjectFailNoErrorErrorCode = 1;
inline constexpr const char* kZRRemoteObjectInvalidatedErrorDomain = "com.orvek.quellind";
inline constexpr std::int64_t kZRRemoteObjectInvalidatedErrorCode = 567;
inline constexpr const char* kZRRemoteObjectInvalidatedDescription = "ZRRemoteObject invalidated";

// A traffic-classifier query that has not completed after this long is given up: the
// link goes on as if the device had no allowed class, which makes it ask its owner again.
inline constexpr double kZRTrafficClassesQueryTimeout = 5.0;

// What every handler and response callback receives.
class ZRRemoteObjectMessage {
 public:
  ZRRemoteObjectMessage(std::shared_ptr<platform::messaging::RVXProtobuf> protobuf,
                        std::optional<platform::Uuid> rvxBTUUID)
      : protobuf_(std::move(protobuf)), rvxBTUUID_(rvxBTUUID) {}

  // The envelope as received: data, type, response flag and context.
  const std::shared_ptr<platform::messaging::RVXProtobuf>& protobuf() const { return protobuf_; }
  void setProtobuf(std::shared_ptr<platform::messaging::RVXProtobuf> protobuf) { protobuf_ = std::move(protobuf); }
  // The sending device's Bluetooth UUID; empty when the service knows no such device.
  const std::optional<platform::Uuid>& rvxBTUUID() const { return rvxBTUUID_; }
  void setRVXBTUUID(std::optional<platform::Uuid> uuid) { rvxBTUUID_ = uuid; }

 private:
  std::shared_ptr<platform::messaging::RVXProtobuf> protobuf_;
  std::optional<platform::Uuid> rvxBTUUID_;
};
using ZRRemoteObjectMessagePtr = std::shared_ptr<ZRRemoteObjectMessage>;

class ZRRemoteObject;

// One entry of the incoming-action table: a handler of the link's own class, or none.
struct ZRPBSelectorItem {
  using Method = std::function<void(ZRRemoteObject& link, const ZRRemoteObjectMessagePtr& message)>;
  std::string selector;  // the handler's name, for logs; empty for none
  Method method;         // empty for none
};

// The action key of a message type: bit 16 is the response flag.
constexpr std::uint32_t ZRActionKey(std::uint16_t type, bool isResponse) {
  return (isResponse ? 0x10000u : 0u) + type;
}

enum class ZRAlwaysConnected { No, Yes };

// The parameters of one send that callers choose; what is not given is none.
struct ZRSendOptions {
  std::optional<double> timeout;          // seconds; none: the service's longest
  std::optional<double> responseTimeout;  // seconds; none: wait without a timer
  std::optional<std::string> description;  // for logs; none: the record's class
  std::optional<std::string> onlyOneFor;   // the service's queue-one identifier
  std::int64_t priority = 300;
};

class ZRRemoteObject : public platform::messaging::RVXServiceDelegate,
                       public std::enable_shared_from_this<ZRRemoteObject> {
 public:
  using QueuePtr = std::shared_ptr<platform::dispatch::Queue>;
  using SentBlock = std::function<void(const std::optional<platform::Error>& error)>;
  // An empty message: the send failed, its response timed out or the link went away.
  using ResponseBlock = std::function<void(const ZRRemoteObjectMessagePtr& message)>;

  // A link without handlers. No client queue: the link makes one (service name + ".client").
  static std::shared_ptr<ZRRemoteObject> create(const std::string& serviceName,
                                                ZRAlwaysConnected alwaysConnected = ZRAlwaysConnected::No,
                                                QueuePtr clientQueue = nullptr,
                                                std::weak_ptr<ZRRemoteObjectDelegate> delegate = {});
  ~ZRRemoteObject() override;
  ZRRemoteObject(const ZRRemoteObject&) = delete;
  ZRRemoteObject& operator=(const ZRRemoteObject&) = delete;

  const std::string& serviceName() const { return serviceName_; }
  const QueuePtr& clientQueue() const { return clientQueue_; }
  const QueuePtr& incomingMessageDeliveryQueue() const { return incomingMessageDeliveryQueue_; }
  const QueuePtr& rvxQueue() const { return rvxQueue_; }
  // Synchronous on the messaging queue.
  bool isIncomingMessageDeliveryQueueSuspended() const;
  // Empty after invalidate().
  std::shared_ptr<platform::messaging::RVXService> service() const;

  // ---- sending (asynchronous on the messaging queue) -------------------------------------
  // The record's encoding is taken at the call; its class name stands in logs when no
  // description is given.
  void sendRequest(const platform::protobuf::Codable& message, std::uint16_t type, const platform::Uuid& toRVXBTUUID);
  void sendRequest(const platform::protobuf::Codable& message, std::uint16_t type, const platform::Uuid& toRVXBTUUID,
                   SentBlock didSend);
  void sendRequest(const platform::protobuf::Codable& message, std::uint16_t type, std::optional<double> withTimeout,
                   const platform::Uuid& toRVXBTUUID, SentBlock didSend);
  void sendRequest(const platform::protobuf::Codable& message, std::uint16_t type, std::optional<double> withTimeout,
                   std::optional<std::string> withDescription, const platform::Uuid& toRVXBTUUID, SentBlock didSend);
  void sendRequest(const platform::protobuf::Codable& message, std::uint16_t type, const ZRSendOptions& options,
                   const platform::Uuid& toRVXBTUUID, SentBlock didSend, ResponseBlock andResponse);
  // Answers a received request; it goes to the request's sender (its rvxBTUUID). The
  // options' response time-out is not used.
  void sendResponse(const platform::protobuf::Codable& message, std::uint16_t type,
                    const ZRRemoteObjectMessagePtr& withRequest, const ZRSendOptions& options, SentBlock didSend);
  // Sends to devices named by their unique-ID overrides: to all of them, or, when one is
  // not found, to none (kZRRemoteObjectFailErrorDomain code 2).
  void sendCloudRequest(const platform::protobuf::Codable& message, std::uint16_t type, const ZRSendOptions& options,
                        const std::set<std::string>& toDestinations, SentBlock didSend, ResponseBlock andResponse);
  void sendCloudResponse(const platform::protobuf::Codable& message, std::uint16_t type,
                         const ZRRemoteObjectMessagePtr& withRequest, const ZRSendOptions& options, SentBlock didSend);

  // Asks the service to deliver again the held messages of the default paired device.
  void redeliverMessages();
  // Ends the link: pending sent reports get the invalidation error, pending response
  // callbacks an empty message, and nothing further is received. Not reopened.
  void invalidate();

  // Read the service on the caller's queue. Empty when no device has that UUID.
  std::optional<std::string> rvxDeviceIdentifierForBTUUID(const platform::Uuid& uuid) const;
  // The Bluetooth UUID of the device the messaging service routes to, as its last device
  // list says (whether or not the device is ready); none when it names none.
  std::optional<platform::Uuid> defaultPairedDeviceBTUUID() const;
  std::optional<std::string> deprecatedRVXDeviceIdentifierForBTUUID(const platform::Uuid& uuid) const;

  // ---- default paired device and connectivity --------------------------------------------
  // Synchronous on the default-paired-device queue: the stored device, empty while the
  // link is held disconnected.
  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const;
  // The stored device, also while held disconnected.
  std::shared_ptr<ZRImmutableRVXDevice> rawDefaultPairedDevice() const;
  void setDefaultPairedDevice(std::shared_ptr<ZRImmutableRVXDevice> device);
  bool isRVXNearby() const;     // false while held disconnected
  bool isRVXConnected() const;  // false while held disconnected
  void setRVXNearby(bool nearby);
  void setRVXConnected(bool connected);
  bool isDisconnected() const;
  // Holding the link disconnected announces it unavailable (after an available notice),
  // not nearby and not connected; releasing it announces it available again when a device
  // is stored, re-asks for the traffic classes and announces the device's state.
  void setDisconnected(bool disconnected);
  bool isRVXConnectedNotification() const;
  void setIsRVXConnectedNotification(bool announced);
  bool hasAccounts() const;
  void setHasAccounts(bool hasAccounts);
  // Empty until the first device list has been seen.
  std::optional<std::set<std::string>> deviceUniqueIdentifiers() const;
  void setDeviceUniqueIdentifiers(std::set<std::string> identifiers);
  // Synchronous on the messaging queue.
  bool isAlwaysConnected() const;
  // Asynchronous on the messaging queue; true also resumes incoming delivery.
  void setIsAlwaysConnected(bool alwaysConnected);

  // ---- delegate and observers (the delegate queue) ---------------------------------------
  std::shared_ptr<ZRRemoteObjectDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ZRRemoteObjectDelegate> delegate);
  void addConnectivityObserver(std::weak_ptr<ZRRemoteObjectConnectivityObserver> observer);
  void removeConnectivityObserver(const ZRRemoteObjectConnectivityObserver* observer);
  std::vector<std::shared_ptr<ZRRemoteObjectConnectivityObserver>> connectivityObservers() const;
  void setConnectivityObservers(std::vector<std::weak_ptr<ZRRemoteObjectConnectivityObserver>> observers);

  // ---- traffic classes -------------------------------------------------------------------
  // Blocks the caller until the service answers, at most kZRTrafficClassesQueryTimeout
  // seconds; empty when there is no default paired device. A query that fails or times out
  // is logged and answers an empty set.
  std::optional<std::set<std::string>> trafficClasses() const;
  // Asks the delegate for the classes of the default paired device and applies them.
  void updateTrafficClasses();
  void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses> classes);

  // ---- the messaging service's calls (on the messaging queue) ----------------------------
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;
  void serviceActiveAccountsChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                                    const platform::messaging::RVXAccountList& accounts) override;
  void serviceDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                             const platform::messaging::RVXDeviceList& devices) override;
  void serviceNearbyDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                                   const platform::messaging::RVXDeviceList& devices) override;
  void serviceConnectedDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                                      const platform::messaging::RVXDeviceList& devices) override;
  void serviceDidSwitchActivePairedDevice(const std::shared_ptr<platform::messaging::RVXService>& service,
                                          const std::shared_ptr<platform::messaging::RVXDevice>& device,
                                          std::function<void()> acknowledgementBlock) override;
  void serviceAllowedTrafficClassifiersDidReset(
      const std::shared_ptr<platform::messaging::RVXService>& service) override;

  // Every registered incoming message comes here, on the messaging queue.
  void handleIncomingMessage(const std::shared_ptr<platform::messaging::RVXProtobuf>& protobuf);

  // The default-paired-device rule: the first default paired device of the list, when the
  // service has an account and the device reports its pairing protocol version or its
  // maximum compatibility version. Also stores hasAccounts.
  std::shared_ptr<ZRImmutableRVXDevice> areAccountsAndDevicesPresent(
      const platform::messaging::RVXAccountList& accounts, const platform::messaging::RVXDeviceList& devices);

 protected:
  struct Private {};

 public:
  ZRRemoteObject(Private, const std::string& serviceName, ZRAlwaysConnected alwaysConnected, QueuePtr clientQueue,
                 std::weak_ptr<ZRRemoteObjectDelegate> delegate);

 protected:
  // Opens the service, registers the handlers, becomes the service's delegate, holds the
  // link disconnected and evaluates the service's devices. Called once by the factories,
  // right after construction.
  void start();

  // Called once by start(), after the service is opened and before the link becomes its
  // delegate. Subclasses register their handlers here.
  virtual void registerProtobufHandlers() {}

  // A handler takes one message and runs on the incoming delivery queue. An empty handler
  // stores an empty entry for requests; for responses it stores nothing, and responses are
  // only matched to their send's callback.
  template <typename Derived>
  using Handler = void (Derived::*)(const ZRRemoteObjectMessagePtr& message);

  template <typename Derived>
  void setProtobufActionForIncomingRequestsOfType(const char* selector, Handler<Derived> handler,
                                                  std::uint16_t type) {
    storeAndRegister(makeItem(selector, handler), type, false);
  }
  template <typename Derived>
  void setProtobufActionForIncomingResponsesOfType(const char* selector, Handler<Derived> handler,
                                                   std::uint16_t type) {
    storeAndRegister(makeItem(selector, handler), type, true);
  }

  // The requests of the protocol's messages this side receives go to the endpoint's
  // handlers, on the incoming delivery queue and held with it as any handler's are. Their
  // answers, and the answers to this link's requests, stay with the link's sends.
  template <platform::messaging::peer::Protocol Def>
  void receiveRequestsThrough(const std::shared_ptr<platform::messaging::peer::Endpoint<Def>>& endpoint) {
    std::weak_ptr<platform::messaging::peer::Endpoint<Def>> weak = endpoint;
    for (auto type : endpoint->requestTypes()) {
      ZRPBSelectorItem item;
      item.selector = Def::kServiceName;
      item.method = [weak](ZRRemoteObject&, const ZRRemoteObjectMessagePtr& message) {
        if (auto end = weak.lock()) (void)end->receive(platform::messaging::peer::envelopeOf(*message->protobuf()));
      };
      storeAndRegister(std::move(item), type, false);
    }
  }
  // The message an endpoint's handler was given, as the link's sends and delegates take it;
  // its sender is looked up now.
  ZRRemoteObjectMessagePtr messageOf(const platform::messaging::peer::Envelope& envelope) const;

  // Whether the message came from the device the link holds as default paired device
  // (also while held disconnected). A message without a known sender does not.
  bool isFromDefaultPairedDevice(const ZRRemoteObjectMessage& message) const;

  // Reads the record a message carries. False, after logging what did not decode on which
  // service and why, when it does not decode: the caller drops the message then, so that
  // a damaged or partial record is never taken for a whole one with default fields.
  static bool decodeIncoming(const ZRRemoteObjectMessage& message, platform::protobuf::Codable& record,
                             const char* what, const std::string& service);

 private:
  template <typename Derived>
  static ZRPBSelectorItem makeItem(const char* selector, Handler<Derived> handler) {
    ZRPBSelectorItem item;
    if (handler) {
      item.selector = selector ? selector : "";
      item.method = [handler](ZRRemoteObject& link, const ZRRemoteObjectMessagePtr& message) {
        (static_cast<Derived&>(link).*handler)(message);
      };
    }
    return item;
  }
  void storeAndRegister(ZRPBSelectorItem item, std::uint16_t type, bool isResponse);

  struct Send;
  void sendMessage(std::shared_ptr<Send> send);
  void queueSendMessage(const std::shared_ptr<Send>& send);
  void queueSendCloudMessage(const std::shared_ptr<Send>& send);
  void finishSend(const std::shared_ptr<Send>& send, const std::set<std::string>& destinations,
                  const std::string& destinationForLog);
  void failSend(const std::shared_ptr<Send>& send, const platform::Error& error);
  std::optional<std::set<std::string>> lookupDestinations(const std::set<std::string>& uniqueIDOverrides) const;
  void messageResponseTimeout(const std::string& sendIdentifier);
  ZRRemoteObjectMessagePtr makeMessage(const std::shared_ptr<platform::messaging::RVXProtobuf>& protobuf) const;
  void suspendMessageDeliveryQueue();
  void resumeMessageDeliveryQueue();
  void answerPendingCallbacks();

  // Connectivity (second half).
  void fireRVXAvailableDelegateIfNeeded(const std::shared_ptr<ZRImmutableRVXDevice>& device);
  void announceAvailable(const std::shared_ptr<ZRImmutableRVXDevice>& device);
  void announceUnavailable();
  void evaluateNearbyConnected(const std::shared_ptr<platform::messaging::RVXService>& service);
  void setDefaultPairedDeviceOnQueue(std::shared_ptr<ZRImmutableRVXDevice> device);
  void setRVXNearbyOnQueue(bool nearby);
  void setRVXConnectedOnQueue(bool connected);
  void generateNearbyConnectedDelegateCalls();
  void updateRVXDeviceUniqueIdentifiers();
  void updateTrafficClassesOnQueue();
  void updateTrafficClassesWithClassesOnQueue(const std::shared_ptr<ZRRemoteObjectTrafficClasses>& classes);
  // Delegate first, then each live observer; each call on the client queue.
  void forEachReceiver(bool includeObservers,
                       const std::function<void(ZRRemoteObjectConnectivityObserver&,
                                                const std::shared_ptr<ZRRemoteObject>&)>& call);
  bool isOwnService(const std::shared_ptr<platform::messaging::RVXService>& service) const;

  const std::string serviceName_;
  QueuePtr rvxQueue_;
  QueuePtr clientQueue_;
  QueuePtr incomingMessageDeliveryQueue_;
  QueuePtr delegateQueue_;
  QueuePtr defaultPairedDeviceQueue_;

  // Messaging queue. The sends that wait for their report, and those that wait for their
  // response, matched by the identifier the service gave the send.
  platform::messaging::peer::Matcher sentReports_{nullptr};
  platform::messaging::peer::Matcher responses_{nullptr};
  // The callback of the response being matched, handed over by its send's completion.
  ResponseBlock matchedResponse_;
  std::map<std::uint32_t, ZRPBSelectorItem> rvxRequestMessageTypeToSelector_;
  bool alwaysConnected_;
  bool isIncomingMessageDeliveryQueueSuspended_ = false;

  // Default-paired-device queue.
  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice_;
  bool isRVXConnected_ = false, wasRVXConnected_ = false;
  bool isRVXNearby_ = false, wasRVXNearby_ = false;
  bool disconnected_ = false;
  bool isRVXConnectedNotification_ = false;
  bool hasAccounts_ = false;
  std::optional<std::set<std::string>> deviceUniqueIdentifiers_;

  // Delegate queue.
  std::weak_ptr<ZRRemoteObjectDelegate> delegate_;
  std::vector<std::weak_ptr<ZRRemoteObjectConnectivityObserver>> connectivityObservers_;

  // Written on the messaging queue, read from any queue.
  mutable std::mutex serviceMutex_;
  std::shared_ptr<platform::messaging::RVXService> service_;
};

}  // namespace quellind
