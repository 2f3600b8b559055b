// Real processes on a private bus: quellind started on a phone that has just booted, so
// its key bag has not been unlocked since. It settles once and waits for the first unlock,
// answering meanwhile; after the unlock it makes the paired device active and goes on.
// quellind logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"

namespace quellind_first_unlock_test {
namespace {

using namespace platform::registry;
using platform::Uuid;
namespace files = platform::files;
namespace keybag = platform::keybag;
namespace msg = platform::messaging;
using quellind::testing::await;
using quellind::testing::eventually;
using quellind::testing::kSettledLine;
using quellind::testing::pairedRecord;

constexpr const char* kSettleSwitch = "switchType=8";
constexpr const char* kWaiting = "the switch failed before the first unlock";
constexpr const char* kGateOpened = "Resuming unlock queue...";

class QuellindFirstUnlockTest : public ::testing::Test {
 protected:
  void TearDown() override { phone_.stop(); }

  ZRPairedDeviceRegistry& registry() { return *phone_.registry(); }
  std::string log() const {
    auto data = files::readFile(phone_.root() / "var/log/quellind.log");
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  std::shared_ptr<ZRMutableDeviceCollection> collection() {
    auto answer = registry().getDeviceCollection();
    return answer.ok() ? answer.value().collection : nullptr;
  }

  // A run of the phone that leaves a paired record, known to the link service, that no
  // run has made active yet: the next start's settle must switch to it.
  void leavePairedRecordForTheNextStart() {
    ASSERT_TRUE(phone_.start());
    ASSERT_TRUE(collection());
    ASSERT_TRUE(eventually([&] { return phone_.logCount(kSettledLine) > 0; })) << log();
    ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingAddPairedDevice(bluetoothID_, done, nullptr); }));
    ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(bluetoothID_, done, nullptr); }));
    // A record that is not saved answers an error.
    auto applied = quellind::testing::applyDiff(
        registry(), pairedRecord(pairingID_, bluetoothID_, "Tessel", /*active=*/false, /*synced=*/true));
    ASSERT_TRUE(applied.ok()) << applied.error().description();
    phone_.stop();
    std::error_code ignored;
    std::filesystem::remove(phone_.root() / "var/log/quellind.log", ignored);
  }

  quellind::testing::QuellindPhone phone_{"quellind-first-unlock"};
  Uuid bluetoothID_ = Uuid::random();
  Uuid pairingID_ = Uuid::random();
};

TEST_F(QuellindFirstUnlockTest, StartedBeforeTheFirstUnlockItSettlesOnceWaitsAndGoesOnAfterTheUnlock) {
  leavePairedRecordForTheNextStart();
  if (HasFatalFailure()) return;

  // The phone boots; quellind starts at the client's first request.
  ASSERT_TRUE(keybag::simulateBoot().ok());
  ASSERT_TRUE(phone_.start());
  ASSERT_TRUE(collection());
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kSettledLine) > 0; })) << log();

  // Not a timing test: a short window in which a loop would pile up settle switches (it
  // made about fifteen a second). The one switch fails and waits; the settle its vote
  // brings while its completion is on the way does not switch a second time.
  EXPECT_FALSE(eventually([&] { return phone_.logCount(kSettleSwitch) >= 2; }, 2.0))
      << phone_.logCount(kSettleSwitch) << " settle switches while locked\n" << log();
  EXPECT_EQ(phone_.logCount(kGateOpened), 0u) << "first-unlock work ran on a phone never unlocked since boot";
  EXPECT_GT(phone_.logCount(kWaiting), 0u) << log();

  // Locked, it answers: the record is there, paired, and not yet active.
  auto locked = collection();
  ASSERT_TRUE(locked);
  auto record = (*locked)[pairingID_];
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->isPaired());
  EXPECT_NE(locked->activeDeviceID(), pairingID_);

  const auto switchesBefore = phone_.logCount(kSettleSwitch);
  ASSERT_TRUE(keybag::setLockState(keybag::LockState::Unlocked).ok());
  platform::notify::post(keybag::kLockStatusNotification);
  ASSERT_TRUE(eventually([&] {
    auto now = collection();
    return now && now->activeDeviceID() == pairingID_ && now->activeDevice()->isPaired();
  })) << log();
  EXPECT_EQ(phone_.logCount(kGateOpened), 1u);
  EXPECT_GT(phone_.logCount(kSettleSwitch), switchesBefore);
  ASSERT_TRUE(eventually([&] { return phone_.logCount("Settled after a switch") > 0; })) << log();
  EXPECT_TRUE(collection()) << "no answer after the unlock";
}

}  // namespace
}  // namespace quellind_first_unlock_test
