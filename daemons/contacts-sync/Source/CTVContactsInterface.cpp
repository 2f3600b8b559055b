/*
 * Funnels contacts store work through one serial queue and counts nested uses, so that a whole
 * nest shares a connection and a save request. The sync, async and assert entry points differ only
 * in how they reach the queue; they end in runAccess or runMutate, which raise the count, call the
 * block and lower the count again. The first raise opens the store if needed, and the drop back to
 * zero executes the pending request and then runs the post-save actions.
 */
#include "daemons/contacts-sync/Source/CTVContactsInterface.h"

#include <cstdio>

#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "daemons/contacts-sync/Source/CTVSyncLog.h"
#include "platform/launch/SharedInstance.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"

namespace contactssync {
static platform::launch::SharedInstance<CTVContactsInterface>& contactsInterfaceSlot() {
  static platform::launch::SharedInstance<CTVContactsInterface> slot("CTVContactsInterface");
  return slot;
}

// The async uses call shared_from_this(), which needs a shared_ptr owner; the private constructor
// makes this the way to get one.
std::shared_ptr<CTVContactsInterface> CTVContactsInterface::create() {
  return std::shared_ptr<CTVContactsInterface>(new CTVContactsInterface());
}

std::shared_ptr<CTVContactsInterface> CTVContactsInterface::sharedInstance() { return contactsInterfaceSlot().get(); }

void CTVContactsInterface::setSharedInstance(const std::shared_ptr<CTVContactsInterface>& made) { contactsInterfaceSlot().set(made); }

void CTVContactsInterface::sharedAccessSync(const AccessBlock& block) {
  if (auto shared = sharedInstance()) shared->accessSync(block);
  else block(nullptr);
}

void CTVContactsInterface::sharedAccessAsync(AccessBlock block) {
  if (auto shared = sharedInstance()) shared->accessAsync(std::move(block));
  else block(nullptr);
}

void CTVContactsInterface::sharedAccessAssert(const AccessBlock& block) {
  if (auto shared = sharedInstance()) shared->accessAssert(block);
  else block(nullptr);
}

CTVContactsInterface::CTVContactsInterface() : q_(platform::dispatch::Queue::serial("CTVContactsInterface")) {}

void CTVContactsInterface::resetForTesting() {
  q_->sync([this] {
    // Both go together: with connected_ left true, the next stretch would not open a store and its
    // blocks would get null.
    cnStore_.reset();
    connected_ = false;
  });
}

std::string CTVContactsInterface::description() const {
  char text[160];
  std::snprintf(text, sizeof text, "CTVContactsInterace: %p, _inUse = %d, _cnStore = %p, _cnSaveRequest = %p",
                static_cast<const void*>(this), inUse_, static_cast<const void*>(cnStore_.get()),
                static_cast<const void*>(cnSaveRequest_.get()));
  return text;
}

void CTVContactsInterface::incrementInUseForMutation(bool mutation) {
  // Only the step from 0 to 1 starts a stretch. A failed open still counts as a use and leaves
  // connected_ false, so nested uses get a null store and the next stretch tries again.
  if (inUse_++ == 0) {
    didSave_ = false;
    if (!connected_) {
      auto opened = platform::contacts::ContactStore::openDefault();
      if (opened) {
        cnStore_ = std::move(*opened);
        connected_ = true;
      } else {
        syncLog().error("The contacts store does not open: %{public}@", opened.error());
      }
    }
  }
  // Outside the outermost test on purpose: a mutation nested in a plain access creates the request
  // here, and later ones add to it.
  if (mutation && !cnSaveRequest_) cnSaveRequest_ = std::make_unique<platform::contacts::SaveRequest>();
}

void CTVContactsInterface::decrementInUseLocked() {
  // With a mutation inside an access the count goes 1, 2, 1, 0: the inner end returns here, and
  // the request is executed at the outer end.
  if (--inUse_ > 0) return;
  if (cnSaveRequest_) {
    if (!cnSaveRequest_->empty() && cnStore_) {
      sendMultisaveBegin();
      if (auto saved = cnStore_->executeSaveRequest(*cnSaveRequest_); saved) {
        didSave_ = true;
      } else {
        syncLog().error("Failed save reqeust: %{public}@", saved.error());
      }
    }
    cnSaveRequest_.reset();
  }
  // Actions run with the count at 0, so a use made by one starts a stretch of its own. The flag
  // keeps a save in that stretch from running the actions again, which would otherwise recurse.
  if (didSave_ && !inDecrementInUse_) {
    inDecrementInUse_ = true;
    for (const auto& action : postSaveActions_) action();
    inDecrementInUse_ = false;
  }
}

void CTVContactsInterface::runAccess(const AccessBlock& block) {
  incrementInUseForMutation(false);
  block(cnStore_.get());
  decrementInUseLocked();
}

void CTVContactsInterface::runMutate(const MutateBlock& block) {
  incrementInUseForMutation(true);
  if (block(cnStore_.get(), *cnSaveRequest_)) {
    // The block already saved these changes; an empty request in their place keeps the end of the
    // stretch from executing them twice.
    cnSaveRequest_ = std::make_unique<platform::contacts::SaveRequest>();
    didSave_ = true;
  }
  decrementInUseLocked();
}

void CTVContactsInterface::accessSync(const AccessBlock& block) {
  // Waits for the queue, so a caller already on it would deadlock; nested uses take the assert
  // form.
  q_->sync([&] { runAccess(block); });
}
void CTVContactsInterface::accessAsync(AccessBlock block) {
  auto keepAlive = platform::launch::createTransaction("CTVContactsInterface");
  // The work keeps the interface, which the daemon may let go meanwhile.
  q_->async([self = shared_from_this(), block = std::move(block), keepAlive] { self->runAccess(block); });
}
void CTVContactsInterface::accessAssert(const AccessBlock& block) {
  q_->assertCurrent();
  runAccess(block);
}
void CTVContactsInterface::mutateSync(const MutateBlock& block) {
  q_->sync([&] { runMutate(block); });
}
void CTVContactsInterface::mutateAsync(MutateBlock block) {
  auto keepAlive = platform::launch::createTransaction("CTVContactsInterface");
  q_->async([self = shared_from_this(), block = std::move(block), keepAlive] { self->runMutate(block); });
}
void CTVContactsInterface::mutateAssert(const MutateBlock& block) {
  q_->assertCurrent();
  runMutate(block);
}
void CTVContactsInterface::incrementInUse() {
  // A post-save action is already on the queue, where sync would wait for itself, so the count is
  // changed directly.
  if (inDecrementInUse_) {
    incrementInUseForMutation(false);
  } else {
    q_->sync([this] { incrementInUseForMutation(false); });
  }
}
void CTVContactsInterface::decrementInUse() {
  if (inDecrementInUse_) {
    decrementInUseLocked();
  } else {
    q_->sync([this] { decrementInUseLocked(); });
  }
}
// Actions run in the order registered and stay registered for later saves.
void CTVContactsInterface::registerPostSaveBlock(std::function<void()> block) { postSaveActions_.push_back(std::move(block)); }

}  // namespace contactssync
