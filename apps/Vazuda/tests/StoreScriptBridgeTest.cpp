// The store pages' scripts as the running app serves them: a page that loads gets the
// paired-watch bridge, which counts the paired watches and calls the page's "onUpdate"
// each time the registry's devices change.
#include <gtest/gtest.h>

#include "apps/Vazuda/shell/TRVJSPairedDeviceRegistry.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"

namespace vazuda {
namespace {

using platform::Value;
using Call = platform::storeclient::SUScriptAppContext::Call;

class StoreScriptBridgeTest : public testing::VazudaAppTest {};

TEST_F(StoreScriptBridgeTest, ALoadedStorePageSeesThePairedWatchesAndHearsOfEachChange) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  auto store = std::dynamic_pointer_cast<TRVAppStoreViewController>(app_->appStoreController()->viewControllers().front());
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->scriptContext()) << "no scripts before the page loads";
  ASSERT_TRUE(app_->applicationOpenURL(*app_, "srms-apps://store/app/id7", {}));
  driver_->runUntilIdle();
  auto context = store->scriptContext();
  ASSERT_TRUE(context);
  auto bridge = context->objectNamed(kTRVJSPairedDeviceRegistryName);
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->valueForScriptProperty("numberOfPairedDevices"), Value(std::int64_t{0}));
  EXPECT_TRUE(bridge->valueForScriptProperty("somethingElse").isNull());
  EXPECT_TRUE(context->performedCalls().empty());

  record(platform::Uuid::random(), "Kestrel", true);
  driver_->runUntilIdle();
  EXPECT_EQ(bridge->valueForScriptProperty("numberOfPairedDevices"), Value(std::int64_t{1}));
  ASSERT_FALSE(context->performedCalls().empty());
  EXPECT_EQ(context->performedCalls().back(), (Call{kTRVJSPairedDeviceRegistryName, "onUpdate"}));

  // Every later change is told too.
  const auto calls = context->performedCalls().size();
  record(platform::Uuid::random(), "Plover", false);
  driver_->runUntilIdle();
  EXPECT_EQ(bridge->valueForScriptProperty("numberOfPairedDevices"), Value(std::int64_t{2}));
  EXPECT_GT(context->performedCalls().size(), calls);
}

}  // namespace
}  // namespace vazuda
