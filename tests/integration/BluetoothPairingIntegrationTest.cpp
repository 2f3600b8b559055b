// The registry daemon's Bluetooth engine in this process against wrist-sim as its own
// process, both on the radio service of a private bus: discovery, characteristic exchange
// and pairing with an out-of-band key or a passkey, with the wrist side misbehaving on
// command.
#include <gtest/gtest.h>

#include <mutex>

#include "daemons/registry/bluetooth/KXCharacteristicReader.h"
#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXOOBKeyGenerator.h"
#include "platform/dispatch/Semaphore.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tools/wrist-sim/radio/RadioPresence.h"

namespace quellind::testing {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Uuid;
using platform::Value;
namespace bt = platform::bluetooth;

constexpr double kWait = 30.0;  // generous: the sanitizers slow every process down

// Hears the wrist device come into view.
class Finder : public KXDiscovererDelegate {
 public:
  // Appearances of any other device on the bus are ignored: only the identifier the wrist printed
  // on its ready line counts.
  explicit Finder(Uuid wanted) : wanted_(wanted) {}
  void discovererDeviceDidAppear(KXDiscoverer&, const std::shared_ptr<KXDevice>& device) override {
    if (device->uuid() == wanted_) seen.signal();
  }
  platform::dispatch::Semaphore seen;

 private:
  Uuid wanted_;
};

// Collects the result of one characteristic read. Success and failure both signal `done` after
// storing their result, so a test waits once, then looks at `error` before it trusts `text`.
class Reader : public KXCharacteristicReaderDelegate {
 public:
  void characteristicReaderDidRead(KXCharacteristicReader&, const Data& data) override {
    text = std::string(data.begin(), data.end());
    done.signal();
  }
  void characteristicReaderDidFailWithError(KXCharacteristicReader&, const Error& e) override {
    error = e;
    done.signal();
  }
  std::string text;
  std::optional<Error> error;
  platform::dispatch::Semaphore done;
};

// The pairing's owner: an endpoint that is there at once, answers as the test says.
class Pairing : public KXPairerDelegate {
 public:
  // Answers an out-of-band request at once when the test gave a key; any other request is only
  // recorded, and `onPrompt` in `pair` has to answer it. The response goes out before the lock is
  // taken: the mutex is not recursive, and a completion arriving on the same thread during the
  // response would block on it.
  void pairerRequestWithType(KXPairer& pairer, std::int64_t type, std::optional<std::int64_t> passkey) override {
    if (type == static_cast<std::int64_t>(bt::SJPairingType::OutOfBand) && oobKey) {
      pairer.respondWithType(type, true, Dictionary{{bt::kSJPairingDataOOBTemporaryKey, Value(*oobKey)}});
    }
    std::lock_guard lock(mutex);
    shownPasskey = passkey;
    prompted.signal();
  }
  void pairerCompletedWithError(KXPairer&, const std::optional<Error>& error) override {
    std::lock_guard lock(mutex);
    // Stored before the signal, so whoever wakes on `completed` finds the outcome in place.
    // Nothing stored means success.
    outcome = error;
    completed.signal();
  }
  std::shared_ptr<KXResource> pairerNewEndpointWithDelegate(KXPairer&,
                                                            std::weak_ptr<KXResourceOwnerDelegate> owner) override {
    return KXFactory::sharedFactory()->newNullResourceWithDelegate(std::move(owner));
  }
  std::optional<Data> oobKey;
  std::mutex mutex;
  std::optional<std::int64_t> shownPasskey;
  std::optional<Error> outcome;
  platform::dispatch::Semaphore prompted, completed;
};

class BluetoothPairingTest : public LinkServiceBusTest {
 protected:
  void SetUp() override {
    LinkServiceBusTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be checked
    // here before anything is started on a bus that may not be there.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wrist_.process.start({WRIST_SIM_PATH, "--host-name", "wrist", "--name", "Test Watch"}))
        << wrist_.process.readyLine();
    auto uuid = Uuid::parse(wrist_.process.readyField("uuid"));
    ASSERT_TRUE(uuid) << wrist_.process.readyLine();
    wrist_.bluetoothID = *uuid;
    wrist_.control = wrist_.process.readyField("control");
    phone_ = bt::Host::create(bt::BusRadio::create(), "phone");
    ASSERT_TRUE(phone_);
    // The engine's objects are made, used and released on `queue_`. The test's thread enters it
    // with `sync` and does its waiting outside, since a wait on the queue would hold up the
    // callbacks it waits for.
    queue_->sync([&] { factory_ = KXFactory::sharedFactoryWithQueue(queue_, phone_); });
    factory_->discovererManager()->setPowerFragmentSource([](const std::string&) { return std::make_shared<int>(0); });
    finder_ = std::make_shared<Finder>(wrist_.bluetoothID);
    queue_->sync([&] { discoverer_ = factory_->newDiscovererWithDelegate(finder_); });
  }

  void TearDown() override {
    if (queue_) {
      // Released in the reverse order of use, on the engine's queue: the pairer, key generator and
      // discoverer go before the factory that made them. The wrist process and the phone's radio
      // host are let go only after that.
      queue_->sync([&] {
        pairer_.reset();
        generator_.reset();
        discoverer_.reset();
        factory_.reset();
      });
      KXFactory::resetSharedFactoryForTesting();
    }
    stopAll({&wrist_});
    phone_.reset();
    LinkServiceBusTest::TearDown();
  }

  // The wrist's current record, once it is in view. An appearance counted before the
  // last record went only makes another look.
  std::shared_ptr<KXDevice> wristRecord() {
    // Looks before it waits, so a device already in view costs no wait. A wait that times out ends
    // the search at once; the 20 attempts only bound appearances that leave no record behind.
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::shared_ptr<KXDevice> device;
      queue_->sync([&] {
        auto devices = discoverer_->devices();
        if (auto it = devices.find(wrist_.bluetoothID); it != devices.end()) device = it->second;
      });
      if (device) return device;
      if (!finder_->seen.wait(kWait)) return nullptr;
    }
    return nullptr;
  }

  // Starts a pairing with the wrist and returns its outcome (nothing: success).
  std::optional<Error> pair(const std::shared_ptr<Pairing>& pairing, bool outOfBand,
                            const std::function<void()>& onPrompt = nullptr) {
    auto device = wristRecord();
    // The helper's own failures come back in the same form as a pairing's, under the domain
    // "test": 1 for no device, 2 for no prompt, 3 for no outcome.
    if (!device) return Error::withDescription("test", 1, "the wrist device is not in view");
    queue_->sync([&] {
      // Set on every call, true or false, so a mode chosen by an earlier pairing on the same
      // record does not carry over.
      device->setEnableOOBPairing(outOfBand);
      pairer_ = device->newPairerWithDelegate(pairing, Dictionary{{"bluetoothTimeout", Value(20.0)}});
    });
    // `onPrompt` runs on the test's thread, not on the engine's queue, so it may block and may
    // itself call `queue_->sync`. Without it the prompt is not waited for, as the delegate has
    // already answered with its key.
    if (onPrompt) {
      if (!pairing->prompted.wait(kWait)) return Error::withDescription("test", 2, "no prompt");
      onPrompt();
    }
    if (!pairing->completed.wait(kWait)) return Error::withDescription("test", 3, "no outcome");
    queue_->sync([&] { pairer_.reset(); });
    std::lock_guard lock(pairing->mutex);
    return pairing->outcome;
  }

  // The wrist's view once it has caught up: its process hears the end of a pairing on its
  // own, a little after this one does.
  std::string radioStatusOnceItIs(const std::string& expected) {
    std::string status;
    // 100 pauses of 0.05 seconds make about 5 seconds, plus the time of the commands. The last
    // status is returned even when it never matched, so the caller's comparison shows what the
    // wrist said.
    for (int attempt = 0; attempt < 100; ++attempt) {
      status = wrist_.command("radio-status");
      if (status == expected) break;
      (void)platform::dispatch::Semaphore().wait(0.05);
    }
    return status;
  }

  // The phone's out-of-band key, as the engine's key generator hands it out.
  Data phoneKey() {
    queue_->sync([&] { generator_ = factory_->newKeyGeneratorWithDelegate(keys_); });
    // A timeout gives an empty key, which is not the 16 bytes a caller can check for.
    if (!keys_->updated.wait(kWait)) return {};
    Data key;
    queue_->sync([&] { key = generator_->key().value_or(Data{}); });
    return key;
  }

  class KeyOwner : public KXResourceOwnerDelegate, public KXOOBKeyGeneratorDelegate {
   public:
    void generatorUpdatedKey(KXOOBKeyGenerator& generator) override {
      // An update that brings no key is not counted, so `phoneKey` wakes only once there is one to
      // read.
      if (generator.key()) updated.signal();
    }
    platform::dispatch::Semaphore updated;
  };

  Wrist wrist_;
  std::shared_ptr<bt::Host> phone_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.engine");
  std::shared_ptr<KXFactory> factory_;
  std::shared_ptr<Finder> finder_;
  std::shared_ptr<KXDiscoverer> discoverer_;
  std::shared_ptr<KXPairer> pairer_;
  std::shared_ptr<KeyOwner> keys_ = std::make_shared<KeyOwner>();
  std::shared_ptr<KXOOBKeyGenerator> generator_;
};

TEST_F(BluetoothPairingTest, FindsTheWristReadsItsInfoAndWritesTheStrategyRecord) {
  auto device = wristRecord();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name(), "Test Watch");

  auto reader = std::make_shared<Reader>();
  std::shared_ptr<KXCharacteristicReader> read;
  queue_->sync([&] {
    read = KXCharacteristicReader::initWithDelegate(reader, kWait, device->newObserverWithDelegate({}),
                                                    kKXPairingServiceUUID,
                                                    *Uuid::parse(wristsim::kInfoCharacteristicUUID));
  });
  // Five seconds longer than the `kWait` handed to the reader, so that the reader can report its
  // own failure first.
  ASSERT_TRUE(reader->done.wait(kWait + 5));
  ASSERT_FALSE(reader->error) << reader->error->description();
  EXPECT_NE(reader->text.find(wrist_.bluetoothID.string()), std::string::npos) << reader->text;
  queue_->sync([&] { read.reset(); });

  platform::dispatch::Semaphore written;
  std::optional<Error> writeError;
  queue_->sync([&] {
    // The wrist reports these six bytes in hexadecimal: V, E, S, K are 56 45 53 4b, then 02 01,
    // which gives the `switch-modes=5645534b0201` expected below. Nothing has paired, so the bonds
    // stay at 0.
    device->writeData(Data{'V', 'E', 'S', 'K', 2, 1}, nullptr, [&](const std::optional<Error>& e) {
      writeError = e;
      written.signal();
    });
  });
  ASSERT_TRUE(written.wait(kWait + 5));
  EXPECT_FALSE(writeError);
  EXPECT_EQ(wrist_.command("radio-status"), "ok switch-modes=5645534b0201 pushes=0 bonds=0 last-pairing=none display-passkey=none");
}

TEST_F(BluetoothPairingTest, PairsWithTheOutOfBandKeyOnlyWhenBothSidesHoldIt) {
  const Data key = phoneKey();
  ASSERT_EQ(key.size(), 16u);
  Data wrong = key;
  // Flips every bit of the first byte, so the two keys differ whatever the generator made: 0x3C
  // becomes 0xC3.
  wrong[0] ^= 0xFF;
  ASSERT_EQ(wrist_.command("oob-key " + platform::hexString(wrong)), "ok oob-key set");
  auto first = std::make_shared<Pairing>();
  first->oobKey = key;
  auto failed = pair(first, true);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(phone_->isBondedWith(wrist_.bluetoothID));

  ASSERT_EQ(wrist_.command("oob-key " + platform::hexString(key)), "ok oob-key set");
  auto second = std::make_shared<Pairing>();
  second->oobKey = key;
  auto outcome = pair(second, true);
  EXPECT_FALSE(outcome) << outcome->description();
  EXPECT_TRUE(phone_->isBondedWith(wrist_.bluetoothID));
  // This test writes no strategy record, hence `switch-modes=none`. The failed attempt leaves no
  // bond, so the count is 1 and not 2.
  EXPECT_EQ(radioStatusOnceItIs("ok switch-modes=none pushes=0 bonds=1 last-pairing=complete display-passkey=none"),
            "ok switch-modes=none pushes=0 bonds=1 last-pairing=complete display-passkey=none");
}

TEST_F(BluetoothPairingTest, PairsWithAPasskeyOnlyWhenThePhoneTypesTheOneTheWristShows) {
  // The wrong passkey goes first: both rounds share one phone host, and a bond made by the right
  // one would still be there when the wrong one is checked.
  for (bool right : {false, true}) {
    SCOPED_TRACE(right ? "the passkey shown" : "a wrong passkey");
    auto pairing = std::make_shared<Pairing>();
    auto outcome = pair(pairing, false, [&] {
      {
        std::lock_guard lock(pairing->mutex);
        EXPECT_FALSE(pairing->shownPasskey) << "the wrist can only display: the phone types";
      }
      std::optional<std::int64_t> shown;
      // The wrist may show its passkey a little after the phone is prompted, so its status is
      // polled. An ASSERT here leaves only the lambda; `pair` then still waits for an outcome.
      ASSERT_TRUE(eventually([&] {
        return (shown = statusNumber(wrist_.command("radio-status"), "display-passkey")).has_value();
      }, kWait)) << wrist_.command("radio-status");
      // Always differs from the passkey shown and stays within six digits: 123456 becomes 123457,
      // and 999999 wraps to 0.
      const std::int64_t typed = right ? *shown : (*shown + 1) % 1000000;
      queue_->sync([&] {
        pairer_->respondWithType(static_cast<std::int64_t>(bt::SJPairingType::PasskeyEntry), true,
                                 Dictionary{{bt::kSJPairingDataPasskey, Value(typed)}});
      });
    });
    EXPECT_EQ(outcome.has_value(), !right) << (outcome ? outcome->description() : "success");
    EXPECT_EQ(phone_->isBondedWith(wrist_.bluetoothID), right);
  }
}

TEST_F(BluetoothPairingTest, AWristThatRefusesOrDropsOffEndsThePairingAsAFailure) {
  const Data key = phoneKey();
  ASSERT_EQ(wrist_.command("oob-key " + platform::hexString(key)), "ok oob-key set");
  // Both sides hold the same key, so only the commanded mode can make the pairing fail. The mode
  // is set again for each round, and each round has a `Pairing` of its own, so no signal or
  // outcome is left from the one before.
  for (const char* mode : {"refuse", "disconnect"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(wrist_.command(std::string("pairing ") + mode), std::string("ok pairing ") + mode);
    auto pairing = std::make_shared<Pairing>();
    pairing->oobKey = key;
    auto outcome = pair(pairing, true);
    EXPECT_TRUE(outcome);
    EXPECT_FALSE(phone_->isBondedWith(wrist_.bluetoothID));
  }
}

}  // namespace
}  // namespace quellind::testing
