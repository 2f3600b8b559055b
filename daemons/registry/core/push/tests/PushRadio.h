// The phone and any number of wrist devices on an in-process radio, under the virtual
// clock, in a fresh device root. Each wrist device publishes the registry service with
// the set-up push characteristic and advertises a name of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/tests/Recorders.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind::testing {

namespace bt = platform::bluetooth;
using bt::testing::PeripheralRecorder;

inline const platform::Uuid kPushCharacteristic = *platform::Uuid::parse(kZRWatchSetupPushCharacteristicUUID);
inline const platform::Uuid kRegistryService = kKXPairingServiceUUID;

inline platform::Data bytes(const std::string& text) { return platform::Data(text.begin(), text.end()); }

struct Wrist {
  std::shared_ptr<bt::Host> host;
  std::shared_ptr<PeripheralRecorder> recorder = std::make_shared<PeripheralRecorder>();
  std::shared_ptr<bt::SJPeripheralManager> peripheral;
};

class PushRadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    radio = bt::InProcessRadio::create();
    phone = bt::Host::create(radio, "phone");
    run();
  }

  void TearDown() override {
    // The pairing engine's factory is the process's: the next test makes its own.
    KXFactory::resetSharedFactoryForTesting();
    run();
    wrists.clear();
    phone.reset();
    run();
    radio.reset();
    run();
  }

  void run() { clock.runUntilIdle(); }

  // A wrist device advertising `name`; with `characteristic` false its registry service
  // lacks the push characteristic.
  Wrist& addWrist(const std::string& name, bool characteristic = true) {
    std::string hostName = "wrist" + std::to_string(wrists.size() + 1);
    Wrist& wrist = wrists[name];
    wrist.host = bt::Host::create(radio, hostName);
    wrist.peripheral = bt::SJPeripheralManager::create(wrist.recorder, queue, wrist.host);
    run();
    auto service = bt::SJService::create(kRegistryService, true);
    std::vector<std::shared_ptr<bt::SJCharacteristic>> characteristics;
    if (characteristic) {
      characteristics.push_back(bt::SJCharacteristic::create(kPushCharacteristic, bt::kSJPropertyWrite, std::nullopt,
                                                             bt::kSJPermissionWriteable));
    }
    service->setCharacteristics(std::move(characteristics));
    wrist.peripheral->addService(service);
    wrist.peripheral->startAdvertising(
        {{bt::kSJAdvertisementDataLocalNameKey, platform::Value(name)},
         {bt::kSJAdvertisementDataServiceUUIDsKey, platform::Value(platform::Array{platform::Value(kRegistryService)})}});
    run();
    return wrist;
  }

  const std::vector<platform::Data>& written(const std::string& name) { return wrists.at(name).recorder->written; }

  platform::testing::TemporaryDeviceRoot root{"push-test"};
  platform::dispatch::testing::ManualClock clock{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("test.registry");
  std::shared_ptr<bt::InProcessRadio> radio;
  std::shared_ptr<bt::Host> phone;
  std::map<std::string, Wrist> wrists;
};

}  // namespace quellind::testing
