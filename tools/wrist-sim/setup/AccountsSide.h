// The wrist device's account service and its terms, on the set-up channel: it keeps the
// accounts the phone saves to it (type, user, identities, and whether a credential came;
// never a credential's value), answers each save by its rule, and answers the phone's
// questions for the offline terms, the warranty marker and the accounts it keeps.
//
// Commands:
//   accounts                     ok count=N TYPE:USER:credential|none ... (in arrival order)
//   accounts RULE [TYPE]         how saves of TYPE (all types without one) are answered:
//                                ok, fail, proxied (-7 with the watch's description),
//                                combined-fail (-6), silent (never answered)
//   accounts warranty on|off     whether the warranty marker is there (off at first)
//   accounts cloud off|on        drops the cloud account from what the watch reports as
//                                signed in, or restores it (kept either way; on at first)
//   accounts offline-terms licence|multiterms|none   what the offline terms carry
//                                (licence and warranty documents at first)
//   accounts terms-status        ok offline-asked=N sentinel-asked=N sentinel-deleted=N
//                                warranty=on|off accounts-asked=N saves-heard=N
//                                (saves-heard counts every save that decoded, whatever
//                                its rule made of it)
// The phone's accounts-info question is answered with every account kept, as signed in.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/setupchannel/SetupChannel.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

class AccountsSide {
 public:
  // Binds the account and terms messages on the set-up side's end.
  void bind(peer::Endpoint<platform::setupchannel::SetupChannelProtocol>& end);
  std::optional<std::string> control(const ControlCommand& command);

 private:
  struct Saved {
    std::string type, username, dsid, altDSID;
    bool credential = false;
  };
  std::mutex mutex_;
  std::vector<Saved> saved_;
  std::map<std::string, std::string> rules_;  // by type, "*" for all
  bool warranty_ = false;
  bool cloudDropped_ = false;
  std::string offlineTerms_ = "licence";
  int offlineAsked_ = 0, sentinelAsked_ = 0, sentinelDeleted_ = 0, accountsAsked_ = 0, savesHeard_ = 0;
};

}  // namespace wristsim
