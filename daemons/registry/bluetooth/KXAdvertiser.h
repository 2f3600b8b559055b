// Makes the phone visible to a wrist device: publishes the pairing service with its
// characteristics, advertises, passes on what a peer writes to the switch-modes
// characteristic and the peer's pairing requests.
//
// Contract:
// - One KXAdvertiserManager (the factory's) holds the peripheral-manager, pairing-agent
//   and key-generator handles exactly while an advertiser handle lives. Its availability,
//   copied to every advertiser, is 1 once advertising has started.
// - While the phone is available to pair, the service is added only once the agent and
//   the out-of-band key are available, and advertising starts only once the stack has
//   confirmed the service.
// - A write to the switch-modes characteristic is taken, and answered with success, only
//   when it is a well-formed strategy record (six bytes beginning "VESK", a strategy and a
//   style of 0 to 2 each); anything else is refused with Write Not Permitted and reaches
//   no owner.
// - A read past the end of the value a read handler gives is answered Invalid Offset.
// - Everything runs on the factory queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/bluetooth/KXDeviceCollection.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXOOBKeyGenerator.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"

namespace quellind {

class KXAdvertiser;
class KXDevice;

// Six bytes: "VESK", then the strategy and the style, each 0, 1 or 2.
bool isWellFormedStrategyRecord(const platform::Data& data);

class KXAdvertiserDelegate {
 public:
  virtual ~KXAdvertiserDelegate() = default;
  virtual void advertiserDeviceDidAppear(KXAdvertiser&, const std::shared_ptr<KXDevice>&) = 0;
  virtual void advertiserReceivedPairingRequestForDevice(KXAdvertiser&, const std::shared_ptr<KXDevice>&) = 0;
  virtual void advertiserDeviceDidDisappear(KXAdvertiser&, const std::shared_ptr<KXDevice>&) {}
  virtual void advertiserReceivedData(KXAdvertiser&, const platform::Data&) {}
};

struct KXAdvertiserManagerCharacteristic {
  bool encryptionRequired = false;
  platform::Uuid characteristicUUID;
  KXReadHandler readHandler;
  KXWriteHandler writeHandler;
  // None when it has neither handler.
  std::shared_ptr<platform::bluetooth::SJCharacteristic> characteristic() const;
  std::string description() const;
};

class KXAdvertiserManager final : public KXResourceManager,
                                  public KXResourceOwnerDelegate,
                                  public KXDeviceCollectionDelegate,
                                  public KXOOBKeyGeneratorDelegate,
                                  public platform::bluetooth::SJPeripheralManagerDelegate,
                                  public platform::bluetooth::SJPairingAgentDelegate {
 public:
  static constexpr std::int64_t kFastAdvertisingInterval = 48;
  static std::shared_ptr<KXAdvertiserManager> create(std::shared_ptr<platform::dispatch::Queue> queue);
  explicit KXAdvertiserManager(std::shared_ptr<platform::dispatch::Queue> queue) : KXResourceManager(std::move(queue)) {}
  const char* className() const override { return "KXAdvertiserManager"; }

  std::shared_ptr<KXAdvertiser> newAdvertiserWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  void addCharacteristic(const platform::Uuid& uuid, bool encryptionRequired, KXReadHandler readHandler,
                         KXWriteHandler writeHandler);
  void removeCharacteristic(const platform::Uuid& uuid);
  const std::map<platform::Uuid, std::shared_ptr<KXDevice>>& devicesDictionary() const;
  bool isAdvertising() const { return isAdvertising_; }

  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name);
  bool fastAdvertising() const { return fastAdvertising_; }
  void setFastAdvertising(bool fast);
  bool notAvailableToPair() const { return notAvailableToPair_; }
  void setNotAvailableToPair(bool value);
  bool dontAdvertiseWithServiceUUID() const { return dontAdvertiseWithServiceUUID_; }
  void setDontAdvertiseWithServiceUUID(bool value);

  void update();

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void generatorUpdatedKey(KXOOBKeyGenerator&) override { update(); }
  void peripheralManagerDidUpdateState(platform::bluetooth::SJPeripheralManager&) override {}
  void peripheralManagerDidAddService(platform::bluetooth::SJPeripheralManager&,
                                      const std::shared_ptr<platform::bluetooth::SJService>&,
                                      const std::optional<platform::Error>&) override;
  void peripheralManagerDidStartAdvertising(platform::bluetooth::SJPeripheralManager&,
                                            const std::optional<platform::Error>&) override;
  void peripheralManagerDidReceiveReadRequest(platform::bluetooth::SJPeripheralManager&,
                                              const std::shared_ptr<platform::bluetooth::SJATTRequest>&) override;
  void peripheralManagerDidReceiveWriteRequests(
      platform::bluetooth::SJPeripheralManager&,
      const std::vector<std::shared_ptr<platform::bluetooth::SJATTRequest>>&) override;
  void pairingAgentPeerDidRequestPairing(platform::bluetooth::SJPairingAgent&,
                                         const std::shared_ptr<platform::bluetooth::SJPeer>&, std::int64_t type,
                                         std::optional<std::int64_t> passkey) override;
  void collectionDeviceDidAppear(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) override;
  void collectionDeviceDidDisappear(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) override;

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
  void destroyResource() override;

 private:
  std::shared_ptr<platform::bluetooth::SJPeripheralManager> stack() const;
  bool peripheralUp() const;

  std::shared_ptr<KXPairingAgent> agent_;
  std::shared_ptr<KXPeripheralManager> peripheral_;
  std::shared_ptr<KXOOBKeyGenerator> key_;
  bool isAdvertising_ = false;
  std::shared_ptr<KXDeviceCollection> deviceCollection_;
  std::optional<std::string> activeAdvertisingName_;
  bool activeFastAdvertising_ = false;
  bool activeDontAdvertiseWithServiceUUID_ = false;
  bool serviceAdded_ = false;
  bool waitingForServiceToBeAdded_ = false;
  bool waitingForAdvertisingToStart_ = false;
  bool shouldUpdateCharacteristics_ = false;
  std::map<platform::Uuid, KXAdvertiserManagerCharacteristic> characteristics_;
  bool fastAdvertising_ = false;
  bool notAvailableToPair_ = false;
  bool dontAdvertiseWithServiceUUID_ = false;
  std::optional<std::string> name_;
};

class KXAdvertiser final : public KXResource {
 public:
  using KXResource::KXResource;
  const char* className() const override { return "KXAdvertiser"; }
  std::shared_ptr<KXAdvertiserManager> manager() const {
    return std::static_pointer_cast<KXAdvertiserManager>(resourceManager());
  }
  std::map<platform::Uuid, std::shared_ptr<KXDevice>> devices() const { return manager()->devicesDictionary(); }
  std::shared_ptr<KXAdvertiserDelegate> advertiserOwner() const { return ownerAs<KXAdvertiserDelegate>(); }
};

}  // namespace quellind
