// The wrist devices one side of the pairing engine currently sees.
//
// Contract:
// - Records are keyed by the stack's peer identifier. The collection creates them, ages
//   them out in an update pass once a second while it has any, and keeps the displayable
//   and proximate subsets.
// - Every change of membership is reported to the delegate as its own unit on the factory
//   queue, in the order the pass found it: a new record appears before it becomes
//   displayable or proximate; an expiring one becomes unproximate, then undisplayable,
//   then disappears. Info deallocation and pairing outcomes are reported at once.
// - The collection holds itself while it has records.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "platform/base/Value.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/dispatch/Source.h"

namespace quellind {

class KXDevice;
class KXDeviceCollection;
class KXDeviceInfo;

class KXDeviceCollectionDelegate {
 public:
  virtual ~KXDeviceCollectionDelegate() = default;
  virtual void collectionDeviceDidAppear(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) {}
  virtual void collectionDeviceDidUpdate(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) {}
  virtual void collectionDeviceDidDisappear(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) {}
  virtual void collectionDeviceDidBecomeDisplayable(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) {}
  virtual void collectionDeviceDidBecomeUndisplayable(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) {}
  virtual void collectionDeviceDidBecomeProximate(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) {}
  virtual void collectionDeviceDidBecomeUnproximate(KXDeviceCollection&, const std::shared_ptr<KXDevice>&) {}
  virtual void collectionDeviceInfoDidDealloc(KXDeviceCollection&, const std::shared_ptr<KXDeviceInfo>&) {}
  virtual void collectionPairingFailure(KXDeviceCollection&) {}
  virtual void collectionPairingSuccess(KXDeviceCollection&) {}
};

class KXDeviceCollection final : public std::enable_shared_from_this<KXDeviceCollection> {
 public:
  static std::shared_ptr<KXDeviceCollection> initWithDelegate(std::weak_ptr<KXDeviceCollectionDelegate> delegate);
  ~KXDeviceCollection();

  std::shared_ptr<KXDevice> newDeviceWithPeripheral(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                                    const platform::Dictionary& advertisementData,
                                                    std::optional<std::int64_t> rssi);
  std::shared_ptr<KXDevice> newDeviceWithPeer(const std::shared_ptr<platform::bluetooth::SJPeer>& peer);
  void update();

  const std::map<platform::Uuid, std::shared_ptr<KXDevice>>& devicesDictionary() const { return devicesDictionary_; }
  const std::set<std::shared_ptr<KXDevice>>& displayableDevices() const { return displayableDevices_; }
  const std::set<std::shared_ptr<KXDevice>>& proximateDevices() const { return proximateDevices_; }
  bool hasPurgeTimer() const { return purgeTimer_ != nullptr; }

  // Called by infos.
  void deviceInfoPeerDidInvalidate(KXDeviceInfo& info, const std::shared_ptr<platform::bluetooth::SJPeer>& peer);
  void deviceInfoDeviceDidDeallocate(KXDeviceInfo& info);
  void deviceInfoPairingFailure(KXDeviceInfo& info);
  void deviceInfoPairingSuccess(KXDeviceInfo& info);

 private:
  void timerStep();
  void report(void (KXDeviceCollectionDelegate::*call)(KXDeviceCollection&, const std::shared_ptr<KXDevice>&),
              const std::shared_ptr<KXDevice>& device);

  // Weak here: the owner holds the collection for its whole life, and a strong hold both
  // ways would keep the pair alive after the owner's owner let go.
  std::weak_ptr<KXDeviceCollectionDelegate> delegate_;
  std::map<platform::Uuid, std::shared_ptr<KXDeviceInfo>> deviceInfos_;
  std::shared_ptr<platform::dispatch::TimerSource> purgeTimer_;
  std::shared_ptr<KXDeviceCollection> me_;
  std::map<platform::Uuid, std::shared_ptr<KXDevice>> devicesDictionary_;
  std::set<std::shared_ptr<KXDevice>> displayableDevices_;
  std::set<std::shared_ptr<KXDevice>> proximateDevices_;
};

}  // namespace quellind
