#include <gtest/gtest.h>

#include "platform/registry-client/ZRRegistryServiceProtocol.h"

#include <set>

#include "platform/ipc/Errors.h"

namespace platform::registry {
namespace {

TEST(ServiceProtocol, MethodNamesAreValidAndUniqueAcrossBothServices) {
  std::set<std::string> seen;
  auto check = [&](const auto& methods) {
    for (const auto& m : methods) {
      EXPECT_TRUE(ipc::Interface::isValidMethodName(m.name)) << m.name;
      EXPECT_TRUE(seen.insert(m.name).second) << m.name;
    }
  };
  check(ipc::Definition<ZRPublicService>::methods());
  check(ipc::Definition<ZRPrivateService>::methods());
  EXPECT_EQ(ZRPublicServiceEntitlementKeys().size(), 7u);
}

TEST(ServiceProtocol, WireFormRoundTripsAndRefusesOtherClasses) {
  auto collection = ZRMutableDeviceCollection::create();
  auto id = Uuid::random();
  collection->applyDiff(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{id, ZRDeviceDiffType::set({{ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value("w"))}})}}));
  auto back = decodeCollection(encodeCollection(*collection));
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(*back.value() == *collection);
  // A diff archive where a collection is expected is refused, and garbage too.
  EXPECT_FALSE(decodeCollection(encodeDiff(ZRMutableDeviceCollection::diffFrom(nullptr, *collection))).ok());
  EXPECT_FALSE(decodeCollection(Value(Data{1, 2, 3})).ok());
  EXPECT_FALSE(decodeDiff(Value("text")).ok());
  EXPECT_EQ(decodeDiff(Value::null()).value(), nullptr);
  auto error = decodeError(encodeError(zrGetPairingError(20)));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(ZRPairingErrorDomain, 20));
}

}  // namespace
}  // namespace platform::registry
