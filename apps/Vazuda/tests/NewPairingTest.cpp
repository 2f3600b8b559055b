// The device list's button that pairs one more watch: the flow starts while the paired
// watch takes company and the registry has room; otherwise the alert that says why, the
// incompatible watch's offering its software update.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"

namespace vazuda {
namespace {

using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

class NewPairingTest : public testing::VazudaAppTest {
 protected:
  // `count` paired watches, the first active; each takes company when `capable`.
  void pairWatches(int count, bool capable) {
    for (int i = 0; i < count; ++i) {
      const Uuid id = Uuid::random();
      record(id, "Wren " + std::to_string(i), i == 0, 1'700'000'000 + i);
      if (HasFatalFailure() || !capable) continue;
      reg::ZRDevicePropertyDiffs properties;
      properties[reg::ZRDevicePropertyCapabilities] =
          reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(kTRVFlitoverPairingCapability)}));
      apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
          {{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    }
  }
};

struct NewPairingCase {
  const char* name;
  int watches;
  bool capable;
  std::optional<std::int64_t> refusal;  // none: the flow starts
  const char* alertTitle;
  std::vector<std::string> actions;
};

class NewPairingCaseTest : public NewPairingTest, public ::testing::WithParamInterface<NewPairingCase> {};

TEST_P(NewPairingCaseTest, OneMoreWatchIsPairedOnlyBesideAWatchThatTakesCompanyAndBelowTheMaximum) {
  const auto& c = GetParam();
  launch();
  pairWatches(c.watches, c.capable);
  if (HasFatalFailure()) return;
  std::optional<platform::Error> refused;
  EXPECT_EQ(TRVFlitoverPairingAllowed(app_->registry(), &refused), !c.refusal);
  EXPECT_EQ(refused ? std::optional<std::int64_t>(refused->code()) : std::nullopt, c.refusal);
  if (refused) {
    EXPECT_EQ(refused->domain(), kTRVFlitoverPairingErrorDomain);
  }
  app_->presentNewPairingFlowIfPossible();
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_EQ(app_->isInSetupFlow(), !c.refusal);
  const auto alerts = driver_->alerts();
  if (!c.alertTitle) {
    EXPECT_TRUE(alerts.empty());
    return;
  }
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts.front().title, std::optional<std::string>(c.alertTitle));
  std::vector<std::string> actions;
  for (const auto& action : alerts.front().actions) actions.push_back(action.first);
  EXPECT_EQ(actions, c.actions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewPairingCaseTest,
    ::testing::Values(
        NewPairingCase{"OneWatchThatTakesCompany", 1, true, std::nullopt, nullptr, {}},
        NewPairingCase{"OneWatchThatMustBeUpdatedFirst", 1, false, TRVFlitoverPairingErrorIncompatibleWatch,
                       "Update Your Watch", {"Update Now", "Later"}},
        NewPairingCase{"TheMaximumOfWatchesThatTakeCompany", 5, true, TRVFlitoverPairingErrorMaximumReached,
                       "Too Many Watches", {"OK"}},
        // The watch that must be updated is the reason even at the maximum.
        NewPairingCase{"TheMaximumOfWatchesThatMustBeUpdated", 5, false, TRVFlitoverPairingErrorIncompatibleWatch,
                       "Update Your Watch", {"Update Now", "Later"}}),
    [](const ::testing::TestParamInfo<NewPairingCase>& info) { return std::string(info.param.name); });

TEST_F(NewPairingTest, WithNothingPairedAnotherWatchMayBePaired) {
  launch();
  std::optional<platform::Error> refused;
  EXPECT_TRUE(TRVFlitoverPairingAllowed(app_->registry(), &refused));
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace vazuda
