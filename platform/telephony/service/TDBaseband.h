// telephonyd's baseband manager (CTBasebandService.h): the clients that opened it, the
// commands they perform, sent to the modem on the network link and answered when the
// modem answers, and the modem's metric reports and trigger events, pushed to the clients
// that registered for them.
//
// Contract:
// - Everything runs on telephonyd's queue; the network's baseband lines are handed in
//   with networkLine().
// - Lines to the modem: "BBCMD SEQ COMMAND KEY=VALUE..." (values "i:" a 64-bit integer,
//   "b:" bytes in base64, "s:" text in base64). From the modem: "BBRESULT SEQ CODE MESSAGE",
//   "BBMETRIC METRIC-ID PROFILE-ID PAYLOAD" (payload in base64; "-" none) and
//   "BBTRIGGER KEY=VALUE...". A line that does not read is logged and dropped.
// - A command of a connection that did not open the manager is answered kCTBasebandNotOpen.
// - Payloads and messages are private in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "platform/telephony/CTBasebandService.h"
#include "platform/telephony/CarrierLine.h"

namespace platform::telephony {

class TDBaseband : public std::enable_shared_from_this<TDBaseband>, public ipc::ListenerDelegate {
 public:
  using Service = ipc::Service<CTBasebandServiceInterface>;
  // Sends a line to the modem; false when the network cannot be reached.
  using SendLine = std::function<bool(const std::string&)>;
  static std::shared_ptr<TDBaseband> create(std::shared_ptr<dispatch::Queue> queue, SendLine send);

  Status start();
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override;
  static std::shared_ptr<Service> makeService(std::weak_ptr<TDBaseband> baseband, std::uint64_t client);

  // A line of the network that starts with "BB".
  void networkLine(const std::string& line);
  // The modem's verbs (the carrier line's BB* verbs from the network) this end has no
  // handler for.
  std::vector<std::string> unboundCarrierVerbs();
  // Encodes and decodes the values of a message on a line.
  static std::string encodeMessage(const Dictionary& message);
  static std::optional<Dictionary> decodeMessage(const std::vector<std::string>& words, std::size_t from);

  struct Private {};
  TDBaseband(Private, std::shared_ptr<dispatch::Queue> queue, SendLine send);

 private:
  struct Client {
    std::string name;
    bool open = false;
    bool delivery = false;
    std::set<std::string> events;
    ipc::Client<CTBasebandClientInterface> callbacks;
  };
  using Answer = std::function<void(std::int64_t code, std::string message)>;
  void perform(std::uint64_t client, const std::string& command, const Dictionary& message, Answer answer);
  void push(const std::string& event, const Dictionary& message);
  carrier::Binding bindModem();

  std::shared_ptr<dispatch::Queue> queue_;
  SendLine send_;
  std::shared_ptr<ipc::Listener> listener_;
  std::map<std::uint64_t, Client> clients_;
  std::uint64_t nextClient_ = 1;
  std::map<std::uint64_t, Answer> pending_;
  std::uint64_t nextSequence_ = 1;
  std::unique_ptr<carrier::Binding> modem_;
};

}  // namespace platform::telephony
