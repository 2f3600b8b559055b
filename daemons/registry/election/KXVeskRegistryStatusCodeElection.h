// The status-code election: every operation under way holds a vote for the status code
// that describes it, and the election picks the winner by a fixed rank
// (ready < switching < pairing < migrating < unpairing < invalid).
//
// Contract:
// - newStatusCodeVote() holds an election at once on the calling thread. A vote counts
//   while its holder keeps it and has not invalidated it; invalidate() withdraws it at
//   once, dropping the last reference withdraws it asynchronously on the election's
//   queue. No vote elects invalid (0); a lone switching vote also elects invalid.
// - When the outcome changes the delegate (held weakly) is told on the thread that held
//   the election. Votes are cast and withdrawn on the election's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace quellind {

enum ZRPairedDeviceRegistryStatusCode : std::uint64_t {
  ZRPairedDeviceRegistryStatusCodeInvalid = 0,
  ZRPairedDeviceRegistryStatusCodePairing = 1,
  ZRPairedDeviceRegistryStatusCodeReady = 2,
  ZRPairedDeviceRegistryStatusCodeSwitching = 3,
  ZRPairedDeviceRegistryStatusCodeMigrating = 4,
  ZRPairedDeviceRegistryStatusCodeUnpairing = 5,
};

class KXVeskRegistryStatusCodeElection;

class KXVeskRegistryStatusCodeElectionDelegate {
 public:
  virtual ~KXVeskRegistryStatusCodeElectionDelegate() = default;
  virtual void statusCodeManagerElectionOutcomeChanged(KXVeskRegistryStatusCodeElection& election,
                                                       std::uint64_t statusCode) = 0;
};

class KXVeskRegistryStatusCodeVote {
 public:
  ~KXVeskRegistryStatusCodeVote();
  KXVeskRegistryStatusCodeVote(const KXVeskRegistryStatusCodeVote&) = delete;
  KXVeskRegistryStatusCodeVote& operator=(const KXVeskRegistryStatusCodeVote&) = delete;

  std::uint64_t statusCodeVoteNumber() const { return code_; }
  bool isInvalidated() const { return invalidated_; }
  void invalidate();

 private:
  friend class KXVeskRegistryStatusCodeElection;
  KXVeskRegistryStatusCodeVote(std::uint64_t code, std::weak_ptr<KXVeskRegistryStatusCodeElection> election)
      : code_(code), election_(std::move(election)) {}

  const std::uint64_t code_;
  std::weak_ptr<KXVeskRegistryStatusCodeElection> election_;
  bool invalidated_ = false;
};

class KXVeskRegistryStatusCodeElection : public std::enable_shared_from_this<KXVeskRegistryStatusCodeElection> {
 public:
  // The process's election, made at the first call; later calls ignore their arguments.
  static std::shared_ptr<KXVeskRegistryStatusCodeElection> sharedInstanceWithQueue(
      std::shared_ptr<platform::dispatch::Queue> queue, std::weak_ptr<KXVeskRegistryStatusCodeElectionDelegate> delegate);
  static std::shared_ptr<KXVeskRegistryStatusCodeElection> sharedInstance();
  // An election of its own (the daemon's tests make one per case).
  static std::shared_ptr<KXVeskRegistryStatusCodeElection> create(
      std::shared_ptr<platform::dispatch::Queue> queue, std::weak_ptr<KXVeskRegistryStatusCodeElectionDelegate> delegate);

  std::shared_ptr<KXVeskRegistryStatusCodeVote> newStatusCodeVote(std::uint64_t statusCode);

  std::uint64_t statusCode() const { return statusCode_; }
  std::optional<std::string> statusCodeString() const { return statusCodeStringForStatusCode(statusCode_); }
  static std::optional<std::string> statusCodeStringForStatusCode(std::uint64_t statusCode);

  // The winner among the given votes (in casting order).
  static std::uint64_t holdElectionWithVotes(const std::vector<std::uint64_t>& votes);

  struct Private {};
  KXVeskRegistryStatusCodeElection(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                                   std::weak_ptr<KXVeskRegistryStatusCodeElectionDelegate> delegate);

 private:
  friend class KXVeskRegistryStatusCodeVote;
  void resourceWasRemoved();
  void updateStatusCode();
  void setStatusCode(std::uint64_t statusCode);

  const std::shared_ptr<platform::dispatch::Queue> queue_;
  std::weak_ptr<KXVeskRegistryStatusCodeElectionDelegate> delegate_;
  std::vector<std::weak_ptr<KXVeskRegistryStatusCodeVote>> votes_;
  std::uint64_t statusCode_ = ZRPairedDeviceRegistryStatusCodeInvalid;
};

}  // namespace quellind
