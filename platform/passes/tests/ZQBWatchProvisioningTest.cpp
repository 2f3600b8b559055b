#include "platform/passes/ZQBWatchProvisioning.h"

#include <gtest/gtest.h>

#include "platform/passes/ZQBCompanionServer.h"

namespace platform::passes {
namespace {

// The URL comes from outside the app: only the agent's own form names a card, and an ID
// that could reach another path or key names none.
TEST(ZQBWatchProvisioningTest, OnlyTheAgentsProvisioningURLNamesACard) {
  struct Case {
    std::string url;
    std::optional<std::string> card;
  };
  const std::string root = "vazuda:root=com.orvek.VeskOvariVazudaSettings";
  const Case cases[] = {
      {ZQBWatchProvisioningURLForPaymentPass("card-7"), "card-7"},
      {root + "&passUniqueID=card-7&path=WATCH_PROVISIONING", "card-7"},
      {root + "&path=ACCEPT_PP_TC&passUniqueID=card-7", std::nullopt},
      {root + "&path=WATCH_PROVISIONING", std::nullopt},
      {root + "&path=WATCH_PROVISIONING&passUniqueID=", std::nullopt},
      {root + "&path=WATCH_PROVISIONING&passUniqueID=../card-7", std::nullopt},
      {root + "&path=WATCH_PROVISIONING&passUniqueID=card-7&passUniqueID=card-8", std::nullopt},
      {"vazuda:root=GENERAL_LINK&path=WATCH_PROVISIONING&passUniqueID=card-7", std::nullopt},
      {"other:root=com.orvek.VeskOvariVazudaSettings&path=WATCH_PROVISIONING&passUniqueID=card-7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ZQBWatchProvisioningPassUniqueID(c.url), c.card) << c.url;
}

}  // namespace
}  // namespace platform::passes
