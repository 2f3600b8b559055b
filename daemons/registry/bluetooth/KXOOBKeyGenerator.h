// The phone's out-of-band pairing key, fetched from the stack's pairing agent and shared by
// every generator handle.
//
// Contract: the manager is available exactly while it holds a key (and also when the stack
// had none to give); every generator sees the same key, and its owner hears
// generatorUpdatedKey only when the key changes. The key lives only in memory and is never
// written to the log.
#pragma once

#include <memory>
#include <optional>

#include "daemons/registry/bluetooth/KXPairingAgent.h"

namespace quellind {

class KXOOBKeyGenerator;

class KXOOBKeyGeneratorDelegate {
 public:
  virtual ~KXOOBKeyGeneratorDelegate() = default;
  virtual void generatorUpdatedKey(KXOOBKeyGenerator& generator) = 0;
};

class KXOOBKeyGeneratorManager final : public KXResourceManager, public KXResourceOwnerDelegate {
 public:
  static std::shared_ptr<KXOOBKeyGeneratorManager> create(std::shared_ptr<platform::dispatch::Queue> queue);
  explicit KXOOBKeyGeneratorManager(std::shared_ptr<platform::dispatch::Queue> queue) : KXResourceManager(std::move(queue)) {}
  const char* className() const override { return "KXOOBKeyGeneratorManager"; }

  std::shared_ptr<KXOOBKeyGenerator> newGeneratorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  std::shared_ptr<KXResource> newResourceWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  const std::optional<platform::Data>& key() const { return key_; }
  void setKey(std::optional<platform::Data> key);
  void clear();
  void update();
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
  void destroyResource() override;

 private:
  std::shared_ptr<KXPairingAgent> agent_;
  std::optional<platform::Data> key_;
};

class KXOOBKeyGenerator final : public KXResource {
 public:
  using KXResource::KXResource;
  const char* className() const override { return "KXOOBKeyGenerator"; }
  std::shared_ptr<KXOOBKeyGeneratorManager> manager() const {
    return std::static_pointer_cast<KXOOBKeyGeneratorManager>(resourceManager());
  }
  const std::optional<platform::Data>& key() const { return key_; }
  void setKey(std::optional<platform::Data> key);
  void clear() { manager()->clear(); }

 private:
  std::optional<platform::Data> key_;
};

}  // namespace quellind
