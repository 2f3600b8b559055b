// Two reference-counted managers that keep the phone unlocked while the migration key is
// made or used, and make sure the key exists before anyone is told it is usable.
//
// KXUnlockAssertionManager hands out KXUnlockAssertion handles. While any is held it
// watches the key bag's lock status; while the phone is unlocked it holds one device-lock
// assertion (599 s). Its handles are available while the phone is unlocked or has no
// passcode.
//
// KXKeymaster hands out KXKeyResource handles. While any is held it holds unlock
// assertions, looks the key up and creates it when missing (when allowed), and reports its
// handles available once the key exists and the phone stays unlocked.
//
// Contract: both live on one serial queue (the registry daemon's); their initialisers
// defer the first evaluation to it and availability changes reach owners there. A failed
// key creation leaves the keymaster failed for its whole life.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/bluetooth/KXResource.h"
#include "daemons/registry/migration/KXKey.h"
#include "platform/base/KeyBag.h"
#include "platform/notify/Notify.h"

namespace quellind::migration {

inline constexpr const char* kKXUnlockAssertionErrorDomain = "com.orvek.veskregistry.ep.KXUnlockAssertion";
inline constexpr const char* kKXKeymasterErrorDomain = "com.orvek.veskregistry";
inline constexpr std::int64_t kKXKeymasterCannotCreateKey = 555;
inline constexpr const char* kKXUnlockAssertionKind = "RemoteProfile";
inline constexpr double kKXUnlockAssertionTimeout = 599.0;

class KXUnlockAssertion final : public KXResource {
 public:
  using KXResource::KXResource;
  const char* className() const override { return "KXUnlockAssertion"; }
};

class KXUnlockAssertionManager final : public KXResourceManager {
 public:
  static std::shared_ptr<KXUnlockAssertionManager> initWithQueue(std::shared_ptr<platform::dispatch::Queue> queue);
  const char* className() const override { return "KXUnlockAssertionManager"; }

  std::shared_ptr<KXUnlockAssertion> newUnlockAssertionWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  void update();

  bool holdsAssertion() const { return assertion_ != nullptr; }
  bool noPasscode() const { return noPasscode_; }

  explicit KXUnlockAssertionManager(std::shared_ptr<platform::dispatch::Queue> queue) : KXResourceManager(std::move(queue)) {}

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
  void destroyResource() override;

 private:
  platform::notify::Token notifyToken_ = platform::notify::kInvalidToken;
  std::shared_ptr<platform::keybag::DeviceLockAssertion> assertion_;
  bool noPasscode_ = false;
  std::optional<platform::Error> assertionError_;
  // Kept so that clients see a failed registration instead of waiting for ever.
  std::optional<platform::Error> registrationError_;
};

// A handle on the migration key, usable while it reads available.
class KXKeyResource final : public KXResource {
 public:
  KXKeyResource(std::shared_ptr<KXResourceManager> manager, std::weak_ptr<KXResourceOwnerDelegate> owner,
                std::string keyName)
      : KXResource(std::move(manager), std::move(owner)), key_(std::move(keyName)) {}
  const char* className() const override { return "KXKey"; }
  const KXKey& key() const { return key_; }

 private:
  KXKey key_;
};

class KXKeymaster final : public KXResourceManager, public KXResourceOwnerDelegate {
 public:
  using OkayToCreateKeyBlock = std::function<bool()>;
  static std::shared_ptr<KXKeymaster> initWithKeyName(std::string name, bool shouldExport,
                                                      std::shared_ptr<KXUnlockAssertionManager> unlockManager,
                                                      OkayToCreateKeyBlock okayToCreateKeyBlock,
                                                      std::shared_ptr<platform::dispatch::Queue> queue);
  const char* className() const override { return "KXKeymaster"; }
  const std::string& name() const { return name_; }

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void update();

  struct Private {};
  KXKeymaster(Private, std::string name, bool shouldExport, std::shared_ptr<KXUnlockAssertionManager> unlockManager,
              OkayToCreateKeyBlock okayToCreateKeyBlock, std::shared_ptr<platform::dispatch::Queue> queue);

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
  void destroyResource() override;

 private:
  std::shared_ptr<KXUnlockAssertion> newAssertion();
  void registerForKeychainNotifications();
  void unregisterForKeychainNotifications();

  std::string name_;
  bool shouldExportKey_;
  std::shared_ptr<KXUnlockAssertionManager> unlockManager_;
  std::shared_ptr<KXUnlockAssertion> clientUnlockAssertion_;
  std::shared_ptr<KXUnlockAssertion> keyDistributionUnlockAssertion_;
  bool triedToCreateKey_ = false;
  bool noKey_ = false;
  OkayToCreateKeyBlock okayToCreateKeyBlock_;
  platform::notify::Token keychainNotifyToken_ = platform::notify::kInvalidToken;
};

}  // namespace quellind::migration
