// The wrist device's software-update side on "com.orvek.private.velmet.otaupdate", the
// peer of kelvad: it answers the pane's relayed requests (scan, download, install, state
// query, purge) with the status messages a device sends, and on command makes the
// requests a device makes of the phone (documentation, sign-on ticket, stash bag, lock
// state, alerts, badge) or sends what a hostile device would.
//
// Commands (the words after `update`):
//   offer VERSION BUILD DOCID   the update scans find from now on; "offer none": none
//                               (a scan then answers error 4, no update)
//   doc-url PATH                scan results carry documentation naming PATH (a local
//                               file the phone must not read); "doc-url none" stops it
//   send TYPE                   a message of TYPE with the offered descriptor; the types
//                               that are answered (FetchDocumentation, RetrieveSsoToken,
//                               CreateStashBag, GetCompanionLockState) wait for the answer
//   fetch-doc URL               "FetchDocumentation" naming URL as the asset server
//   raw TYPE                    a message of TYPE only (answered ones wait for the answer)
//   garbage                     bytes that are no property list, waiting for an answer
//   silent on|off               leave the phone's requests unanswered
//   fail CODE                   the next download stops after its first step with error
//                               CODE ("fail none": downloads end well again)
//   hold on|off                 "on": the next download reports its first step and then
//                               waits, under way, until "hold off" sends the rest
//   reply TYPE                  ok and the last answer to a request of TYPE:
//                               "ok KEY=VALUE..." or "error CODE"; "none" before one came
//   status                      ok clients=N scans=N downloads=N installs=N terms=N
//                               purges=N queries=N last=TYPE download=none|held|done
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "daemons/relays/update-relay/Common/SUBPeerProtocol.h"
#include "platform/messaging/peer/Endpoint.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace updaterelay {
class SUBDescriptor;
}

namespace wristsim {

inline constexpr const char* kUpdateService = updaterelay::SUBPeerProtocol::kServiceName;

// The update a device that needs one offers until told otherwise.
inline constexpr const char* kNeededUpdateVersion = "9.1";
inline constexpr const char* kNeededUpdateBuild = "20S200";
inline constexpr const char* kNeededUpdateDocumentation = "DOC-9";

// The device's end of SUBPeerProtocol, bound as kelvad binds its own: the phone's requests
// reach their handlers by their "MessageType"; one that does not decode reaches none.
class UpdateSide : public ServiceHandler {
 public:
  UpdateSide();
  void attachDevice(const DeviceHooks& hooks) override;
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  platform::messaging::peer::Endpoint<updaterelay::SUBPeerProtocol>& endpoint() { return *endpoint_; }

 private:
  using P = updaterelay::SUBPeerProtocol;
  struct Offer {
    std::string version, build, documentationID;
  };
  // The offered descriptor, archived, and a scan's answer, encoded: both are made once per
  // offer (and documentation URL) rather than for every message.
  const platform::Value& descriptorValue();
  const platform::Data& scanResult();
  void forgetAnswers();
  // The download's progress reports from step `first` to the last (the fourth).
  void sendDownloadSteps(const std::shared_ptr<Outbox>& outbox, const std::shared_ptr<updaterelay::SUBDescriptor>& descriptor,
                         int first);
  std::string send(const std::shared_ptr<Outbox>& outbox, const platform::Dictionary& message, bool expectsReply);
  // A request of the device's own (the answered message named `kind`), sent through the
  // endpoint, which waits for its reply: the reply, matched by the request's identifier, is
  // what "reply KIND" tells from then on. The request's identifier; empty when it did not
  // leave.
  std::string request(const std::shared_ptr<Outbox>& outbox, const std::string& kind,
                      const platform::Dictionary& message);
  // The same wait for bytes the send makes itself, which no message of the protocol is.
  std::string sendAwaitingReply(const std::string& kind, const std::function<std::string()>& sendRequest);
  // What a reply to the request of `kind` does: it keeps the reply's summary.
  platform::messaging::peer::Matcher::Completion replyAs(const std::string& kind);
  // Sends go out on the way back of the message at hand, or of the control command.
  void useOutbox(const std::shared_ptr<Outbox>& outbox);

  std::shared_ptr<platform::messaging::peer::Endpoint<P>> endpoint_;
  // The way back the endpoint's transport sends on: the message's at hand (its handlers
  // run under the lock), or the control command's.
  std::shared_ptr<Outbox> outbox_;
  std::mutex mutex_;
  std::optional<Offer> offer_;
  std::optional<std::string> docURL_;
  std::optional<platform::Value> descriptor_;
  std::optional<platform::Data> scanResult_;
  bool silent_ = false;
  std::optional<std::int64_t> failDownload_;
  // Where the offered update's download stands on the device: what a phone that asks the
  // manager's state (a pane opened again, an app launched again) is told.
  enum class Download { None, Held, Done };
  Download download_ = Download::None;
  bool holdDownload_ = false;
  std::shared_ptr<updaterelay::SUBDescriptor> heldDescriptor_;
  // The user agreed to the offered update's terms: the descriptor says so from then on.
  bool termsAccepted_ = false;
  std::map<std::string, int> counts_;
  std::string last_ = "none";
  std::map<std::string, std::string> replies_;  // kind -> what came back
  DeviceHooks hooks_;
  // The device runs a system the phone cannot pair with: installing the offer boots it
  // into the offered one.
  bool needsUpdate_ = false;
};

}  // namespace wristsim
