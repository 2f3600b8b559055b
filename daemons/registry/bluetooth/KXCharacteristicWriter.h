// Writes a queue of values, in order and with a response, to one GATT characteristic of
// one peer.
//
// Contract:
// - Each queued write completes exactly once, on the factory queue: with no error on the
//   stack's confirmation, with the stack's error, with 555 when its own time-out fired
//   (counted from the moment it was queued), or with 666 when the writer was invalidated.
// - Confirmations are matched to writes in the order the values went to the stack; the
//   confirmation of a write that already timed out is consumed for it and never taken as
//   another write's.
// - A writer with queued writes keeps itself alive until they have completed.
//
// KXBulkCharacteristicWriter writes one value once to every proximate device that its
// selector accepts, again only after the device has stopped and started being proximate.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/bluetooth/KXPeripheralObserver.h"

namespace quellind {

inline constexpr const char* kKXWriteErrorDomain = "com.orvek.veskregistry.tarnwick.write";
inline constexpr std::int64_t kKXWriteTimeoutCode = 555;
inline constexpr std::int64_t kKXWriterInvalidatedCode = 666;

class KXCharacteristicWriter;

class KXCharacteristicWriterWriteEntry {
 public:
  ~KXCharacteristicWriterWriteEntry();
  bool written = false;
  platform::Data data;
  std::function<void()> begin;
  std::function<void(const std::optional<platform::Error>&)> completion;
  std::shared_ptr<platform::dispatch::TimerSource> timer;
  std::shared_ptr<KXCharacteristicWriter> writer;
};

class KXCharacteristicWriter final : public KXResourceOwnerDelegate,
                                     public platform::bluetooth::SJCentralManagerDelegate,
                                     public platform::bluetooth::SJPeripheralDelegate,
                                     public std::enable_shared_from_this<KXCharacteristicWriter> {
 public:
  enum State : std::uint64_t { kIdle = 0, kConnecting = 1, kDiscoveringService = 2, kDiscoveringCharacteristic = 3,
                               kWriting = 4 };
  using Completion = std::function<void(const std::optional<platform::Error>&)>;

  static std::shared_ptr<KXCharacteristicWriter> initWithPeripheral(std::shared_ptr<KXPeripheralObserver> peripheral,
                                                                     const platform::Uuid& serviceUUID,
                                                                     const platform::Uuid& characteristicUUID);
  ~KXCharacteristicWriter() override;

  void writeData(const platform::Data& data, std::function<void()> begin, Completion completion);
  void writeData(const platform::Data& data, double timeout, std::function<void()> begin, Completion completion);
  void invalidate();
  std::uint64_t state() const { return state_; }
  void setState(std::uint64_t state);

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager&) override {}
  void peripheralDidDiscoverServices(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                     const std::optional<platform::Error>&) override;
  void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                      const std::shared_ptr<platform::bluetooth::SJService>&,
                                                      const std::optional<platform::Error>&) override;
  void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                const std::shared_ptr<platform::bluetooth::SJCharacteristic>&,
                                                const std::optional<platform::Error>&) override;

  struct Private {};
  explicit KXCharacteristicWriter(Private) {}

 private:
  using Entry = KXCharacteristicWriterWriteEntry;
  void update();
  void write();
  void writeTimedOut(const std::shared_ptr<Entry>& entry);
  void writeFinished(const std::optional<platform::Error>& error, std::shared_ptr<Entry> entry);
  bool isOwnPeripheral(const std::shared_ptr<platform::bluetooth::SJPeripheral>& p) const;

  std::shared_ptr<KXCentralManager> central_;
  std::shared_ptr<KXPeripheralObserver> peripheral_;
  std::shared_ptr<KXPeripheralConnector> connector_;
  platform::Uuid serviceUUID_;
  platform::Uuid characteristicUUID_;
  std::shared_ptr<platform::bluetooth::SJService> service_;
  std::shared_ptr<platform::bluetooth::SJCharacteristic> characteristic_;
  std::deque<std::shared_ptr<Entry>> writeFIFO_;
  // The writes the stack has yet to confirm, in the order they went to it; an entry whose
  // write timed out stays as an empty slot until its confirmation arrives.
  std::deque<std::weak_ptr<Entry>> inFlight_;
  bool invalidated_ = false;
  std::uint64_t state_ = kIdle;
};

class KXBulkCharacteristicWriter final : public KXDiscovererDelegate,
                                         public KXResourceOwnerDelegate,
                                         public std::enable_shared_from_this<KXBulkCharacteristicWriter> {
 public:
  using Selector = std::function<bool(const std::optional<std::string>& name)>;
  static constexpr double kWriteTimeout = 6.0;

  static std::shared_ptr<KXBulkCharacteristicWriter> initWithCharacteristicUUID(const platform::Uuid& uuid,
                                                                                Selector selector, platform::Data data);
  void update();
  void invalidate();
  void discovererDeviceDidBecomeProximate(KXDiscoverer&, const std::shared_ptr<KXDevice>& device) override;
  void discovererDeviceDidBecomeUnproximate(KXDiscoverer&, const std::shared_ptr<KXDevice>& device) override;
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  bool hasEntryFor(const std::shared_ptr<KXDevice>& device) const { return deviceWriters_.contains(device); }
  bool isInvalidated() const { return invalidated_; }

 private:
  struct KXWriterEntry {
    std::shared_ptr<KXCharacteristicWriter> writer;
    std::shared_ptr<KXDevice> device;
  };
  bool invalidated_ = false;
  std::map<std::shared_ptr<KXDevice>, std::shared_ptr<KXWriterEntry>> deviceWriters_;
  std::shared_ptr<KXDiscoverer> discoverer_;
  platform::Uuid characteristicUUID_;
  platform::Data data_;
  Selector selectorBlock_;
};

}  // namespace quellind
