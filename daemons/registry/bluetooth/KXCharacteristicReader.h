// Reads the value of one GATT characteristic of one peer once: connect, discover the
// service and the characteristic, read, report, all under one time-out counted from the
// start of connecting.
//
// Contract:
// - The owner hears exactly one report per read, on the factory queue after the call that
//   produced it: the bytes, the stack's error, or the time-out error (555). The time-out
//   is reported wherever the reader stands when it fires (not connected, still
//   discovering, or waiting for the value), so an owner never waits on a silent reader.
// - After its report the reader rests idle without a connection; owners release it then.
// - A database-out-of-sync answer (ATT 0xF1) makes it discover and read again.
#pragma once

#include <memory>
#include <optional>

#include "daemons/registry/bluetooth/KXPeripheralObserver.h"

namespace quellind {

inline constexpr const char* kKXReadErrorDomain = "com.orvek.veskregistry.tarnwick.read";
inline constexpr std::int64_t kKXReadTimeoutCode = 555;

class KXCharacteristicReader;

class KXCharacteristicReaderDelegate {
 public:
  virtual ~KXCharacteristicReaderDelegate() = default;
  virtual void characteristicReaderDidRead(KXCharacteristicReader& reader, const platform::Data& data) = 0;
  virtual void characteristicReaderDidFailWithError(KXCharacteristicReader& reader, const platform::Error& error) = 0;
};

class KXCharacteristicReader final : public KXResourceOwnerDelegate,
                                     public platform::bluetooth::SJCentralManagerDelegate,
                                     public platform::bluetooth::SJPeripheralDelegate,
                                     public std::enable_shared_from_this<KXCharacteristicReader> {
 public:
  enum State : std::uint64_t { kIdle = 0, kConnecting = 1, kDiscoveringService = 2, kDiscoveringCharacteristic = 3,
                               kReading = 4 };

  static std::shared_ptr<KXCharacteristicReader> initWithDelegate(std::weak_ptr<KXCharacteristicReaderDelegate> delegate,
                                                                   double timeout,
                                                                   std::shared_ptr<KXPeripheralObserver> peripheral,
                                                                   const platform::Uuid& serviceUUID,
                                                                   const platform::Uuid& characteristicUUID);
  static std::shared_ptr<KXCharacteristicReader> initWithDelegate(std::weak_ptr<KXCharacteristicReaderDelegate> delegate,
                                                                   std::shared_ptr<KXPeripheralObserver> peripheral,
                                                                   const platform::Uuid& serviceUUID,
                                                                   const platform::Uuid& characteristicUUID) {
    return initWithDelegate(std::move(delegate), 30.0, std::move(peripheral), serviceUUID, characteristicUUID);
  }
  ~KXCharacteristicReader() override;

  std::uint64_t state() const { return state_; }
  void setState(std::uint64_t state);
  const std::optional<platform::Data>& readData() const { return readData_; }
  void update();

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager&) override {}
  void peripheralDidDiscoverServices(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                     const std::optional<platform::Error>&) override;
  void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                      const std::shared_ptr<platform::bluetooth::SJService>&,
                                                      const std::optional<platform::Error>&) override;
  void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                 const std::shared_ptr<platform::bluetooth::SJCharacteristic>&,
                                                 const std::optional<platform::Error>&) override;

  struct Private {};
  explicit KXCharacteristicReader(Private) {}

 private:
  void readTimedOut();
  void readFinished(const std::optional<platform::Error>& error, const std::optional<platform::Data>& data);

  std::shared_ptr<KXCentralManager> central_;
  std::shared_ptr<KXPeripheralObserver> peripheral_;
  std::shared_ptr<KXPeripheralConnector> connector_;
  platform::Uuid serviceUUID_;
  platform::Uuid characteristicUUID_;
  std::shared_ptr<platform::bluetooth::SJService> service_;
  std::shared_ptr<platform::bluetooth::SJCharacteristic> characteristic_;
  std::weak_ptr<KXCharacteristicReaderDelegate> delegate_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  double timeout_ = 30.0;
  bool waitingForRead_ = false;
  bool finishedARead_ = false;
  std::optional<platform::Data> readData_;
  std::uint64_t state_ = kIdle;
};

}  // namespace quellind
