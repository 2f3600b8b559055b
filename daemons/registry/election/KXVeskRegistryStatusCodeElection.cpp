/*
 * Keeps a single status code that reflects the votes currently held. Casting a vote, invalidating
 * one or destroying one leads to a fresh election, which drops dead votes, ranks the remaining
 * codes and tells the delegate only if the winner differs from the stored code. The election
 * refers to its votes weakly and they refer to it weakly, so neither keeps the other alive. The
 * vote list and stored code have no lock and rely on use from the election's queue; only the
 * shared instance is guarded by a mutex.
 */
#include "daemons/registry/election/KXVeskRegistryStatusCodeElection.h"

#include <array>
#include <mutex>
#include <sstream>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

namespace {

// Codes from lowest to highest rank; a code's rank is its position here.
constexpr std::array<std::uint64_t, 6> kRankOrder = {2, 3, 1, 4, 5, 0};

std::size_t rankOf(std::uint64_t code) {
  for (std::size_t rank = 0; rank < kRankOrder.size(); ++rank) {
    if (kRankOrder[rank] == code) return rank;
  }
  return 0;  // unknown codes rank as Ready
}

// Log text only: votes 2 and 3 give "(2, 3)", no votes give "()".
std::string describeVotes(const std::vector<std::uint64_t>& votes) {
  std::ostringstream out;
  out << "(";
  for (std::size_t i = 0; i < votes.size(); ++i) out << (i ? ", " : "") << votes[i];
  out << ")";
  return out.str();
}

std::mutex gSharedMutex;
std::shared_ptr<KXVeskRegistryStatusCodeElection> gShared;

}  // namespace

// The last reference may go on any thread, even inside updateStatusCode() when it briefly locks a
// vote, so the new election is queued instead of run here. By the time it runs this vote's weak
// pointer has expired and is not counted. The block holds the election weakly so that pending work
// does not prolong its life.
KXVeskRegistryStatusCodeVote::~KXVeskRegistryStatusCodeVote() {
  if (invalidated_) return;
  if (auto election = election_.lock()) {
    std::weak_ptr<KXVeskRegistryStatusCodeElection> weak = election;
    election->queue_->async([weak] {
      if (auto e = weak.lock()) e->resourceWasRemoved();
    });
  }
}

void KXVeskRegistryStatusCodeVote::invalidate() {
  if (invalidated_) return;
  // Set before the election runs, since updateStatusCode() skips votes by this flag; it also keeps
  // the destructor from queueing a second election.
  invalidated_ = true;
  if (auto election = election_.lock()) election->resourceWasRemoved();
}

KXVeskRegistryStatusCodeElection::KXVeskRegistryStatusCodeElection(
    Private, std::shared_ptr<platform::dispatch::Queue> queue,
    std::weak_ptr<KXVeskRegistryStatusCodeElectionDelegate> delegate)
    : queue_(std::move(queue)), delegate_(std::move(delegate)) {}

std::shared_ptr<KXVeskRegistryStatusCodeElection> KXVeskRegistryStatusCodeElection::create(
    std::shared_ptr<platform::dispatch::Queue> queue, std::weak_ptr<KXVeskRegistryStatusCodeElectionDelegate> delegate) {
  auto election = std::make_shared<KXVeskRegistryStatusCodeElection>(Private{}, std::move(queue), std::move(delegate));
  std::weak_ptr<KXVeskRegistryStatusCodeElection> weak = election;
  // With no votes the first election gives Invalid, the starting value: nobody is told.
  election->queue_->async([weak] {
    // Queued here and not in the constructor, because a weak pointer to the election exists only
    // once make_shared has returned.
    if (auto e = weak.lock()) e->updateStatusCode();
  });
  return election;
}

std::shared_ptr<KXVeskRegistryStatusCodeElection> KXVeskRegistryStatusCodeElection::sharedInstanceWithQueue(
    std::shared_ptr<platform::dispatch::Queue> queue, std::weak_ptr<KXVeskRegistryStatusCodeElectionDelegate> delegate) {
  std::lock_guard lock(gSharedMutex);
  // Without a queue nothing is made, so sharedInstance() returns null until some call has supplied
  // one.
  if (!gShared && queue) gShared = create(std::move(queue), std::move(delegate));
  return gShared;
}

std::shared_ptr<KXVeskRegistryStatusCodeElection> KXVeskRegistryStatusCodeElection::sharedInstance() {
  return sharedInstanceWithQueue(nullptr, {});
}

std::optional<std::string> KXVeskRegistryStatusCodeElection::statusCodeStringForStatusCode(std::uint64_t code) {
  switch (code) {
    case 0: return "ZRPairedDeviceRegistryStatusCodeInvalid";
    case 1: return "ZRPairedDeviceRegistryStatusCodePairing";
    case 2: return "ZRPairedDeviceRegistryStatusCodeReady";
    case 3: return "ZRPairedDeviceRegistryStatusCodeSwitching";
    case 4: return "ZRPairedDeviceRegistryStatusCodeMigrating";
    case 5: return "ZRPairedDeviceRegistryStatusCodeUnpairing";
    default: return std::nullopt;
  }
}

std::shared_ptr<KXVeskRegistryStatusCodeVote> KXVeskRegistryStatusCodeElection::newStatusCodeVote(std::uint64_t code) {
  std::shared_ptr<KXVeskRegistryStatusCodeVote> vote(new KXVeskRegistryStatusCodeVote(code, weak_from_this()));
  // Only a weak reference is stored: the caller's pointer is what keeps the vote counting. The
  // election below runs before the caller receives it, so the delegate may hear of the outcome
  // first.
  votes_.push_back(vote);
  updateStatusCode();
  return vote;
}

std::uint64_t KXVeskRegistryStatusCodeElection::holdElectionWithVotes(const std::vector<std::uint64_t>& votes) {
  if (votes.empty()) return ZRPairedDeviceRegistryStatusCodeInvalid;
  std::size_t best = 0;
  // Votes 1 and 4 have ranks 2 and 3, so 4 wins; a vote for 0 has the top rank, 5, and beats all
  // others.
  for (std::uint64_t code : votes) best = std::max(best, rankOf(code));
  std::uint64_t winner = kRankOrder[best];
  // The count of votes matters, not just the winner: {3} gives 0, while {2, 3} and {3, 3} both
  // give 3.
  if (votes.size() == 1 && winner == ZRPairedDeviceRegistryStatusCodeSwitching) {
    winner = ZRPairedDeviceRegistryStatusCodeInvalid;
  }
  return winner;
}

void KXVeskRegistryStatusCodeElection::resourceWasRemoved() {
  ZRDaemonLog().log("KXVeskRegistryStatusCodeElection: resourceWasRemoved");
  updateStatusCode();
}

void KXVeskRegistryStatusCodeElection::updateStatusCode() {
  std::vector<std::uint64_t> codes;
  std::vector<std::weak_ptr<KXVeskRegistryStatusCodeVote>> live;
  for (auto& weak : votes_) {
    auto vote = weak.lock();
    if (!vote || vote->isInvalidated()) continue;
    codes.push_back(vote->statusCodeVoteNumber());
    live.push_back(weak);
  }
  // The pruned list is in place before the delegate can be called, so a vote cast from the
  // delegate's callback is appended to the current list and not lost.
  votes_ = std::move(live);
  std::uint64_t winner = holdElectionWithVotes(codes);
  ZRDaemonLog().log(
      "KXVeskRegistryStatusCodeElection: Held ZRPairedDeviceRegistryStatusCode election. statusCode: [%ld]%@ votes: %@",
      winner, statusCodeStringForStatusCode(winner).value_or("(null)"), describeVotes(codes));
  setStatusCode(winner);
}

void KXVeskRegistryStatusCodeElection::setStatusCode(std::uint64_t code) {
  if (code == statusCode_) return;
  ZRDaemonLog().log("KXVeskRegistryStatusCodeElection: Setting statusCode to [%ld]%@", code,
                    statusCodeStringForStatusCode(code).value_or("(null)"));
  // Stored before the delegate is told, so statusCode() already gives the new code inside the
  // callback and a nested election compares against it. If the delegate is gone the change is
  // still kept, and it is not reported later.
  statusCode_ = code;
  if (auto delegate = delegate_.lock()) delegate->statusCodeManagerElectionOutcomeChanged(*this, code);
}

}  // namespace quellind
