// A phone process's connection to the link service: one per process, shared by every
// RVXService of the process and by the local-pairing functions.
//
// By default it is a Unix socket to the link service process at
// devicePath(kPhoneSocketPath), made on first use. The link service may be restarted under
// a long-running process, so that connection is made again whenever it is lost (or could
// not be made at first): a few times a second until the link service answers, and then
// every service still attached is opened again, as it was. A test installs a loopback
// connection instead (Loopback.h), or hands an explicit connection to the services it
// makes.
//
// Contract: requests are answered on the connection's serial queue; a connection that is
// lost answers every open request with kRVXErrorLinkUnavailable, and every later one until
// it is made again (a connection without a connector: for ever). Nothing is carried over
// from the lost connection: a send that awaited its report has been reported failed, and a
// device message not yet acknowledged is handed over again by the link service.
// Everything the link service sends (messages, reports, device lists, switches) is
// handled on that queue and handed to the services, which pass it to their delegates on
// the delegates' own queues.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/Channel.h"
#include "platform/messaging/LinkControl.h"

namespace platform::messaging {

inline constexpr const char* kPhoneSocketPath = "/var/run/messaging/phone.sock";
inline constexpr const char* kPeerSocketPath = "/var/run/messaging/peer.sock";

// What a service object receives from the connection, on the connection's queue.
class ServiceEndpoint {
 public:
  virtual ~ServiceEndpoint() = default;
  virtual const std::string& serviceName() const = 0;
  // True while a report or a response is awaited for the identifier.
  virtual bool hasPendingSend(const std::string& identifier) const = 0;
  virtual void linkMessage(wire::MessageFrame&& frame) = 0;
  virtual void linkReport(const wire::AckFrame& report) = 0;
  virtual void linkDevices(const Array& devices) = 0;
  // `acknowledge` must be called once, from any thread, when the delegates have answered.
  virtual void linkSwitch(const std::optional<Dictionary>& device, std::function<void()> acknowledge) = 0;
  virtual void linkClassifiersReset() = 0;
  virtual void linkLost() = 0;
  // The connection was made again after linkLost: the service is being opened again (its
  // device list follows as linkDevices); what the endpoint set up at the link service
  // beyond its open is to be set up again here.
  virtual void linkRestored() {}
  // A file frame: a Begin for this service, or a later step of a transfer it began or
  // takes in. The default ignores files.
  virtual void linkResource(wire::ResourceFrame&& frame) { (void)frame; }
  // The receiver of a send that asked for a client acknowledgement took it in.
  virtual void linkDelivered(const std::string& identifier) { (void)identifier; }
};

class LinkConnection : public std::enable_shared_from_this<LinkConnection> {
 public:
  using ReplyHandler = std::function<void(const Dictionary& body, const std::optional<Error>& error)>;

  // Starts the channel (a socket or a local end).
  static std::shared_ptr<LinkConnection> create(std::shared_ptr<FrameChannel> channel);
  // A connection whose channel `connect` makes, and makes again, until it succeeds,
  // whenever it is lost; current() is one, to the link service's socket.
  using Connector = std::function<Result<std::shared_ptr<FrameChannel>>()>;
  static std::shared_ptr<LinkConnection> reconnecting(Connector connect);
  // A connection that refuses everything with the error.
  static std::shared_ptr<LinkConnection> unavailable(Error error);

  // The process's connection. setCurrent(nullptr) returns to the socket default.
  static std::shared_ptr<LinkConnection> current();
  static void setCurrent(std::shared_ptr<LinkConnection> connection);

  ~LinkConnection();

  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
  bool isAlive() const;

  // The link service's requests (LinkControl.h); what they answer runs on the
  // connection's queue.
  const ipc::Client<LinkControl>& control() const { return control_; }


  // False when the connection is lost (the frame is not sent).
  bool sendMessage(const wire::MessageFrame& frame);
  // The frame with `payload` as its payload, written from where it lies.
  bool sendMessage(const wire::MessageFrame& frame, const Data& payload);
  // Any frame, or an encoded one (a file's chunk); false when the connection is lost.
  bool sendFrame(const wire::Frame& frame);
  bool sendEncoded(Data&& bytes);
  // Tells the link service the process took in the device's message (the service's
  // delegates had it), so that it need not hand it over again; from any thread.
  void acknowledge(const std::string& service, const std::string& identifier);

  // A device connection: the handler gets the link service's Joined or Failed frame once,
  // on the connection's queue (Failed with kRVXErrorLinkUnavailable when the link goes).
  // Returns the request number to cancel with.
  using StreamHandler = std::function<void(wire::StreamFrame&& answer)>;
  std::uint32_t openStream(wire::StreamFrame open, StreamHandler handler);
  void cancelStream(std::uint32_t request, const std::string& name);

  // A service attaches when it is made and detaches when it goes. The first attachment of
  // a name opens the service at the link service; the last detachment closes it. The
  // handler runs once the open is answered (with the device list) or failed.
  void attach(const std::shared_ptr<ServiceEndpoint>& endpoint, std::function<void()> opened);
  void detach(const ServiceEndpoint* endpoint);

  // Closes the channel; used by tests that simulate a lost link service (a reconnecting
  // connection then makes its channel again).
  void close();

  struct Private {};
  LinkConnection(Private, std::shared_ptr<FrameChannel> channel, std::optional<Error> failure);

 private:
  friend class LinkControlChannel;
  // A control frame of that name and body: what control() sends.
  void request(const std::string& name, Dictionary body, ReplyHandler handler);
  void post(const std::string& name, Dictionary body);

  void start(const std::shared_ptr<FrameChannel>& channel, std::uint64_t generation);
  // The channel while the connection is up, else nothing.
  std::shared_ptr<FrameChannel> liveChannel() const;
  void onFrame(wire::Frame&& frame);
  void onLost(std::uint64_t generation);
  // The open of a service name, answered with its device list; its waiters in opening_.
  void openService(const std::string& name);
  void scheduleReconnect();
  // `again`: a try of the queue's timer, which sets the next one when it fails.
  void reconnect(bool again);
  std::vector<std::shared_ptr<ServiceEndpoint>> endpointsFor(const std::string& service);

  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<FrameChannel> channel_;
  ipc::Client<LinkControl> control_;
  mutable std::mutex mutex_;
  std::optional<Error> failure_;
  Connector connector_;  // none: a lost connection stays lost
  // Counts the channels made, so that what an earlier one still reports is ignored.
  std::atomic<std::uint64_t> generation_{0};
  double retryDelay_ = 0;  // on the queue
  std::mutex reconnectMutex_;  // one try at a time
  std::uint32_t nextRequest_ = 1;
  std::map<std::uint32_t, ReplyHandler> pending_;
  std::multimap<std::string, std::weak_ptr<ServiceEndpoint>> endpoints_;
  std::map<std::string, std::vector<std::function<void()>>> opening_;
  std::map<std::string, Array> openDevices_;  // the last list, for services opened later
  std::map<std::uint32_t, StreamHandler> streams_;
  std::map<std::string, std::weak_ptr<ServiceEndpoint>> transfers_;  // incoming files by identifier
};

}  // namespace platform::messaging
