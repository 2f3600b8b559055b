// The camera proxy's request/response layer over one named messaging service: numbered
// requests with a priority, time-outs and send options to the paired wrist device, one
// handler per incoming message ID, responses matched to their requests by the messaging
// identifiers, a reply time-out per request, and the connected state of the paired device.
// It is a face over the shared message centre engine (platform/messaging/ZMSMessageCenter.h),
// whose matcher holds each request under its message's answer type until its response, its
// send report or its time-out, and over the camera's peer endpoint (ZCCameraPeerProtocol),
// which binds the incoming requests by their definition.
//
//   auto center = ZMSMessageCenter::create("com.orvek.private.velmet.camera.proxy");
//   center->mapPBRequest<ZCOpenCameraRequest, ZCOpenCameraResponse>(1);
//   center->addHandler(1, [](const std::shared_ptr<ZMSIncomingRequest>& r) { ... });
//   center->resume();
//
// Frames: a request is its message ID (16-bit little-endian), one priority byte and the
// record's encoding; a response is the ID of the request it answers and the encoding. The
// messaging context, not the header, tells a response from a request.
//
// Contract:
// - Everything runs on the center's serial queue (actionQ()): the service's callbacks,
//   handlers, response, error and send handlers, reply time-outs and the delegate. Mapping
//   and handlers are set up before resume(); sendRequest() and a response's send() may be
//   called from any thread once resumed.
// - Misuse by the owner (a handler after resume, resume twice, a send before resume, a
//   request sent twice, a response sent twice, a response record of the wrong class,
//   pbRequest without a mapping, a handler for a message the wrist never sends, a request
//   of a message the phone never sends) throws ZMSMisuseException with its reason. What the
//   peer can provoke never throws: an incoming request that asked for an answer and is
//   released unanswered is reported in the log and nothing is sent.
// - Only frames of the default paired device count: frames from any other sender are
//   dropped (logged) before they count as data received. A request whose body is no record
//   of its message reaches no handler (the endpoint records it: endpoint()->undecodable()).
// - The connected device is the default paired device of the service's device list while
//   it is connected; a list without a default paired device leaves none. The delegate hears
//   the state once after resume and again only when it changes (another device, or the
//   same device connecting or leaving).
// - A request ends once: by its response (one under its own message ID), a send failure,
//   its reply time-out (ZMSErrorDomain 2), a reported send when it waits for no response,
//   or invalidate()/dropExtantMessages() (silently).
// - Each live request and response holds a keep-alive transaction; each queued send one
//   more until it has run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>

#include "daemons/companion-camera/records/ZCRecords.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "daemons/companion-camera/records/ZCPeerProtocol.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/ZMSMessageCenter.h"
#include "platform/messaging/peer/Endpoint.h"

namespace companioncamera {

inline constexpr const char* kZMSErrorDomain = platform::messaging::zms::kZMSErrorDomain;
enum ZMSErrorCode : std::int64_t {
  kZMSErrorReplyTimedOut = 2,
  kZMSErrorNotSent = platform::messaging::zms::kZMSErrorSendFailed,
  kZMSErrorUndecodableResponse = 4,
  kZMSErrorUnmappedResponse = 5,
};

class ZMSMisuseException : public std::logic_error {
 public:
  explicit ZMSMisuseException(const std::string& reason) : std::logic_error(reason) {}
  static constexpr const char* kName = "ZMSMisuseException";
};

// Monotonic seconds of the dispatch clock.
double ZMSMonotonicSeconds();

class ZMSMessageCenter;

struct ZMSPBMapping {
  std::function<std::shared_ptr<ZCRecord>()> makeRequest;
  std::function<std::shared_ptr<ZCRecord>()> makeResponse;  // empty: no response record
  std::optional<std::type_index> responseType;
  std::string responseClassName;
};

class ZMSOutgoingRequest : public std::enable_shared_from_this<ZMSOutgoingRequest> {
 public:
  using ResponseHandler = std::function<void(const platform::Data& body)>;
  using PBResponseHandler = std::function<void(const std::shared_ptr<ZCRecord>& response)>;
  using ErrorHandler = std::function<void(const platform::Error& error)>;

  static std::shared_ptr<ZMSOutgoingRequest> request();

  void setPbRequest(const std::shared_ptr<ZCRecord>& record);
  const std::shared_ptr<ZCRecord>& pbRequest() const { return pbRequest_; }
  const platform::Data& data() const { return data_; }
  void setPbResponseHandler(PBResponseHandler handler);

  std::uint16_t messageID = 0;
  std::uint64_t priority = 1;
  double sendTimeout = 0;
  double replyTimeout = 0;
  bool doNotCompress = false;
  bool fireAndForget = false;
  bool queueOnly1 = false;
  ResponseHandler responseHandler;
  ErrorHandler errorHandler;
  std::function<void()> didSendHandler;

  std::string rvxIdentifier() const;
  void invalidate();
  std::string description() const;

  struct Private {};
  explicit ZMSOutgoingRequest(Private);

 private:
  friend class ZMSMessageCenter;

  std::weak_ptr<ZMSMessageCenter> center_;
  mutable std::mutex mutex_;
  std::string rvxIdentifier_;
  std::shared_ptr<ZCRecord> pbRequest_;
  platform::Data data_;
  PBResponseHandler pbResponseHandler_;
  std::shared_ptr<platform::launch::Transaction> transaction_;
};

class ZMSIncomingRequest;

class ZMSOutgoingResponse {
 public:
  void setPbResponse(const std::shared_ptr<ZCRecord>& record);
  const std::shared_ptr<ZCRecord>& pbResponse() const { return pbResponse_; }
  const platform::Data& data() const { return data_; }
  void send();
  bool isSent() const { return sent_.load(); }
  std::string rvxIdentifier() const;

  std::uint64_t priority = 1;
  double sendTimeout = 0;
  bool doNotCompress = false;
  bool fireAndForget = false;
  std::function<void(const platform::Error& error)> errorHandler;
  std::function<void()> didSendHandler;

  ZMSOutgoingResponse(std::weak_ptr<ZMSIncomingRequest> request, std::uint64_t priority);

 private:
  friend class ZMSMessageCenter;
  std::weak_ptr<ZMSIncomingRequest> request_;
  std::atomic<bool> sent_{false};
  mutable std::mutex mutex_;
  std::string rvxIdentifier_;
  std::shared_ptr<ZCRecord> pbResponse_;
  platform::Data data_;
  std::shared_ptr<platform::launch::Transaction> transaction_;
};

class ZMSIncomingRequest : public std::enable_shared_from_this<ZMSIncomingRequest> {
 public:
  ~ZMSIncomingRequest();
  std::uint16_t messageID = 0;
  std::string rvxIdentifier;
  platform::Data data;
  std::uint64_t priority = 0;
  bool expectsResponse = false;
  std::string fromID;

  // The decoded request record: null when the body does not decode (tried again on the
  // next use). Throws ZMSMisuseException when the message ID has no mapping.
  std::shared_ptr<ZCRecord> pbRequest();
  template <class Record>
  std::shared_ptr<Record> pbRequestAs() {
    return std::dynamic_pointer_cast<Record>(pbRequest());
  }
  const std::shared_ptr<ZMSOutgoingResponse>& response() const { return response_; }
  std::shared_ptr<ZMSMessageCenter> messageCenter() const { return center_.lock(); }

  void configureResponse();

 private:
  friend class ZMSMessageCenter;
  std::weak_ptr<ZMSMessageCenter> center_;
  std::shared_ptr<ZCRecord> pbRequest_;
  std::shared_ptr<ZMSOutgoingResponse> response_;
};

class ZMSMessageCenterDelegate {
 public:
  virtual ~ZMSMessageCenterDelegate() = default;
  virtual void messageCenterDidChangeConnectedState(ZMSMessageCenter& center, bool connected) {
    (void)center, (void)connected;
  }
};

class ZMSMessageCenter : public platform::messaging::zms::ZMSMessageCenter::Owner,
                         public std::enable_shared_from_this<ZMSMessageCenter> {
 public:
  using Handler = std::function<void(const std::shared_ptr<ZMSIncomingRequest>& request)>;
  using Endpoint = platform::messaging::peer::Endpoint<ZCCameraPeerProtocol>;

  // `connection`: the link service connection (none: the process's own).
  static std::shared_ptr<ZMSMessageCenter> create(std::string serviceIdentifier,
                                                  std::shared_ptr<platform::messaging::LinkConnection> connection = nullptr);
  ~ZMSMessageCenter() override;

  template <class Request, class Response = void>
  void mapPBRequest(std::uint16_t messageID) {
    ZMSPBMapping mapping;
    mapping.makeRequest = [] { return std::make_shared<Request>(); };
    if constexpr (!std::is_void_v<Response>) {
      mapping.makeResponse = [] { return std::make_shared<Response>(); };
      mapping.responseType = std::type_index(typeid(Response));
      mapping.responseClassName = Response().className();
    }
    std::lock_guard lock(mutex_);
    pbMapping_[messageID] = std::move(mapping);
  }
  void addHandler(std::uint16_t messageID, Handler handler);
  void setDelegate(std::weak_ptr<ZMSMessageCenterDelegate> delegate);
  void resume();
  void sendRequest(const std::shared_ptr<ZMSOutgoingRequest>& request);
  void dropExtantMessages();

  double timeSinceLastDataReceived() const;
  // The default paired device while it is connected (read on the queue).
  std::shared_ptr<platform::messaging::RVXDevice> connectedDevice() const;
  const std::shared_ptr<platform::dispatch::Queue>& actionQ() const { return engine_->queue(); }
  std::shared_ptr<platform::messaging::RVXService> rvxService() const { return engine_->service(); }
  const std::string& serviceIdentifier() const { return serviceIdentifier_; }
  std::string description() const;
  std::optional<ZMSPBMapping> pbMappingForMessageID(std::uint16_t messageID) const;
  // The camera's peer endpoint the center carries: what it dropped.
  const std::shared_ptr<Endpoint>& endpoint() const { return endpoint_; }

  // How many requests wait for their response or send report, and responses for theirs.
  std::size_t pendingRequestCount() const;
  std::size_t pendingResponseCount() const;

  // platform::messaging::zms::ZMSMessageCenter::Owner
  bool messageCenterAccepts(const platform::Data& data, const std::string& fromID,
                            const platform::messaging::RVXMessageContext& context) override;
  void messageCenterReceivedRequest(platform::messaging::zms::ZMSFrame frame,
                                    const platform::messaging::RVXMessageContext& context,
                                    const std::string& fromID) override;
  void messageCenterDevicesChanged() override;
  void messageCenterSendReport(const std::string& identifier, bool success,
                               const std::optional<platform::Error>& error) override;
  platform::messaging::peer::Matcher::Completion messageCenterCompletionForKept(
      const platform::messaging::peer::ContextStore::Entry& entry) override;

  struct Private {};
  ZMSMessageCenter(Private, std::string serviceIdentifier, std::shared_ptr<platform::messaging::LinkConnection> connection);

 private:
  friend class ZMSOutgoingRequest;
  friend class ZMSOutgoingResponse;
  class Transport;
  void sendResponse(ZMSOutgoingResponse& response);
  void invalidateOutgoingRequest(const std::shared_ptr<ZMSOutgoingRequest>& request);
  void send(const std::shared_ptr<ZMSOutgoingRequest>& request);
  void requestEnded(const std::shared_ptr<ZMSOutgoingRequest>& request, const platform::Result<platform::Data>& answer);
  void deliver(const platform::messaging::peer::Envelope& envelope);
  void handleErrorForResponse(const platform::Error& error, const std::shared_ptr<ZMSOutgoingResponse>& response,
                              const std::string& identifier);
  void checkConnectedDevice();
  void notifyConnectedState();
  platform::messaging::zms::ZMSSendOptions sendOptions(double sendTimeout, bool enforce, bool expectsResponse,
                                                       const std::string& answering, bool doNotCompress,
                                                       bool fireAndForget, const char* queueOne) const;

  const std::string serviceIdentifier_;
  std::shared_ptr<platform::messaging::zms::ZMSMessageCenter> engine_;
  std::weak_ptr<ZMSMessageCenterDelegate> delegate_;
  std::atomic<bool> resumed_{false};
  mutable std::mutex mutex_;
  std::map<std::uint16_t, Handler> handlers_;
  std::map<std::uint16_t, ZMSPBMapping> pbMapping_;
  std::shared_ptr<Endpoint> endpoint_;
  std::shared_ptr<Transport> transport_;
  // On the queue. The requests the engine's matcher holds, by identifier, for their send
  // reports; the request or response whose frame is being made, and the priority byte of
  // the request being delivered (the frame's header, which the endpoint does not carry).
  std::map<std::string, std::shared_ptr<ZMSOutgoingRequest>> pendingRequests_;
  const ZMSOutgoingRequest* sending_ = nullptr;
  const ZMSOutgoingResponse* responding_ = nullptr;
  std::uint8_t deliveringPriority_ = 0;
  std::map<std::string, std::shared_ptr<ZMSIncomingRequest>> pendingResponses_;
  std::atomic<double> lastDataReceived_{0};
  std::shared_ptr<platform::messaging::RVXDevice> connectedDevice_;
  std::string defaultPairedID_;
  bool reportedOnce_ = false;
  bool reportedConnected_ = false;
};

platform::Error ZMSError(ZMSErrorCode code);

}  // namespace companioncamera
