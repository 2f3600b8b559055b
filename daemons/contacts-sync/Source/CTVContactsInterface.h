// All of quivard's contacts store work, on one serial queue. Nested uses form one stretch
// that shares one store connection and one save request; the request is executed when the
// outermost use ends, and the actions registered to follow a save then run once.
//
// Contract:
// - accessSync/mutateSync wait, accessAsync/mutateAsync return at once (the process is
//   kept alive until the work ran), accessAssert/mutateAssert run at once and must be
//   called on the queue (inside another use).
// - A mutate block answering true executed the save itself: the pending request is
//   dropped unexecuted and the stretch counts as saved.
// - A failed save is logged and dropped; the post-save actions do not run for it.
// - The store connection stays open between stretches: SQLite shows every stretch what
//   earlier stretches and other processes committed, which is all a new connection would
//   give, without an open per lookup. A store that cannot be opened gives the blocks none.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"

namespace contactssync {

class CTVContactsInterface : public std::enable_shared_from_this<CTVContactsInterface> {
 public:
  using AccessBlock = std::function<void(platform::contacts::ContactStore* store)>;
  using MutateBlock = std::function<bool(platform::contacts::ContactStore* store, platform::contacts::SaveRequest& request)>;

  static std::shared_ptr<CTVContactsInterface> create();
  // The interface the daemon made as it started (DQSyncInterface::create); none before (a
  // programming error, logged).
  static std::shared_ptr<CTVContactsInterface> sharedInstance();
  static void setSharedInstance(const std::shared_ptr<CTVContactsInterface>& made);
  // The uses below on the shared interface; without one the block runs at once with no
  // store, as it does for a store that does not open.
  static void sharedAccessSync(const AccessBlock& block);
  static void sharedAccessAsync(AccessBlock block);
  static void sharedAccessAssert(const AccessBlock& block);
  // For tests: the next use opens the store again (a new device root).
  void resetForTesting();

  void accessSync(const AccessBlock& block);
  void accessAsync(AccessBlock block);
  void accessAssert(const AccessBlock& block);
  void mutateSync(const MutateBlock& block);
  void mutateAsync(MutateBlock block);
  void mutateAssert(const MutateBlock& block);
  void incrementInUse();
  void decrementInUse();
  void registerPostSaveBlock(std::function<void()> block);
  void sendMultisaveBegin() {}
  void sendMultisaveFinished() {}

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return q_; }
  int inUse() const { return inUse_; }
  std::string description() const;

 private:
  CTVContactsInterface();
  void incrementInUseForMutation(bool mutation);
  void decrementInUseLocked();
  void runAccess(const AccessBlock& block);
  void runMutate(const MutateBlock& block);

  std::unique_ptr<platform::contacts::ContactStore> cnStore_;
  std::unique_ptr<platform::contacts::SaveRequest> cnSaveRequest_;
  int inUse_ = 0;
  bool inDecrementInUse_ = false;
  bool didSave_ = false;
  bool connected_ = false;
  std::shared_ptr<platform::dispatch::Queue> q_;
  std::vector<std::function<void()>> postSaveActions_;
};

}  // namespace contactssync
