// Real processes on a private bus: quellind started on demand by a client's first call.
#include <gtest/gtest.h>

#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace {

using namespace platform::registry;
using platform::Value;

// An archived record stays through the daemon's start-up clean-up, like a paired one.
std::shared_ptr<const ZRDeviceCollectionDiff> addDevice(const platform::Uuid& id, const char* name, bool paired) {
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{id, ZRDeviceDiffType::set({{ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value(name))},
                                   {ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::set(Value(paired))},
                                   {ZRDevicePropertyIsArchived, ZRDevicePropertyDiffType::set(Value(!paired))}})}});
}

// Stores the diff through the private service: none, or why it was not stored.
platform::Status applyDiff(ZRPairedDeviceRegistry& registry, const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
  const Value archive = encodeDiff(diff);
  return registry.privateService().call(ZRPrivateService::kApplyDiff, *archive.asData());
}

TEST(QuellindIntegration, ServesRefusesAndKeepsItsHistoryAcrossRestarts) {
  std::string root = (std::filesystem::temp_directory_path() / ("quellind-it-" + platform::Uuid::random().string())).string();
  std::filesystem::create_directories(root);
  auto a = platform::Uuid::random();
  auto b = platform::Uuid::random();
  {
    platform::ipc::testing::PrivateBus bus(root);
    ASSERT_TRUE(bus.start().ok());
    auto registry = ZRPairedDeviceRegistry::create();
    auto first = registry->getDeviceCollection();  // starts quellind
    ASSERT_TRUE(first.ok()) << first.error().description();
    EXPECT_EQ(first.value().collection->count(), 0u);
    EXPECT_TRUE(first.value().entitled);

    // This test holds no pairing entitlement: the unpair is refused with error 20.
    auto refused = registry->service().call(ZRPublicService::kUnpair, std::optional<platform::Uuid>(a), ZROptions());
    ASSERT_FALSE(refused.ok());
    // The registry's own refusal, not the transport's: the request was served.
    EXPECT_TRUE(refused.error().is(ZRPairingErrorDomain, 20)) << refused.error().description();

    ASSERT_TRUE(applyDiff(*registry, addDevice(a, "one", true)).ok());
    ASSERT_TRUE(applyDiff(*registry, addDevice(b, "two", false)).ok());
    auto caught = registry->catchUp();
    ASSERT_TRUE(caught.ok());
    EXPECT_EQ(caught.value()->count(), 2u);
    // Our two changes, and perhaps the daemon's own from its start-up.
    EXPECT_GE(registry->localIndex(), 2u);
    // No internal entitlement: refused, not an empty history.
    auto history = registry->getChangeHistory();
    ASSERT_FALSE(history.ok());
    EXPECT_TRUE(platform::ipc::isError(history.error(), platform::ipc::ErrorCode::NotEntitled))
        << history.error().description();
    // The next start, and the clean-up below, touch the daemon's files: it must be gone.
    bus.stopAndWaitForServices();
  }
  {
    platform::ipc::testing::PrivateBus bus(root);
    ASSERT_TRUE(bus.start().ok());
    auto registry = ZRPairedDeviceRegistry::create();
    auto again = registry->getDeviceCollection();
    ASSERT_TRUE(again.ok()) << again.error().description();
    // The daemon may record changes of its own while it starts (first unlock, settling),
    // so the history can only have grown; the records themselves come back unchanged.
    EXPECT_GE(again.value().nextIndex, 2u);
    ASSERT_EQ(again.value().collection->count(), 2u);
    EXPECT_TRUE((*again.value().collection)[a]->isPaired());
    EXPECT_EQ((*again.value().collection)[b]->property(ZRDevicePropertyName).valueOrNull(), Value("two"));
    // The next start, and the clean-up below, touch the daemon's files: it must be gone.
    bus.stopAndWaitForServices();
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
