// Invitations and the two services that carry them: which addresses each service reaches,
// and the send that goes out only when every address is reachable, none is the user's own
// and the friend limit holds; then one invitation per address, all at once, and one
// outcome once all have answered.
//
// Contract:
// - Both services' answers are merged on the main queue; an address found reachable is
//   reported once, by the first service to reach it, and is grouped under the cloud
//   service whenever that one reaches it. A failed query reaches nothing.
// - The user's own addresses are compared sanitised (case and spaces of mail addresses,
//   the punctuation of phone numbers).
// - The outcome comes once, on the main queue, after every invitation has answered; its
//   error is the first that arrived.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"

namespace fitness {

class FitnessOWDReporter;

// "Ida@Example.org " and "ida@example.org" are one address, as are "+1 (555) 010-0100" and
// "+15550100100".
std::string ASContactSanitizedDestination(const std::string& destination);

struct FWInvitationSources {
  // (service, addresses, answer): the answer may come on any queue.
  std::function<void(const std::string&, const std::vector<std::string>&, std::function<void(platform::Result<std::vector<std::string>>)>)>
      reachability;
  // (address, service, done): done may come on any queue.
  std::function<void(const std::string&, const std::string&, std::function<void(platform::Status)>)> sendInvitation;
  std::function<std::vector<std::string>()> ownAddresses;
  std::function<std::size_t()> numberOfNewFriendsAllowed;
  // Told of each service an invitation goes out through; none: nothing is reported.
  std::shared_ptr<FitnessOWDReporter> reporter;
};

using FWDestinationsByService = std::map<std::string, std::set<std::string>>;

// The cloud service first: the order is the preference.
const std::vector<std::string>& FWInvitationServices();

void FWQueryAllServices(const FWInvitationSources& sources, const std::set<std::string>& destinations,
                        std::function<void(const std::string& service, const std::string& destination)> reachableUpdate,
                        std::function<void(const FWDestinationsByService& byPreferredService)> completion);

struct FWSendOutcome {
  enum class Kind {
    OverLimit,    // more recipients than the list may still take: nothing sent
    Nothing,      // no recipients: the screen just closes
    Refused,      // an address unreachable, the user's own or not sound: nothing sent
    Started,      // the invitations are on their way
  } kind = Kind::Nothing;
  std::vector<std::string> refused;           // with Refused: the addresses why
  std::map<std::string, std::size_t> byService;  // with Started: invitations per service
};

// `decided` runs once on the main queue; with Started, `finished` runs once more when every
// invitation has answered (success, first error).
void FWSendInvitations(const FWInvitationSources& sources, const std::vector<std::string>& addresses,
                       std::function<void(const FWSendOutcome&)> decided,
                       std::function<void(bool success, std::optional<platform::Error> firstError)> finished);

}  // namespace fitness
