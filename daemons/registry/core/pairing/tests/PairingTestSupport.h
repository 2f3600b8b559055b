// The fixture shared by the pairing tests: the registry daemon queue, the delayed-pairing
// request queue that targets it, the fake daemon with its context and the component, all
// on a manual clock; and a reply that records what it was answered.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/pairing/tests/PairingFakes.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind::testing {

// What a reply was called with: nothing yet, none, or an error code.
struct RecordedReply {
  std::vector<std::optional<std::int64_t>> answers;

  ZRPairingEntryPoints::Reply reply() {
    return [this](const std::optional<platform::Error>& error) {
      answers.push_back(error ? std::optional<std::int64_t>(error->code()) : std::nullopt);
      if (error) {
        EXPECT_EQ(error->domain(), reg::ZRPairingErrorDomain);
      }
    };
  }
  bool answered() const { return !answers.empty(); }
  // The single answer: its code, or 0 for none.
  std::int64_t code() const {
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() || !answers.front() ? 0 : *answers.front();
  }
};

class PairingTest : public ::testing::Test {
 protected:
  // A push made the pairing engine's factory, which is the process's: it goes with the
  // test, once the engine's records have aged out and its objects let go.
  void TearDown() override {
    if (!delegate_->watchPusher) return;
    delegate_->watchPusher.reset();
    clock_.advance(120);
    KXFactory::resetSharedFactoryForTesting();
    clock_.runUntilIdle();
  }

  template <typename Fn>
  auto onQueue(Fn fn) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      registryQueue_->async(fn);
      clock_.runUntilIdle();
    } else {
      std::optional<R> result;
      registryQueue_->async([&] { result = fn(); });
      clock_.runUntilIdle();
      return *result;
    }
  }

  // A state machine ready to pair: Bluetooth on, no state yet.
  void readyToPair() { delegate_->state.setIsBluetoothOn(true); }

  platform::testing::TemporaryDeviceRoot root_{"pairing"};
  platform::dispatch::testing::ManualClock clock_{1'000'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> registryQueue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<platform::dispatch::Queue> delayQueue_ =
      platform::dispatch::Queue::serial("delayPairingRequest", platform::dispatch::QoS::Default, registryQueue_);
  std::unique_ptr<platform::UserDefaults> defaults_ = std::make_unique<platform::UserDefaults>();
  std::shared_ptr<FakePairingDelegate> delegate_ = std::make_shared<FakePairingDelegate>(registryQueue_);
  std::shared_ptr<ZRPairingEntryPoints> pairing_ = makeEntryPoints();

  std::shared_ptr<ZRPairingEntryPoints> makeEntryPoints() {
    auto points = ZRPairingEntryPoints::create(delegate_->context, delayQueue_, delegate_, defaults_.get(),
                                               delegate_->platform());
    delegate_->entryPoints = points;
    delegate_->wire();
    return points;
  }
};

}  // namespace quellind::testing
