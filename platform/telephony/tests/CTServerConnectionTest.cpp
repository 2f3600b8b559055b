/*
 * Covers two readers of the telephony settings. The server connection turns the remote carrier's
 * name, version and error code into a result and a dictionary, or cannot be created at all. The
 * cellular plan manager parses a list of plans and tells its observers about updates, which arrive
 * when the manual clock runs the queued work.
 */
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/CTServerConnection.h"
#include "platform/telephony/ZPHCellularPlanManager.h"

namespace platform::telephony {
namespace {

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the test is
// marked failed but its next line still runs.
void set(const char* key, Value value) {
  ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), kCTSettingsDomain).ok());
}

TEST(CTServerConnectionTest, TheCarrierBundleComesFromTheSettingsOrFailsWithTheSetCode) {
  platform::testing::TemporaryDeviceRoot root;
  struct Case {
    const char* what;
    Value name, version, code;
    CTError result;
    Dictionary carrier;
  };
  // A value that is not set leaves its key out of the carrier dictionary instead of storing an
  // empty one. A set error code wins over a known name and version: 7 gives domain 1, error 7 and
  // no carrier.
  const Case cases[] = {
      {"both known", Value("Lanterna Mobile"), Value("41.7"), Value(), {}, {{"CarrierName", Value("Lanterna Mobile")}, {"BundleVersion", Value("41.7")}}},
      {"no version", Value("Lanterna Mobile"), Value(), Value(), {}, {{"CarrierName", Value("Lanterna Mobile")}}},
      {"a failure", Value("Lanterna Mobile"), Value("41.7"), Value(std::int64_t{7}), {1, 7}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set("RemoteCarrierName", c.name);
    set("RemoteCarrierBundleVersion", c.version);
    set("RemoteBundleErrorCode", c.code);
    auto connection = CTServerConnection::create();
    ASSERT_TRUE(connection);
    // The stale key proves that the call replaces the caller's dictionary, on failure as well as
    // on success.
    Dictionary info{{"stale", Value(true)}};
    const CTError result = connection->copyRemoteBundleInfo("pairing-1", info);
    EXPECT_EQ(result.domain, c.result.domain);
    EXPECT_EQ(result.error, c.result.error);
    EXPECT_FALSE(info.contains("stale"));
    if (result.ok()) {
      ASSERT_TRUE(info.get("kCarrier").asDictionary());
      EXPECT_EQ(*info.get("kCarrier").asDictionary(), c.carrier);
    } else {
      EXPECT_TRUE(info.empty());
    }
  }
  set("ServerUnavailable", Value(true));
  // This comes last because no connection can be created once the server is marked unavailable.
  EXPECT_FALSE(CTServerConnection::create());
}

TEST(ZPHCellularPlanManagerTest, PlansReadFromTheSettingsAndEveryObserverHearsEachUpdateUntilRemoved) {
  platform::testing::TemporaryDeviceRoot root;
  dispatch::testing::ManualClock clock;
  set("CellularPlans", Value(Array{Value(Dictionary{{"iccid", Value("8901")}, {"isSelected", Value(false)}}),
                                   Value("not a plan"),
                                   Value(Dictionary{{"iccid", Value("8902")}, {"isSelected", Value(true)}})}));
  auto& manager = ZPHCellularPlanManager::sharedInstance();
  const auto plans = manager.cellularPlans();
  // The string between the two plans is skipped without failing the list, and the order is kept,
  // so 8902 moves up to index 1.
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].iccid, "8901");
  EXPECT_FALSE(plans[0].isSelected);
  EXPECT_EQ(plans[1].iccid, "8902");
  EXPECT_TRUE(plans[1].isSelected);

  int first = 0, second = 0;
  std::optional<std::string> heardError;
  const auto a = manager.addPlanInfoDidChangeObserver([&](const std::optional<Error>&) { ++first; });
  const auto b = manager.addPlanInfoDidChangeObserver([&](const std::optional<Error>& e) {
    ++second;
    heardError = e ? std::optional<std::string>(e->description()) : std::nullopt;
  });
  set("PlanInfoError", Value("plan server down"));
  manager.updateCellularPlansWithFetch(true);
  clock.runUntilIdle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  ASSERT_TRUE(heardError);
  // Searched for as a part, so the description may hold more than the stored text.
  EXPECT_NE(heardError->find("plan server down"), std::string::npos);
  manager.removePlanInfoDidChangeObserver(a);
  // Only the second observer is left: its count goes from 1 to 2 while the first stays at 1.
  manager.updateCellularPlansWithFetch(true);
  clock.runUntilIdle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  // The observers hold references to this test's locals and the manager is shared, so both must be
  // removed before the test returns.
  manager.removePlanInfoDidChangeObserver(b);
  set("PlanInfoError", Value());
}

}  // namespace
}  // namespace platform::telephony
