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
// Commands (the words after `tethrix`):
//   (none)                  ok requests=N responses=N contexts=N user-infos=N files=N
//   clients [ID...]         the applications that have a wrist app; sent to the phone at once
//   received SUB            ok context=TEXT user-infos=K=V,...;... files=NAME:BYTES,...
//                           responses=TEXT,... for the sub-service SUB (texts as sent)
//   send SUB TEXT...        a request of the wrist app, expecting a reply
//   context SUB TEXT...     an application context
//   user-info SUB K=V...    a user info (string values)
//   file SUB PATH           a file
//   send-raw SUB TYPE HEX   bytes as they stand, under a message type
//   flood SUB N             N requests at once, without waiting for replies
//   fault MODE              how requests are answered: normal, drop-replies (no reply),
//                           wrong-type (replies under type 3), garbage (an undecodable reply)
//
// Every event goes to the journal "<state dir>/tethrix/journal" as a line:
//   "request SUB TEXT", "response SUB TEXT", "context SUB TEXT", "user-info SUB K=V,...",
//   "file SUB NAME BYTES", "started", "unknown TYPE".
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kTethrixService = "com.orvek.private.velmet.tethrix";
inline constexpr const char* kTethrixClassDService = "com.orvek.private.velmet.tethrix.classd";

class TethrixHandler : public ServiceHandler {
 public:
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;
  bool takesFiles() const override { return true; }
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;

 private:
  struct App {
    std::optional<std::string> context;
    std::vector<std::string> userInfos;
    std::vector<std::string> files;
    std::vector<std::string> responses;
  };

  void journal(const std::string& line);
  void sendClients(const std::shared_ptr<Outbox>& outbox);
  void handleResource(const Message& message);

  std::mutex mutex_;
  std::filesystem::path state_;
  std::vector<std::string> clients_;
  std::map<std::string, App> apps_;
  std::string fault_ = "normal";
  std::size_t requests_ = 0, responses_ = 0, contexts_ = 0, userInfos_ = 0, files_ = 0;
};

}  // namespace wristsim
