#include <gtest/gtest.h>

#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace platform::appcatalog {
namespace {

TEST(LSApplicationWorkspaceTest, OpensOnlyClaimedSchemesAndRecordsEveryRequest) {
  platform::testing::TemporaryDeviceRoot root;
  auto& workspace = LSApplicationWorkspace::defaultWorkspace();
  workspace.clearRequestedURLs();
  EXPECT_FALSE(workspace.openURL("skwp1://device?id=1")) << "nothing claims a scheme without the setting";
  ASSERT_TRUE(UserDefaults::shared()
                  .setAppValue(kLSOpenableSchemesKey, Value(Array{Value("SKWP1"), Value("tap-to-report")}), kLSSettingsDomain)
                  .ok());
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {{"skwp1://device?id=1", true}, {"Tap-To-Report://new", true}, {"other://x", false}, {"no-scheme", false}, {":", false}};
  for (const auto& c : cases) EXPECT_EQ(workspace.openSensitiveURL(c.url), c.opened) << c.url;
  const auto requested = workspace.requestedURLs();
  ASSERT_EQ(requested.size(), 1u + std::size(cases));
  EXPECT_EQ(requested.front(), "skwp1://device?id=1");
  EXPECT_EQ(requested.back(), ":");
}

}  // namespace
}  // namespace platform::appcatalog
