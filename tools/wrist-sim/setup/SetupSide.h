// The wrist device's set-up screen: it follows the page types the companion app sends on
// the set-up channel (platform/setupchannel), and keeps them in arrival order.
//
// Commands:
//   setup-status       ok pages=N shown=TYPE log=push:T,pop:T,... crown=SIDE: how many page
//                      messages it took, the type it shows now (0 before any), the page
//                      messages in order, and the crown's side it was told (left, right,
//                      or none), then prepared=N: how many "prepare for initial sync"
//                      requests it answered
//   setup prepare-delay SECONDS   answer "prepare for initial sync" after SECONDS (0 at
//                      first: at once)
//   setup prepare never           never answer it
//                      setup-status goes on with location=on|off|none and
//                      diagnostics=on|off|none (the choices the phone sent),
//                      restrictions=required:R,alphanumeric:A,min:N (the last passcode rules
//                      it got, or none) and restriction-messages=N, then sent=... (what it
//                      reported: passcode-created, passcode-failed, unlocked)
//   setup passcode created|failed   reports the passcode it was asked to create as made, or
//                      as failed
//   setup unlocked     reports unlocking with the phone paired
//   setup languages answer STATUS|never|garbage   how it answers the phone's languages and
//                      region: with that status (0 at first: taken), not at all, or with
//                      bytes that do not read; setup-status ends with languages=L1,L2|none
//                      locale=ID|none language-messages=N (the last ones it was sent)
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/wrist-sim/ServiceHandler.h"
#include "tools/wrist-sim/setup/AccountsSide.h"

namespace wristsim {

class SetupSide : public ServiceHandler {
 public:
  SetupSide();
  // The device's end of the set-up channel: every message the phone sends is bound here or
  // on the account side.
  peer::Endpoint<platform::setupchannel::SetupChannelProtocol>& endpoint() { return side_.endpoint(); }
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

 private:
  std::string sentList() const;  // under mutex_
  std::mutex mutex_;
  std::vector<std::string> log_;
  unsigned shown_ = 0;
  std::string crown_ = "none";
  std::optional<double> prepareDelay_ = 0.0;  // none: never answered
  int prepared_ = 0, prepareRequests_ = 0;
  std::string location_ = "none", diagnostics_ = "none", restrictions_ = "none";
  int restrictionMessages_ = 0;
  std::vector<std::string> sent_;
  std::string languages_ = "none", locale_ = "none";
  int languageMessages_ = 0;
  // How the languages are answered: a status, or "never", or "garbage".
  std::string languagesAnswer_ = "0";
  // The account service and the terms share the channel.
  AccountsSide accounts_;
  PeerSide<platform::setupchannel::SetupChannelProtocol> side_;
};

}  // namespace wristsim
