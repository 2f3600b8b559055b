// The request/response engine of the daemons' message centres over one named messaging
// service: the frames of numbered requests and responses to the paired wrist device, files
// sent with their message ID, and every send whose outcome somebody waits for kept in a
// peer::Matcher until what it awaits (an answer, a send report or a delivery report), its
// failure or its time-out. A daemon's message centre is a small face over it, in its own
// folder: it says what a send awaits (or has its sends wait under their messages' IDs),
// keeps its contexts on disk when it asks for it, hears only the senders it accepts, and
// turns what arrives into its own records and handlers.
//
//   ZMSMessageCenter::Options options;
//   options.serviceIdentifier = "com.orvek.private.velmet.example";
//   options.store = myContextStore;  // none: kept for this run only
//   auto engine = ZMSMessageCenter::create(std::move(options));
//   engine->resume(myOwner);
//   engine->queue()->async([&] { engine->expect(kZMSAwaitsAnswer, send, 30, done, context, Date::now()); });
//
// Frames: ZMSFrame.h. A data message is a response when its messaging context names the
// request it answers. Files carry their message ID in the metadata key "_id".
//
// Contract:
// - Everything after resume() runs on the engine's serial queue: the service's callbacks,
//   the owner's calls, the matcher's completions and time-outs. expect() and
//   resetMatcher() are called on it too.
// - An answer settles the request its context names when that request awaits an answer;
//   a send report settles one that awaits its send report; a delivery report one that
//   awaits delivery. A failed send report, and the link's giving up on an answer, fail the
//   request (the failed report with its own error, else ZMSErrorDomain 3). What nobody
//   waits for is dropped (logged). A face whose sends wait under their message IDs
//   (Options::sendsWaitUnderMessageIDs) has its answers matched by the frame's ID and
//   hears the send reports itself.
// - A kept context carries the date it is kept until (kZMSKeptUntilKey). resume()
//   restores what a previous process left in the store at once, asks the owner for each
//   one's completion, and ends each at that date, in the order of those dates: no time-out
//   of this process runs for them.
// - A received file whose "_id" is no 16-bit number is refused (logged), never taken for
//   another ID.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/ZMSFrame.h"
#include "platform/messaging/peer/Matcher.h"

namespace platform::messaging::zms {

inline constexpr const char* kZMSErrorDomain = "ZMSErrorDomain";
// A send the messaging service reported failed without saying why.
inline constexpr std::int64_t kZMSErrorSendFailed = 3;
// The key of a kept context that holds the date it is kept until.
inline constexpr const char* kZMSKeptUntilKey = "e";

// What a send waits for: its type in the matcher.
enum ZMSAwaits : std::uint16_t { kZMSAwaitsAnswer = 0, kZMSAwaitsSendReport = 1, kZMSAwaitsDelivery = 2 };

// The options of one data message, each left out of the service's options when unset.
struct ZMSSendOptions {
  double timeout = 0;  // above zero: the service's time-out
  bool enforceRemoteTimeout = false;  // with a time-out: the peer holds to it too
  bool expectsResponse = false;
  std::string answering;  // the identifier of the request a response answers
  bool doNotCompress = false;
  bool fireAndForget = false;
  std::string queueOne;  // a later message of this identifier replaces a queued one
  Dictionary dictionary() const;
};

// A received file taken in under a name of the engine's own, in `folder`: the sender's
// extension is kept only when it is 1 to 8 letters or digits. None (and `why` says it) when
// it cannot be linked or copied there.
std::optional<std::filesystem::path> ZMSTakeInFile(const std::filesystem::path& url, const std::filesystem::path& folder,
                                                   const std::string& resourceName, std::string& why);

class ZMSMessageCenter : public RVXServiceDelegate, public std::enable_shared_from_this<ZMSMessageCenter> {
 public:
  // The daemon's face: what arrives that no waiting send takes. Called on the queue.
  class Owner {
   public:
    virtual ~Owner() = default;
    // Before anything of a data message is read: false drops it (a sender the face does not hear).
    virtual bool messageCenterAccepts(const Data& data, const std::string& fromID, const RVXMessageContext& context) {
      (void)data, (void)fromID, (void)context;
      return true;
    }
    virtual void messageCenterReceivedRequest(ZMSFrame frame, const RVXMessageContext& context,
                                              const std::string& fromID) = 0;
    virtual void messageCenterReceivedFile(std::uint16_t messageID, const std::filesystem::path& url,
                                           const Dictionary& metadata, const RVXMessageContext& context) {
      (void)messageID, (void)url, (void)metadata, (void)context;
    }
    virtual void messageCenterDevicesChanged() {}
    // Only for a face whose sends wait under their messages' IDs: every send report.
    virtual void messageCenterSendReport(const std::string& identifier, bool success, const std::optional<Error>& error) {
      (void)identifier, (void)success, (void)error;
    }
    // The completion of a context a previous process left.
    virtual peer::Matcher::Completion messageCenterCompletionForKept(const peer::ContextStore::Entry& entry) = 0;
  };

  struct Options {
    std::string serviceIdentifier;
    // The link service connection to open the service on (none: the process's own).
    std::shared_ptr<LinkConnection> connection;
    // Where kept contexts outlive the process; none: the matcher keeps them for this run.
    std::shared_ptr<peer::ContextStore> store;
    // The daemon's log, for what the engine itself drops or cannot read.
    const log::Logger* log = nullptr;
    dispatch::QoS qos = dispatch::QoS::Default;
    // The face's sends wait in the matcher under their messages' answer types, not under
    // what they await: an answer ends only a send of its frame's message ID, send reports
    // go to the owner (messageCenterSendReport), and delivery reports and the link's
    // giving up on an answer end nothing.
    bool sendsWaitUnderMessageIDs = false;
  };

  static std::shared_ptr<ZMSMessageCenter> create(Options options);
  ~ZMSMessageCenter() override;

  // Opens the service; the first pass on the queue restores the kept contexts and tells
  // the owner the devices as they are.
  void resume(std::weak_ptr<Owner> owner);

  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
  // None before resume().
  const std::shared_ptr<RVXService>& service() const { return service_; }
  peer::Matcher& matcher() { return *matcher_; }

  // On the queue. Sends and keeps `context` (with the date it is kept until, `sent` plus
  // `wait`) until what it awaits, its failure or `wait` seconds.
  Result<std::string> expect(ZMSAwaits awaits, const peer::Matcher::Send& send, double wait,
                             peer::Matcher::Completion completion, Dictionary context, Date sent);
  // On the queue: a new matcher; the old one's sends end with it, calling nothing, and
  // its time-outs find nothing.
  void resetMatcher();
  // On the queue, while an answer is matched: its own identifier.
  const std::string& answering() const { return answering_; }

  Result<std::string> sendData(const Data& frame, std::int64_t priority, const ZMSSendOptions& options);
  // A file for the paired device, its message ID in the metadata, delivered locally with
  // the receiver's acknowledgement, within `timeout` seconds.
  Result<std::string> sendFile(std::uint16_t messageID, const std::filesystem::path& url, Dictionary metadata,
                               std::int64_t priority, double timeout);
  // The default paired device of the service's list, or none.
  std::shared_ptr<RVXDevice> defaultPairedDevice() const;

  // RVXServiceDelegate
  void serviceAccountIncomingData(const std::shared_ptr<RVXService>& service, const std::shared_ptr<RVXAccount>& account,
                                  const Data& data, const std::string& fromID, const RVXMessageContext& context) override;
  void serviceAccountIncomingResourceAtURL(const std::shared_ptr<RVXService>& service,
                                           const std::shared_ptr<RVXAccount>& account, const std::filesystem::path& url,
                                           const Dictionary& metadata, const std::string& fromID,
                                           const RVXMessageContext& context) override;
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>& service,
                                                  const std::shared_ptr<RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>& error) override;
  void serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<RVXService>& service,
                                                           const std::shared_ptr<RVXAccount>& account,
                                                           const std::string& identifier,
                                                           const RVXMessageContext& context) override;
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<RVXService>& service,
                                                  const std::shared_ptr<RVXAccount>& account,
                                                  const std::string& identifier, const Error& error) override;
  void serviceConnectedDevicesChanged(const std::shared_ptr<RVXService>& service, const RVXDeviceList& devices) override;
  void serviceDevicesChanged(const std::shared_ptr<RVXService>& service, const RVXDeviceList& devices) override;

  struct Private {};
  ZMSMessageCenter(Private, Options options);

 private:
  void restoreKept();
  const log::Logger& log() const;

  Options options_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<RVXService> service_;
  std::unique_ptr<peer::Matcher> matcher_;
  std::weak_ptr<Owner> owner_;
  std::string answering_;
};

}  // namespace platform::messaging::zms
