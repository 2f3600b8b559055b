// The photos daemon's request/response layer over one named messaging service: numbered
// requests, responses and files to the paired wrist device, each send somebody waits on
// kept with its context in the shared message centre engine's matcher
// (platform/messaging/ZMSMessageCenter.h), which matches its answer or report, times it
// out and keeps its context on disk. This face says what each send awaits, keeps the
// contexts in its own file and hands what arrives to the handlers registered by ID.
//
//   auto center = std::make_shared<ZMSMessageCenter>(kZPTOMessagingService, launchNotification, cachesFolder);
//   center->addResponseHandler(8, [](const ZMSIncomingResponse& r) { ... });
//   center->resume();
//   center->sendRequest(request);
//
// Framing (photossync::frameRequest in wire/ZPTOWire.h): a request is its ID, a priority
// byte and the payload; a response the ID it answers and the payload. A data message is a
// response when its context carries an incoming-response identifier. Files carry their ID
// in the metadata key "_id".
//
// Contract:
// - Every handler and delegate call runs on the center's serial queue. Registration is
//   made before resume(); a later one for the same ID replaces the earlier.
// - A context is kept (in "zms.<service>.db" of the caches folder given) for a request
//   with a response or error handler, a response with an error handler and every file,
//   until its answer, its failure, its delivery report (files), its send report (requests
//   without response handler, responses) or its expiry date. Contexts survive restarts:
//   a response after one still reaches its handler with the request's user info, and
//   contexts that expired meanwhile are reported (ZMSErrorDomain code 2) by the pass that
//   resume() starts at once. An answer ends only a request that waits for one, and a
//   file only its delivery report ends.
// - Every error that reaches a handler or completion carries the context under
//   "ZMSContext" (read back with ZMSContextFromError). A flagged file is deleted on
//   delivery and on any error.
// - When the pending store cannot be opened the center works from memory (logged).
// - A received file whose "_id" is no 16-bit number, or that is no number, is refused
//   (logged), never taken for another ID. Its copy for the handler is made in the
//   center's temporary folder under a name of the center's own; the sender's extension
//   is kept only when it is 1 to 8 letters or digits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemons/photos-sync/messagecenter/ZMSPersistentDictionary.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/ZMSMessageCenter.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/messaging/peer/Matcher.h"

namespace photossync {

inline constexpr const char* kZMSErrorDomain = platform::messaging::zms::kZMSErrorDomain;
enum ZMSErrorCode : std::int64_t {
  kZMSErrorExpired = 2,
  kZMSErrorSendFailed = platform::messaging::zms::kZMSErrorSendFailed,
  kZMSErrorBadFile = 4,
  kZMSErrorNotStored = 5,
};
inline constexpr const char* kZMSContextKey = "ZMSContext";

std::optional<ZMSMessagePersistentContext> ZMSContextFromError(const platform::Error& error);

struct ZMSOutgoingRequest {
  std::uint16_t messageID = 0;
  std::uint8_t priority = 2;
  platform::Data data;
  bool queueOnly1 = false;
  bool doNotCompress = false;
  double sendTimeout = 0;
  double responseTimeout = 0;
  platform::Dictionary persistentUserInfo;
};

struct ZMSIncomingResponse {
  std::uint16_t messageID = 0;
  platform::Data data;
  std::string rvxIdentifier;
  std::string requestRVXIdentifier;
  platform::Date requestSent;
  platform::Dictionary requestPersistentUserInfo;
};

class ZMSMessageCenter;
class ZMSContextStore;

struct ZMSOutgoingResponse {
  platform::Data data;
  std::uint8_t priority = 2;
  double sendTimeout = 0;
  bool doNotCompress = false;
  platform::Dictionary persistentUserInfo;
};

struct ZMSIncomingRequest {
  std::uint16_t messageID = 0;
  std::uint8_t priority = 0;
  bool expectsResponse = false;
  platform::Data data;
  std::string rvxIdentifier;  // the identifier to answer to
};

struct ZMSOutgoingFile {
  std::uint16_t messageID = 0;
  std::filesystem::path url;
  platform::Dictionary metadata;
  std::uint8_t priority = 2;
  double timeout = 3600;
  bool unlinkWhenSent = false;
  platform::Dictionary persistentUserInfo;
};

struct ZMSIncomingFile {
  std::uint16_t messageID = 0;
  std::filesystem::path url;  // exists during the handler's call
  platform::Dictionary metadata;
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
  using RequestHandler = std::function<void(const ZMSIncomingRequest& request)>;
  using ResponseHandler = std::function<void(const ZMSIncomingResponse& response)>;
  using ErrorHandler = std::function<void(const platform::Error& error)>;
  using FileHandler = std::function<void(const ZMSIncomingFile& file)>;
  using FileCompletion = std::function<void(const std::string& identifier, const std::optional<platform::Error>& error)>;

  // `connection`: the link service connection to open the service on (none: the process's).
  ZMSMessageCenter(std::string serviceIdentifier, std::string launchNotification,
                   const std::filesystem::path& cachesFolder,
                   std::shared_ptr<platform::messaging::LinkConnection> connection = nullptr);
  ~ZMSMessageCenter() override;

  void addRequestHandler(std::uint16_t messageID, RequestHandler handler);
  void addResponseHandler(std::uint16_t messageID, ResponseHandler handler);
  void addErrorHandler(std::uint16_t messageID, ErrorHandler handler);
  void addIncomingFileHandler(std::uint16_t messageID, FileHandler handler);
  void setDelegate(std::weak_ptr<ZMSMessageCenterDelegate> delegate) { delegate_ = std::move(delegate); }

  // Hands each request of a type `endpoint` receives (its definition's) to it, decoded
  // there; before resume(). Its handlers run on the queue and may answer the request
  // through sendResponse(*delivering()).
  template <platform::messaging::peer::Protocol Def>
  void attach(const std::shared_ptr<platform::messaging::peer::Endpoint<Def>>& endpoint) {
    std::weak_ptr<platform::messaging::peer::Endpoint<Def>> weak = endpoint;
    for (std::uint16_t type : endpoint->requestTypes()) {
      addRequestHandler(type, [this, weak](const ZMSIncomingRequest& request) {
        auto taker = weak.lock();
        if (!taker) return;
        platform::messaging::peer::Envelope envelope;
        envelope.type = request.messageID;
        envelope.payload = request.data;
        envelope.identifier = request.rvxIdentifier;
        envelope.expectsResponse = request.expectsResponse;
        delivering_ = &request;
        (void)taker->receive(envelope);
        delivering_ = nullptr;
      });
    }
  }
  // On the queue, while an attached endpoint takes it: the request as it arrived.
  const ZMSIncomingRequest* delivering() const { return delivering_; }

  void resume();
  void sendRequest(ZMSOutgoingRequest request);
  // The answer to `request` (which must have asked for one).
  void sendResponse(const ZMSIncomingRequest& request, ZMSOutgoingResponse response);
  void sendFile(ZMSOutgoingFile file, FileCompletion completion);
  // Forgets every pending context and completion, calling none.
  void dropExtantMessages();

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return engine_->queue(); }
  std::shared_ptr<platform::messaging::RVXService> rvxService() const { return engine_->service(); }
  bool hasPersistentStore() const { return store_ != nullptr; }
  // The system version of the connected default paired device ("major.minor"), empty
  // when none is connected. Read on the queue.
  const std::string& connectedDeviceVersion() const { return connectedVersion_; }

  // platform::messaging::zms::ZMSMessageCenter::Owner
  void messageCenterReceivedRequest(platform::messaging::zms::ZMSFrame frame,
                                    const platform::messaging::RVXMessageContext& context,
                                    const std::string& fromID) override;
  void messageCenterReceivedFile(std::uint16_t messageID, const std::filesystem::path& url,
                                 const platform::Dictionary& metadata,
                                 const platform::messaging::RVXMessageContext& context) override;
  void messageCenterDevicesChanged() override;
  platform::messaging::peer::Matcher::Completion messageCenterCompletionForKept(
      const platform::messaging::peer::ContextStore::Entry& entry) override;

 private:
  using Awaits = platform::messaging::zms::ZMSAwaits;

  // On the queue.
  // Sends and keeps the context in the matcher until what it awaits, its failure or `wait`
  // seconds; a send that fails is reported to the message's handlers.
  void expect(Awaits awaits, ZMSMessagePersistentContext context, double wait,
              const std::function<platform::Result<std::string>()>& send, FileCompletion completion);
  platform::messaging::peer::Matcher::Completion completionFor(Awaits awaits, std::shared_ptr<std::string> identifier,
                                                                FileCompletion completion);
  Awaits awaitsOf(const ZMSMessagePersistentContext& context) const;
  void handleError(const platform::Error& error, const ZMSMessagePersistentContext& context,
                   const FileCompletion& completion);

  const std::string serviceIdentifier_;
  const std::string launchNotification_;
  const std::filesystem::path temporaryFolder_;
  // The kept contexts on disk; none: the matcher keeps them for this run only.
  std::shared_ptr<ZMSContextStore> store_;
  std::shared_ptr<platform::messaging::zms::ZMSMessageCenter> engine_;
  const ZMSIncomingRequest* delivering_ = nullptr;
  std::map<std::uint16_t, RequestHandler> requestHandlers_;
  std::map<std::uint16_t, ResponseHandler> responseHandlers_;
  std::map<std::uint16_t, ErrorHandler> errorHandlers_;
  std::map<std::uint16_t, FileHandler> fileHandlers_;
  std::weak_ptr<ZMSMessageCenterDelegate> delegate_;
  std::optional<bool> connected_;
  std::string connectedVersion_;
};

}  // namespace photossync
