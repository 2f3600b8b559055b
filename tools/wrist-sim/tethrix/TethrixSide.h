// The wrist device's connectivity daemon: the counterpart of the phone's zelmod on
// `com.orvek.private.velmet.tethrix` (and its class D twin, which it only logs). It plays one
// wrist application per sub-service: each answers the phone's requests, keeps the latest
// application context, the user infos and the files its phone application sent, and sends
// its own on command.
//
// When the phone's daemon says it started (type 4) the device answers with its list of
// clients (type 5): the applications set with `tethrix clients`, none at first.
//
// A request (type 1) that expects a reply is answered (type 2) with the request's payload
// behind "wrist: "; `tethrix fault` changes that.
//
// What the device sends of its own (requests, contexts, user infos, files) asks for the
// phone process's acknowledgement; a send the phone's daemon never took in (it died with
// it) is made again, under the same identifier, when that daemon says it started.
//
// On the class D twin the device plays the first-unlock exchange (it acknowledges the
// phone's state with the value it read, and sends its own on command) and answers the
// phone's complication paired-sync start (type 15) with its acknowledgement (type 16).
//
// Commands (the words after `tethrix`):
//   (none)                  ok requests=N responses=N contexts=N user-infos=N files=N
//   clients [ID...]         the applications that have a wrist app; sent to the phone at once
//   received SUB            ok context=TEXT user-infos=K=V,...;... files=NAME:BYTES,...
//                           responses=TEXT,... for the sub-service SUB (texts as sent)
//   send SUB TEXT...        a request of the wrist app, expecting a reply
//   send-repeated SUB N TEXT  the same with TEXT N times over (a request longer than a line)
//   context SUB TEXT...     an application context
//   user-info SUB K=V...    a user info (string values)
//   file SUB PATH           a file
//   send-raw SUB TYPE HEX   bytes as they stand, under a message type
//   flood SUB N             N requests at once, without waiting for replies
//   fault MODE              how requests are answered: normal, drop-replies (no reply),
//                           wrong-type (replies under type 3), garbage (an undecodable reply)
//   first-unlock yes|no     the device's first-unlock state, sent to the phone (type 10)
//   first-unlock-request    asks the phone for its state (type 11)
//   sync-answer MODE        how a complication sync start is answered: ok, fail (success
//                           NO), silent (not at all)
//   unacknowledged          ok count=N: own sends the phone has not taken in yet
//   stocks SUB              ok context=KEY=VALUE,... complications=N user-infos=N: the stocks
//                           wrist app's view (tethrix/TethrixStocks.cpp): the application
//                           context read as the dictionary it is, the complication transfers
//                           apart from the plain user infos
//   stocks SUB sync-preferences   the wrist app asks its phone app to sync the stock list
//
// Both services' messages are bound by message from zelmod's definitions
// (daemons/app-connectivity/wire/TethrixPeerProtocol.h); files and user infos are resources of
// the main service.
//
// Every event goes to the journal "<state dir>/tethrix/journal" as a line:
//   "request SUB TEXT", "response SUB TEXT", "context SUB TEXT", "user-info SUB K=V,...",
//   "file SUB NAME BYTES", "started", "unknown TYPE", "complication SUB TEXT",
//   "first-unlock-state yes|no|absent", "first-unlock-ack yes|no|absent", "sync-started ID",
//   "resent N".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/app-connectivity/wire/TethrixPeerProtocol.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kTethrixService = zelmod::TethrixPeerProtocol::kServiceName;
inline constexpr const char* kTethrixClassDService = zelmod::TethrixClassDPeerProtocol::kServiceName;

class TethrixHandler : public ServiceHandler {
 public:
  TethrixHandler();
  TethrixHandler(const TethrixHandler&) = delete;
  TethrixHandler& operator=(const TethrixHandler&) = delete;

  peer::Endpoint<zelmod::TethrixPeerProtocol>& endpoint() { return main_.endpoint(); }
  peer::Endpoint<zelmod::TethrixClassDPeerProtocol>& classDEndpoint() { return classD_.endpoint(); }

  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;
  bool takesFiles() const override { return true; }
  void delivered(const std::string& identifier) override;
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;

 private:
  struct App {
    std::optional<std::string> context;
    std::optional<platform::Data> contextBytes;  // as sent
    std::vector<std::string> complications;
    std::vector<std::string> userInfos;
    std::vector<std::string> files;
    std::vector<std::string> responses;
  };

  using Main = zelmod::TethrixPeerProtocol;
  using ClassD = zelmod::TethrixClassDPeerProtocol;

  void journal(const std::string& line);
  void sendClients(const std::shared_ptr<Outbox>& outbox);
  void handleResource(const Message& message);
  // The phone's messages, by message.
  void bindMain();
  void bindClassD();
  void takeRequest(const peer::RequestFor<Main::kRequest>& request, const zelmod::ZelmodProtoMessageRequest& record);
  void takeContext(const std::string& subService, const zelmod::ZelmodProtoApplicationContext* record);
  template <peer::Protocol Def>
  void take(PeerSide<Def>& side, const Message& message, const std::shared_ptr<Outbox>& outbox);
  // The stocks wrist app's commands (tethrix/TethrixStocks.cpp).
  std::string stocksCommand(const std::vector<std::string>& words, const std::shared_ptr<Outbox>& outbox);
  // A send of the device's own that waits for the phone process to take it in: it sends
  // (again) under the identifier given, a new one when empty, and gives the identifier it
  // went under, empty when it did not leave.
  using Unacknowledged = std::function<std::string(const std::shared_ptr<Outbox>& outbox, const std::string& identifier)>;
  std::string sendOwn(const std::shared_ptr<Outbox>& outbox, Unacknowledged send, const std::string& identifier = {});
  // A wrist app's request, or its file or user info, as such a send.
  Unacknowledged ownRequest(const std::string& subService, zelmod::ZelmodProtoMessageRequest record);
  Unacknowledged ownContext(const std::string& subService, zelmod::ZelmodProtoApplicationContext record);
  Unacknowledged ownResource(const std::string& subService, std::filesystem::path file, platform::Dictionary metadata);
  void resendUnacknowledged(const std::shared_ptr<Outbox>& outbox);

  PeerSide<Main> main_;
  PeerSide<ClassD> classD_;
  std::mutex mutex_;
  std::filesystem::path state_;
  std::vector<std::string> clients_;
  std::map<std::string, App> apps_;
  std::string fault_ = "normal";
  std::string syncAnswer_ = "ok";
  std::map<std::string, Unacknowledged> unacknowledged_;
  std::size_t requests_ = 0, responses_ = 0, contexts_ = 0, userInfos_ = 0, files_ = 0;
};

}  // namespace wristsim
