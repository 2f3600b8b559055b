/*
 * Turns the addresses a user entered into invitations, or into one outcome that says why nothing
 * was sent. The checks that need no service come first: friend limit, empty list, form of the
 * address, the user's own addresses. Then both services are asked what they reach, and sending
 * starts only if no address is left over. Replies may come on any queue, so each is moved to the
 * main queue, where a shared count of outstanding answers tells when the next stage may run. The
 * service list gives both who is asked and who is preferred.
 */
#include "apps/Fitness/sharing/FWInvitationSending.h"

#include <cctype>

#include "apps/Fitness/core/FWNavigationTracker.h"
#include "platform/activitysharing/ASActivitySharing.h"
#include "platform/contacts/CNAutocomplete.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace fitness {

namespace as = platform::activitysharing;

namespace {

platform::log::Logger& invitationLog() { return platform::log::Logger::get("com.orvek.activitysharing", "default"); }

std::string trimmed(const std::string& s) {
  // The two ends close in on the text: for " ab " they stop at 1 and 3, and substr(1, 2) gives
  // "ab". Blank input ends with a equal to b and gives an empty string. The casts are needed
  // because isspace is undefined for negative char values.
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// What friend-sim and the manager take: 1 to 254 bytes without control characters.
bool soundAddress(const std::string& address) {
  if (address.empty() || address.size() > 254) return false;
  // Read as unsigned, bytes from 0x80 up pass, so UTF-8 text is accepted; as signed chars they
  // could be negative and fail the test against 0x20.
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string ASContactSanitizedDestination(const std::string& destination) {
  // Trimming comes first because the prefixes match only at position 0, and only in lower case: "
  // tel:555" becomes "tel:555" and then "555".
  std::string t = trimmed(destination);
  if (t.rfind("mailto:", 0) == 0) t = t.substr(7);
  if (t.rfind("tel:", 0) == 0) t = t.substr(4);
  // No digit at all: no phone number, kept as typed.
  return platform::contacts::CNComparableAddress(t);
}

const std::vector<std::string>& FWInvitationServices() {
  static const std::vector<std::string> services{as::kASNimbraServiceIdentifier, as::kASPellinServiceIdentifier};
  return services;
}

void FWQueryAllServices(const FWInvitationSources& sources, const std::set<std::string>& destinations,
                        std::function<void(const std::string&, const std::string&)> reachableUpdate,
                        std::function<void(const FWDestinationsByService&)> completion) {
  struct Query {
    FWDestinationsByService reachable;
    std::size_t waiting = 0;
  };
  auto query = std::make_shared<Query>();
  // The full count is set before the first question, so a quick first answer cannot bring it to
  // zero while the second service is still unasked.
  query->waiting = FWInvitationServices().size();
  const std::vector<std::string> asked(destinations.begin(), destinations.end());
  for (const auto& service : FWInvitationServices()) {
    sources.reachability(service, asked, [query, service, destinations, reachableUpdate, completion](
                                             platform::Result<std::vector<std::string>> answer) {
      // Both services answer on queues of their own; the map is only touched on the main one.
      platform::dispatch::Queue::main()->async([query, service, destinations, reachableUpdate, completion, answer] {
        if (!answer.ok()) {
          invitationLog().error("Reachability over %{public}@ failed: %{public}@", service, answer.error().description());
        } else {
          for (const auto& destination : *answer) {
            // An answer about an address never asked is not taken.
            if (!destinations.count(destination)) {
              invitationLog().error("Reachability answered for an address that was not asked; it is ignored");
              continue;
            }
            bool already = false;
            // Looked up before the insert below; afterwards the address would be found in its own
            // set and never be reported.
            for (const auto& [_, set] : query->reachable) already = already || set.count(destination);
            query->reachable[service].insert(destination);
            if (!already && reachableUpdate) reachableUpdate(service, destination);
          }
        }
        // A failed query counts down as well, so the completion still runs when one or both
        // services fail.
        if (--query->waiting > 0 || !completion) return;
        FWDestinationsByService byPreferred;
        // Walking the services in order of preference puts each address in one set at most: one
        // reached by both goes to the first service only.
        for (const auto& destination : destinations) {
          for (const auto& s : FWInvitationServices()) {
            auto it = query->reachable.find(s);
            if (it != query->reachable.end() && it->second.count(destination)) {
              byPreferred[s].insert(destination);
              break;
            }
          }
        }
        completion(byPreferred);
      });
    });
  }
}

void FWSendInvitations(const FWInvitationSources& sources, const std::vector<std::string>& addresses,
                       std::function<void(const FWSendOutcome&)> decided,
                       std::function<void(bool, std::optional<platform::Error>)> finished) {
  auto decide = [decided](FWSendOutcome outcome) {
    platform::dispatch::Queue::main()->async([decided, outcome] { decided(outcome); });
  };
  std::vector<std::string> entered;
  for (const auto& a : addresses) {
    const std::string t = trimmed(a);
    if (std::find(entered.begin(), entered.end(), t) == entered.end()) entered.push_back(t);
  }
  if (entered.size() > sources.numberOfNewFriendsAllowed()) return decide({FWSendOutcome::Kind::OverLimit, {}, {}});
  if (entered.empty()) return decide({FWSendOutcome::Kind::Nothing, {}, {}});
  std::set<std::string> own;
  for (const auto& a : sources.ownAddresses()) own.insert(ASContactSanitizedDestination(a));
  FWSendOutcome refused{FWSendOutcome::Kind::Refused, {}, {}};
  std::set<std::string> asked;
  for (const auto& a : entered) {
    if (!soundAddress(a)) {
      invitationLog().error("An invitation to an address that is not one was not sent (%{public}lu bytes)", a.size());
      // The refused text is cut to 64 bytes, as it may be of any length.
      refused.refused.push_back(a.substr(0, 64));
    } else if (own.count(ASContactSanitizedDestination(a))) {
      invitationLog().log("Skipping destination because it matches current account on this device: %@", a);
      refused.refused.push_back(a);
    } else {
      asked.insert(a);
    }
  }
  // One refused address stops the whole send before a service is asked; the outcome names all that
  // were refused.
  if (!refused.refused.empty()) return decide(refused);
  FWQueryAllServices(sources, asked, {}, [sources, asked, decided, finished](const FWDestinationsByService& byService) {
    FWSendOutcome outcome{FWSendOutcome::Kind::Refused, {}, {}};
    std::size_t reachable = 0;
    for (const auto& [service, set] : byService) reachable += set.size();
    // The sets do not overlap, so the sum of their sizes counts addresses: with 3 asked and sets
    // of 1 and 1, one is missing and is looked up below.
    if (reachable < asked.size()) {
      for (const auto& a : asked) {
        bool found = false;
        for (const auto& [_, set] : byService) found = found || set.count(a);
        if (!found) outcome.refused.push_back(a);
      }
      return decided(outcome);
    }
    outcome.kind = FWSendOutcome::Kind::Started;
    for (const auto& [service, set] : byService) {
      outcome.byService[service] = set.size();
      // One report for each service that carries invitations, not one for each recipient.
      if (sources.reporter && !set.empty())
        sources.reporter->reportFriendChangeAction(Action_Add, std::nullopt, platform::Date::now().unixTime());
    }
    // Called before the first invitation goes out, so Started comes ahead of the finished call.
    decided(outcome);
    // Every invitation at once; the outcome waits for the last answer.
    struct Join {
      bool success = true;
      std::optional<platform::Error> firstError;
      std::size_t waiting = 0;
    };
    auto join = std::make_shared<Join>();
    // Set to the total before sending, for the same reason as the query's count. It is at least 1
    // here, since an empty list was turned away earlier.
    join->waiting = reachable;
    for (const auto& [service, set] : byService) {
      for (const auto& address : set) {
        sources.sendInvitation(address, service, [join, finished](platform::Status status) {
          platform::dispatch::Queue::main()->async([join, finished, status] {
            join->success = join->success && status.ok();
            if (!status.ok() && !join->firstError) join->firstError = status.error();
            if (--join->waiting == 0 && finished) finished(join->success, join->firstError);
          });
        });
      }
    }
  });
}

}  // namespace fitness
