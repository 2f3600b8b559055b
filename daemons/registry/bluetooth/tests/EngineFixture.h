// The engine on the phone's side of an in-process radio, with the simulated wrist beside
// it, under the virtual clock. Everything the engine is asked runs on the factory queue.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "platform/bluetooth/tests/RadioFixture.h"

namespace quellind::testing {

using namespace platform::bluetooth;
using platform::bluetooth::testing::RadioTest;

// Builds the engine's shared factory over the simulated radio for each test and takes it down
// again. Tests reach the engine through on(), move the virtual clock with advance(), and read
// liveFragments to see whether scanning still holds its power fragment. DiscoveryOwner logs what a
// discoverer reports.
class EngineTest : public RadioTest {
 protected:
  void SetUp() override {
    RadioTest::SetUp();
    on([&] { factory = KXFactory::sharedFactoryWithQueue(queue, phone); });
    ASSERT_TRUE(factory);
    // Captured by value, so the counter outlives the fixture if a fragment is released late.
    auto live = liveFragments;
    // The custom deleter counts back down, so the counter is the number of fragments held now: two
    // handed out and one dropped leaves 1.
    factory->discovererManager()->setPowerFragmentSource([live](const std::string&) {
      ++*live;
      return std::shared_ptr<void>(new int(0), [live](void* p) {
        --*live;
        delete static_cast<int*>(p);
      });
    });
    factory->setProcessSignaler([](std::string_view, int) { return false; });
  }

  void TearDown() override {
    // Records age out, timers run down and self-references let go before the radio goes.
    if (wristPeripheral) wristPeripheral->stopAdvertising();
    // Runs while the factory is still alive, so that timers and ageing records can finish against
    // it.
    advance(120);
    factory.reset();
    KXFactory::resetSharedFactoryForTesting();
    run();
    RadioTest::TearDown();
  }

  // Drains the queue before returning, which is why callers may capture locals by reference and
  // check the results on the next line.
  template <typename F>
  void on(F&& f) {
    queue->async(std::forward<F>(f));
    run();
  }

  std::shared_ptr<KXFactory> factory;
  std::shared_ptr<int> liveFragments = std::make_shared<int>(0);
};

class DiscoveryOwner : public KXDiscovererDelegate {
 public:
  std::vector<std::string> events;
  // Set by device events only; a health report leaves it unchanged.
  std::shared_ptr<KXDevice> last;
  void discovererDeviceDidAppear(KXDiscoverer&, const std::shared_ptr<KXDevice>& d) override { note("appear", d); }
  void discovererDeviceDidBecomeDisplayable(KXDiscoverer&, const std::shared_ptr<KXDevice>& d) override {
    note("displayable", d);
  }
  void discovererDeviceDidBecomeProximate(KXDiscoverer&, const std::shared_ptr<KXDevice>& d) override {
    note("proximate", d);
  }
  void discovererDeviceDidBecomeUnproximate(KXDiscoverer&, const std::shared_ptr<KXDevice>& d) override {
    note("unproximate", d);
  }
  void discovererDeviceDidBecomeUndisplayable(KXDiscoverer&, const std::shared_ptr<KXDevice>& d) override {
    note("undisplayable", d);
  }
  void discovererDeviceDidDisappear(KXDiscoverer&, const std::shared_ptr<KXDevice>& d) override { note("disappear", d); }
  void discovererBluetoothMayHaveFailed(KXDiscoverer&) override { events.push_back("may have failed"); }
  void discovererBluetoothIsWorking(KXDiscoverer&) override { events.push_back("working"); }

 private:
  void note(const char* what, const std::shared_ptr<KXDevice>& d) {
    events.push_back(what);
    last = d;
  }
};

}  // namespace quellind::testing
