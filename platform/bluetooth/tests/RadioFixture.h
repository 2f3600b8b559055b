// Two simulated devices, "phone" and "wrist", on an in-process radio under the virtual
// clock, in a fresh device root.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/bluetooth/tests/Recorders.h"
#include "platform/dispatch/ManualClock.h"

namespace platform::bluetooth::testing {

inline const Uuid kServiceUuid = *Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196");
inline const Uuid kOtherServiceUuid = *Uuid::parse("0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0");
inline const Uuid kStaticUuid = *Uuid::parse("889DBEA2-6C42-4B56-A453-8EAB0976D184");
inline const Uuid kDynamicUuid = *Uuid::parse("35646DF5-E240-4355-8A8D-41271B5C4562");
inline const Uuid kWriteUuid = *Uuid::parse("1F9636E6-CA97-4C30-BC5F-C477D6A6CF32");
inline const Uuid kNotifyUuid = *Uuid::parse("5F6C6A23-8AC8-400E-810B-017134943460");

class RadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bluetooth-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("DEVICE_ROOT", root_.c_str(), 1);
    clock_.emplace();
    queue = dispatch::Queue::serial("bluetooth.test");
    startRadio();
  }

  void TearDown() override {
    phoneCentral.reset();
    wristPeripheral.reset();
    stopRadio();
    clock_.reset();
    std::filesystem::remove_all(root_);
    unsetenv("DEVICE_ROOT");
  }

  void startRadio() {
    radio = InProcessRadio::create();
    phone = Host::create(radio, "phone", phoneCapability);
    wrist = Host::create(radio, "wrist", wristCapability);
    run();
  }
  void stopRadio() {
    phone.reset();
    wrist.reset();
    run();
    radio.reset();
    run();
  }

  void run() { clock_->runUntilIdle(); }
  void advance(double seconds) { clock_->advance(seconds); }

  // The wrist publishes the pairing service with a static, a dynamic, a writable and a
  // notifying characteristic, and advertises it under `name`.
  void publishOnWrist(const std::string& name = "Wrist") {
    wristPeripheral = SJPeripheralManager::create(wristRecorder, queue, wrist);
    run();
    auto service = SJService::create(kServiceUuid, true);
    service->setCharacteristics({
        SJCharacteristic::create(kStaticUuid, kSJPropertyRead, dataFromString("static"), kSJPermissionReadable),
        SJCharacteristic::create(kDynamicUuid, kSJPropertyRead, std::nullopt, kSJPermissionReadable),
        SJCharacteristic::create(kWriteUuid, kSJPropertyWrite | kSJPropertyWriteWithoutResponse, std::nullopt,
                                 kSJPermissionWriteable),
        SJCharacteristic::create(kNotifyUuid, kSJPropertyNotify, std::nullopt, kSJPermissionReadable),
    });
    wristPeripheral->addService(service);
    wristPeripheral->startAdvertising({{kSJAdvertisementDataLocalNameKey, Value(name)},
                                       {kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(kServiceUuid)})}});
    run();
  }

  // The phone finds the wrist by scanning, connects and discovers all characteristics.
  std::shared_ptr<SJPeripheral> connectPhoneToWrist() {
    if (!phoneCentral) phoneCentral = SJCentralManager::create(phoneRecorder, queue, phone);
    run();
    phoneCentral->scanForPeripheralsWithServices(std::vector<Uuid>{kServiceUuid});
    run();
    EXPECT_FALSE(phoneRecorder->discoveries.empty());
    if (phoneRecorder->discoveries.empty()) return nullptr;
    auto peripheral = phoneRecorder->discoveries.back().peripheral;
    phoneCentral->stopScan();
    peripheral->setDelegate(phoneRecorder);
    phoneCentral->connectPeripheral(peripheral);
    run();
    EXPECT_EQ(peripheral->state(), SJPeripheralState::Connected);
    peripheral->discoverServices(std::vector<Uuid>{kServiceUuid});
    run();
    if (peripheral->services().empty()) return peripheral;
    peripheral->discoverCharacteristics(std::nullopt, peripheral->services()[0]);
    run();
    return peripheral;
  }

  std::shared_ptr<SJCharacteristic> characteristic(const std::shared_ptr<SJPeripheral>& p, const Uuid& uuid) {
    return p && !p->services().empty() ? p->services()[0]->characteristicWithUuid(uuid) : nullptr;
  }

  std::shared_ptr<dispatch::Queue> queue;
  std::shared_ptr<InProcessRadio> radio;
  // As the real devices: the phone can type, the wrist can only show a passkey. Set before
  // the radio starts.
  SJIOCapability phoneCapability = SJIOCapability::KeyboardDisplay;
  SJIOCapability wristCapability = SJIOCapability::DisplayOnly;
  std::shared_ptr<Host> phone;
  std::shared_ptr<Host> wrist;
  std::shared_ptr<CentralRecorder> phoneRecorder = std::make_shared<CentralRecorder>();
  std::shared_ptr<PeripheralRecorder> wristRecorder = std::make_shared<PeripheralRecorder>();
  std::shared_ptr<SJCentralManager> phoneCentral;
  std::shared_ptr<SJPeripheralManager> wristPeripheral;

 private:
  std::filesystem::path root_;
  std::optional<dispatch::testing::ManualClock> clock_;
};

}  // namespace platform::bluetooth::testing
