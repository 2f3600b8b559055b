/*
 * Asks the stack's pairing agent for the local out-of-band data and hands the same value to each
 * generator. The manager takes an agent handle when its first generator is made; a change in that
 * handle runs update(), which requests the key or withdraws it through setKey(). A generator
 * compares the value with its own before telling its owner, so a repeated delivery goes unheard.
 */
#include "daemons/registry/bluetooth/KXOOBKeyGenerator.h"

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

std::shared_ptr<KXOOBKeyGeneratorManager> KXOOBKeyGeneratorManager::create(std::shared_ptr<platform::dispatch::Queue> queue) {
  auto manager = std::make_shared<KXOOBKeyGeneratorManager>(queue);
  // The first pass is queued with a weak pointer, so a manager released before it runs is not kept
  // alive for it.
  queue->async([weak = std::weak_ptr<KXOOBKeyGeneratorManager>(manager)] {
    if (auto self = weak.lock()) self->update();
  });
  return manager;
}

std::shared_ptr<KXResource> KXOOBKeyGeneratorManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXOOBKeyGenerator>(shared_from_this(), std::move(owner));
}

std::shared_ptr<KXOOBKeyGenerator> KXOOBKeyGeneratorManager::newGeneratorWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::static_pointer_cast<KXOOBKeyGenerator>(newResourceWithDelegate(std::move(owner)));
}

std::shared_ptr<KXResource> KXOOBKeyGeneratorManager::newResourceWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  auto generator = KXResourceManager::newResourceWithDelegate(std::move(owner));
  // The key is delivered by queued work, so a new generator can have an empty key() at first; one
  // released in the meantime is skipped.
  queue()->async([self = std::static_pointer_cast<KXOOBKeyGeneratorManager>(shared_from_this()),
                  weak = std::weak_ptr<KXResource>(generator)] {
    if (auto g = std::static_pointer_cast<KXOOBKeyGenerator>(weak.lock())) g->setKey(self->key_);
  });
  return generator;
}

void KXOOBKeyGeneratorManager::createResource() {
  KXResourceManager::createResource();
  agent_ = KXFactory::sharedFactory()->agentManager()->newAgentWithDelegate(
      std::weak_ptr<KXResourceOwnerDelegate>(kxSelf<KXResourceOwnerDelegate>(this)), false);
  update();
}

void KXOOBKeyGeneratorManager::destroyResource() {
  KXResourceManager::destroyResource();
  key_.reset();
  agent_.reset();
}

void KXOOBKeyGeneratorManager::update() {
  if (!agent_ || !agent_->isAvailable() || !agent_->agent()) {
    setKey(std::nullopt);
    return;
  }
  // A held key is kept and the stack is not asked again, which is why clear() empties it before
  // calling update().
  if (key_) return;
  KXLibraryLog().info("KXOOBKeyGeneratorManager: requesting local out-of-band data");
  setKey(agent_->agent()->retrieveLocalOOBData());
  KXLibraryLog().info("KXOOBKeyGeneratorManager: local out-of-band data request completed");
  // When the stack gave no key, setKey() has left the manager becoming available; this makes it
  // available in that case too.
  setAvailability(kKXAvailable, std::nullopt);
}

void KXOOBKeyGeneratorManager::setKey(std::optional<platform::Data> key) {
  key_ = std::move(key);
  // Loss is announced before the generators are emptied, and gain only after they are filled, so
  // whoever hears that the manager is available finds the key in place.
  if (!key_) setAvailability(kKXBecomingAvailable, std::nullopt);
  enumerateResourcesAs<KXOOBKeyGenerator>([&](const std::shared_ptr<KXOOBKeyGenerator>& g) { g->setKey(key_); });
  if (key_) setAvailability(kKXAvailable, std::nullopt);
}

void KXOOBKeyGeneratorManager::clear() {
  setKey(std::nullopt);
  update();
}

void KXOOBKeyGenerator::setKey(std::optional<platform::Data> key) {
  if (key == key_) return;
  key_ = std::move(key);
  auto owner = ownerAs<KXOOBKeyGeneratorDelegate>();
  if (!owner) return;
  KXLibraryLog().debug("Calling generatorUpdatedKey: on %p with key %@", static_cast<const void*>(owner.get()),
                       key_ ? "present" : "nil");
  owner->generatorUpdatedKey(*this);
}

}  // namespace quellind
