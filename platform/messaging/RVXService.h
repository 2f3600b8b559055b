// One named service of the device-to-device messaging service, as a phone process sees
// it: sends to the paired wrist device and receives what the device sends on that name.
//
//   auto service = std::make_shared<RVXService>("com.orvek.private.velmet.bluetoothregistry");
//   service->setProtobufActionForIncomingRequestsOfType(handler, 5);
//   service->addDelegate(delegate, queue);
//   auto id = service->sendProtobuf(RVXProtobuf(bytes, 5, false), {RVXCopyIDForDevice(device)}, 300, options);
//
// Contract:
// - Construction opens the service at the link service (LinkConnection::current(), or the
//   connection given) and waits, at most 5 seconds, for its device list, so devices() is
//   filled on return when the link service answers. Keep the object in a shared_ptr
//   (std::make_shared): delegate calls hand it to the delegate.
// - Every delegate call runs asynchronously on the queue given with that delegate;
//   delegates are held weakly and skipped once released. Calls to one delegate arrive in
//   the order of the events. Protobuf actions run on the queue of the first live
//   delegate. Incoming messages that arrive before any delegate was added wait (at most
//   1024) and are handed over when the first one is added.
// - Each accepted send gets exactly one report, serviceAccountIdentifierDidSendWithSuccess,
//   unless the service object is destroyed first (then nothing more is reported).
//   Refused sends return an error and get no report.
// - A send with RVXSendMessageOptionExpectsPeerResponseKey ends with its response (passed
//   on as an incoming message whose context carries the request's identifier), with a
//   failed report, or with serviceAccountIdentifierResponseDidTimeOut once the time-out
//   has passed on the dispatch clock; a response that comes later is dropped.
// - Incoming protobufs of a type with an action (requests and responses are registered
//   apart) go to the action; others go to serviceAccountIncomingUnhandledProtobuf.
// - Device, account, nearby and connected changes are reported as the lists change, in
//   that order: accounts, devices, nearby devices, connected devices.
// - serviceDidSwitchActivePairedDevice hands each delegate an acknowledgement block. The
//   link service completes the switch once every delegate of every open service has
//   called it (a block that is destroyed uncalled counts as called).
// - Files (sendResourceAtURL) travel once the link service is ready for them, on the
//   socket it joins to the device (chunks over the link when it has none); their report
//   is the device's acknowledgement of the whole file. A received file (its bytes on
//   the socket the link joins from the device, read by a thread of their own, or in
//   chunks) is written under this process's own directory (under the device root, 0700) with a
//   name made here, and is handed to the delegates only once it arrived whole; it is
//   removed when the last delegate call with it returned. A file cut short, out of
//   order, longer than announced or with an unsafe name is dropped, never handed on.
// - A received message or file whose sender asked for a client acknowledgement is
//   acknowledged once every delegate call with it has returned.
// - A lost link service (killed, restarted) fails every send still awaiting its report
//   (kRVXErrorLinkUnavailable) and empties the device list; on the process's connection
//   (LinkConnection::current()) the service is opened again once the link service is
//   back, with its sub-services, and the device list returns: the delegates hear the
//   devices go and come back, and sends are accepted again from then on.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {

class RVXService;

// Every operation is optional (empty default).
class RVXServiceDelegate {
 public:
  virtual ~RVXServiceDelegate() = default;

  virtual void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>& service,
                                                          const std::shared_ptr<RVXAccount>& account,
                                                          const std::string& identifier, bool success,
                                                          const std::optional<Error>& error) {
    (void)service, (void)account, (void)identifier, (void)success, (void)error;
  }
  virtual void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<RVXService>& service,
                                                          const std::shared_ptr<RVXAccount>& account,
                                                          const std::string& identifier, const Error& error) {
    (void)service, (void)account, (void)identifier, (void)error;
  }
  virtual void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<RVXService>& service,
                                                       const std::shared_ptr<RVXAccount>& account,
                                                       const std::shared_ptr<RVXProtobuf>& protobuf,
                                                       const std::string& fromID, const RVXMessageContext& context) {
    (void)service, (void)account, (void)protobuf, (void)fromID, (void)context;
  }
  virtual void serviceAccountIncomingData(const std::shared_ptr<RVXService>& service,
                                          const std::shared_ptr<RVXAccount>& account, const Data& data,
                                          const std::string& fromID, const RVXMessageContext& context) {
    (void)service, (void)account, (void)data, (void)fromID, (void)context;
  }
  virtual void serviceAccountIncomingMessage(const std::shared_ptr<RVXService>& service,
                                             const std::shared_ptr<RVXAccount>& account, const Dictionary& message,
                                             const std::string& fromID, const RVXMessageContext& context) {
    (void)service, (void)account, (void)message, (void)fromID, (void)context;
  }
  // A file the device sent. It exists only during the call (a copy must be made in it);
  // its name is this process's own, the sender's name for it is context.resourceName.
  virtual void serviceAccountIncomingResourceAtURL(const std::shared_ptr<RVXService>& service,
                                                   const std::shared_ptr<RVXAccount>& account,
                                                   const std::filesystem::path& url, const Dictionary& metadata,
                                                   const std::string& fromID, const RVXMessageContext& context) {
    (void)service, (void)account, (void)url, (void)metadata, (void)fromID, (void)context;
  }
  // The receiving process took in a send that asked for a client acknowledgement; never
  // for other sends.
  virtual void serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<RVXService>& service,
                                                                   const std::shared_ptr<RVXAccount>& account,
                                                                   const std::string& identifier,
                                                                   const RVXMessageContext& context) {
    (void)service, (void)account, (void)identifier, (void)context;
  }
  virtual void serviceActiveAccountsChanged(const std::shared_ptr<RVXService>& service, const RVXAccountList& accounts) {
    (void)service, (void)accounts;
  }
  virtual void serviceDevicesChanged(const std::shared_ptr<RVXService>& service, const RVXDeviceList& devices) {
    (void)service, (void)devices;
  }
  virtual void serviceNearbyDevicesChanged(const std::shared_ptr<RVXService>& service, const RVXDeviceList& devices) {
    (void)service, (void)devices;
  }
  virtual void serviceConnectedDevicesChanged(const std::shared_ptr<RVXService>& service,
                                              const RVXDeviceList& devices) {
    (void)service, (void)devices;
  }
  // `device` is the new active paired device, or nullptr when none is active now.
  virtual void serviceDidSwitchActivePairedDevice(const std::shared_ptr<RVXService>& service,
                                                  const std::shared_ptr<RVXDevice>& device,
                                                  std::function<void()> acknowledgementBlock) {
    (void)service, (void)device;
    if (acknowledgementBlock) acknowledgementBlock();
  }
  virtual void serviceAllowedTrafficClassifiersDidReset(const std::shared_ptr<RVXService>& service) {
    (void)service;
  }
};

class RVXService : public std::enable_shared_from_this<RVXService> {
 public:
  using ProtobufAction = std::function<void(const std::shared_ptr<RVXProtobuf>& protobuf)>;

  explicit RVXService(std::string serviceName);
  RVXService(std::string serviceName, std::shared_ptr<LinkConnection> connection);
  ~RVXService();
  RVXService(const RVXService&) = delete;
  RVXService& operator=(const RVXService&) = delete;

  const std::string& serviceName() const;

  void addDelegate(std::weak_ptr<RVXServiceDelegate> delegate, std::shared_ptr<dispatch::Queue> queue);
  void removeDelegate(const RVXServiceDelegate* delegate);

  // An empty action removes the registration.
  void setProtobufActionForIncomingRequestsOfType(ProtobufAction action, std::uint16_t type);
  void setProtobufActionForIncomingResponsesOfType(ProtobufAction action, std::uint16_t type);

  // Snapshots of the link service's last word; readable from any queue.
  RVXDeviceList devices() const;
  RVXAccountList accounts() const;
  RVXDeviceList devicesForBTUUID(const Uuid& bluetoothUUID) const;
  std::shared_ptr<RVXDevice> deviceForFromID(const std::string& fromID) const;

  // Destinations are RVXDefaultPairedDevice or identifiers from RVXCopyIDForDevice. The
  // result is the send's identifier, or why it was refused (bad options, no destination,
  // no link service). A response takes its request identifier from the
  // RVXSendMessageOptionPeerResponseIdentifierKey option.
  Result<std::string> sendProtobuf(const RVXProtobuf& protobuf, const std::set<std::string>& destinations,
                                   std::int64_t priority, const Dictionary& options);
  // A dictionary, carried as a binary property list.
  Result<std::string> sendMessage(const Dictionary& message, const std::set<std::string>& destinations,
                                  std::int64_t priority, const Dictionary& options);
  Result<std::string> sendData(const Data& data, const std::set<std::string>& destinations, std::int64_t priority,
                               const Dictionary& options);
  // A file with its metadata (property-list values), to one destination. The file is
  // read as it goes, so it must stay as it is until the send is reported. Refused when
  // it is no regular file, is larger than 2 GiB, or has more than 256 metadata keys.
  Result<std::string> sendResourceAtURL(const std::filesystem::path& url, const Dictionary& metadata,
                                        const std::set<std::string>& destinations, std::int64_t priority,
                                        const Dictionary& options);

  // Asks the link service to take back a send of this service that still waits for its
  // device: `done` hears whether it did (the send is then reported failed with
  // kRVXErrorCancelled), false once it went, or why the link service was not asked. Called
  // on the link connection's queue.
  void cancelSendWithIdentifier(const std::string& identifier, std::function<void(Result<bool>)> done);

  // A hint that infrastructure Wi-Fi is preferred for this service's traffic. The link has
  // one transport, so it only records the hint.
  void setPreferInfraWiFi(bool prefer);
  bool prefersInfraWiFi() const;

  // The sub-services this process serves on the service: the device's messages that name
  // one of them come here rather than to the service's other processes.
  void setSubServices(const std::set<std::string>& names);

  class Core;

 private:
  std::shared_ptr<Core> core_;
  std::atomic<bool> preferInfraWiFi_{false};
};

}  // namespace platform::messaging
