// veskprefsyncd's work: takes keyed sync requests into each pairing's outbox and sends
// the outbox to the pairing's wrist device (platform/prefsync/ZPSSyncService.h).
//
// Contract:
// - Everything runs on the server's queue; the connections it accepts are moved there.
// - A request is answered only once its entry is in the outbox file; when the file cannot
//   be written the request is answered with the error and nothing is sent.
// - Per pairing, the oldest entry is on its way at a time, so the device takes them in the
//   order they were made. An entry is removed from the outbox when the device's client
//   acknowledgement of any send of it arrives, never earlier. A send that fails is made
//   again after kRetrySeconds; one acknowledged by the link but not by the device within
//   the resend time, or cut off by a change of the link's devices, is made again too.
// - start() loads every outbox of the directory and sends what they hold.
// - dropPairing() removes a pairing's outbox file and forgets what was on its way; an
//   acknowledgement that arrives later finds nothing. followUnpairs() does it for each
//   pairing the registry stops pairing, and at its start for each outbox whose pairing the
//   registry does not pair (an unpair made while the service was not running).
// - wristChanged() takes a change the wrist device made to one of its synced domains
//   (ZPSWristChangeNotification in platform/prefsync/ZPSSyncService.h): only from the
//   device the registry pairs under the entry's pairing ID, only with a plain domain name,
//   into that pairing's copy of the domain; the notification is posted once it is written.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/prefsync/ZPSPeerProtocol.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/prefsync/service/ZPSOutbox.h"

namespace platform::messaging {
class RVXService;
}
namespace platform::registry {
class ZRMutableDeviceCollection;
}

namespace platform::prefsync {

// What the server needs of the messaging link.
class ZPSSyncLink {
 public:
  virtual ~ZPSSyncLink() = default;
  // The link's destination for the pairing's wrist device; nothing while it is not there.
  virtual std::optional<std::string> destinationFor(const std::string& pairingID) = 0;
  // The send's identifier, which the link's reports name.
  virtual Result<std::string> send(const Dictionary& message, const std::string& destination) = 0;
  // The pairing whose wrist device is the link's device `fromID`, with its pairing data
  // store; nothing for a device the registry does not pair.
  struct Pairing {
    std::string pairingID;
    std::filesystem::path store;
  };
  virtual std::optional<Pairing> pairingOf(const std::string& fromID) {
    (void)fromID;
    return std::nullopt;
  }
};

class ZPSSyncServer : public ipc::ListenerDelegate, public std::enable_shared_from_this<ZPSSyncServer> {
 public:
  static constexpr double kRetrySeconds = 2.0;
  static constexpr double kDefaultResendSeconds = 10.0;

  ZPSSyncServer(std::shared_ptr<dispatch::Queue> queue, std::filesystem::path directory,
                double resendSeconds = kDefaultResendSeconds);
  // Once the snapshots on their way are written.
  ~ZPSSyncServer() override;

  // Before start().
  void setLink(std::shared_ptr<ZPSSyncLink> link) { link_ = std::move(link); }
  void start();
  std::shared_ptr<ipc::Service<ZPSSyncService>> makeService();
  bool shouldAcceptNewConnection(ipc::Listener& listener, const std::shared_ptr<ipc::Connection>& connection) override;

  // A request of a client, as the service takes it. With an identifier the caller made, a
  // request whose entry the outbox holds already is answered and kept once.
  Status synchronizeKeys(const std::string& pairingID, const std::string& domain, Dictionary values,
                         std::vector<std::string> removed, const std::string& entryIdentifier = {});

  // A change the wrist device `fromID` made to one of its synced domains, handed to the
  // server's end of ZPSPeerProtocol; one that does not decode reaches no handler.
  Status wristChanged(const std::string& fromID, const Dictionary& message);

  using PeerEndpoint = messaging::peer::Endpoint<ZPSPeerProtocol>;
  // The phone's end of the link's messages: the device's changes, bound to the server.
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<ZPSSyncServer> server);

  // The link's word, on the queue.
  void sendReported(const std::string& sendIdentifier, bool success);
  void delivered(const std::string& sendIdentifier);
  void devicesChanged();

  Status dropPairing(const std::string& pairingID);
  // Follows the registry (platform/registry-client); the registry is asked off the
  // server's queue.
  void followUnpairs();
  // What the registry said when the following began: the outboxes it does not pair go.
  void unpairsFollowed(std::shared_ptr<void> watch, const registry::ZRMutableDeviceCollection& devices);

  // The pairing's outbox as it is now (empty when it has none).
  std::vector<ZPSSyncEntry> entries(const std::string& pairingID) const;

  // The standard link: the messaging service kLinkServiceName, with the registry telling
  // which device on it belongs to a pairing. Its reports come to `server` on `queue`.
  static std::shared_ptr<ZPSSyncLink> standardLink(const std::shared_ptr<ZPSSyncServer>& server,
                                                   std::shared_ptr<dispatch::Queue> queue);

 private:
  struct Pairing {
    std::optional<ZPSOutbox> outbox;
    std::string inFlightEntry;  // the entry on its way, empty when none
    std::string inFlightSend;   // and its send's identifier, empty while waiting to retry
  };
  struct Send {
    std::string pairingID;
    std::string entry;
  };

  // A request taken into the outbox and on its way, not yet flushed: the outbox to flush
  // before the answer, and the entry's identifier.
  struct Taken {
    std::filesystem::path outbox;
    std::string entry;
    bool newLog = false;  // the outbox's log was made for it: its folder is flushed too
  };
  Result<Taken> take(const std::string& pairingID, const std::string& domain, Dictionary values,
                     std::vector<std::string> removed, const std::string& entryIdentifier);
  Error unwritable(const std::string& pairingID, const std::string& domain, const Error& error) const;

  void takeWristChange(messaging::peer::RequestFor<ZPSPeerProtocol::kWristChange> change, const ZPSSyncEntry& entry);
  Status applyWristChange(const std::string& fromID, const ZPSSyncEntry& entry);

  Pairing& pairing(const std::string& pairingID);
  void pump(const std::string& pairingID);
  void retryLater(const std::string& pairingID, const std::string& sendIdentifier, double seconds);
  // The outbox's snapshot follows its log, written on a queue of its own.
  void snapshotLater(const std::string& pairingID);

  std::shared_ptr<dispatch::Queue> queue_;
  // Outboxes are flushed here, so that the device's acknowledgement of an entry already on
  // the link is taken on the queue meanwhile.
  std::shared_ptr<dispatch::Queue> flushQueue_;
  // Snapshots are written here, so that neither the requests nor the acknowledgements wait
  // for them: each outbox's log is what holds it.
  std::shared_ptr<dispatch::Queue> snapshotQueue_;
  std::filesystem::path directory_;
  std::shared_ptr<ZPSSyncLink> link_;
  double resendSeconds_;
  std::map<std::string, Pairing> pairings_;
  std::map<std::string, Send> sends_;  // by send identifier, for as long as the entry waits
  std::shared_ptr<void> unpairWatch_;
  // Made on the first change of the device; on the queue, as what its handler answers.
  std::shared_ptr<PeerEndpoint> peer_;
  Status wristChange_ = ok();
};

}  // namespace platform::prefsync
