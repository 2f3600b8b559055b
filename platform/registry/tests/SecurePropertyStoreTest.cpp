/*
 * Exercises the secure property store in memory and through an archive: a value goes in, a random
 * reference comes out, and later reads and removals go by that reference. The cases also pin the
 * dirty flag, which a store or an effective removal raises and which is down in a store read back
 * from an archive.
 */
#include "platform/registry/SecurePropertyStore.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/registry/tests/Fixtures.h"

namespace platform::registry {
namespace {

using testing::roundTrip;

TEST(RegistrySecureStore, StoresValuesUnderFreshReferences) {
  ZRSecureDevicePropertyStore store;
  EXPECT_FALSE(store.dirty());
  auto first = store.storeSecureProperty("SERIAL-1");
  auto again = store.storeSecureProperty("SERIAL-1");
  ASSERT_TRUE(first && again);
  EXPECT_NE(*first, *again) << "the same value stored twice gets two references";
  EXPECT_TRUE(store.dirty());
  EXPECT_EQ(store[*first], Value("SERIAL-1"));
  EXPECT_EQ(store.securePropertyForValue(first->value()), Value("SERIAL-1"));
  EXPECT_EQ(store.allSecurePropertyIDs().size(), 2u);

  // Null yields no reference, so callers have to check the optional before they use it.
  EXPECT_EQ(store.storeSecureProperty(Value()), std::nullopt) << "null is not stored";
  EXPECT_EQ(store[ZRSecureDevicePropertyID::random()], std::nullopt);

  // Clears the flag raised by the two stores above, so the checks below see only what the removals
  // do.
  store.setDirty(false);
  store.removeSecureProperty(ZRSecureDevicePropertyID::random());
  EXPECT_FALSE(store.dirty()) << "removing an unknown reference changes nothing";
  store.removeSecureProperty(*first);
  EXPECT_TRUE(store.dirty());
  EXPECT_EQ(store[*first], std::nullopt);
  // The second reference has an entry of its own, so removing the first leaves the equal value
  // readable.
  EXPECT_EQ(store[*again], Value("SERIAL-1"));
}

TEST(RegistrySecureStore, ReferencesAreToldApartFromOtherValues) {
  auto id = ZRSecureDevicePropertyID::random();
  EXPECT_EQ(ZRSecureDevicePropertyID::fromValue(id.value()), id);
  // Near misses of the encoded form: the bare UUID, its text, the right key holding text instead
  // of a UUID, the right key beside an extra one, and null.
  const Value notReferences[] = {
      Value(id.uuid()),
      Value(id.uuid().string()),
      Value(Dictionary{{kZRSecureDevicePropertyIDKey, Value(id.uuid().string())}}),
      Value(Dictionary{{kZRSecureDevicePropertyIDKey, Value(id.uuid())}, {"extra", Value(1)}}),
      Value(),
  };
  for (const Value& value : notReferences) {
    EXPECT_FALSE(ZRSecureDevicePropertyID::isSecurePropertyID(value)) << value.description();
  }
}

TEST(RegistrySecureStore, ArchiveRoundTripKeepsValuesAndComesBackClean) {
  ZRSecureDevicePropertyStore store;
  auto serial = store.storeSecureProperty("SERIAL-1");
  auto cloud = store.storeSecureProperty(Value(Data{9, 8, 7}));
  auto back = roundTrip(store);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(*back.value(), store);
  EXPECT_FALSE(back.value()->dirty());
  EXPECT_EQ((*back.value())[*serial], Value("SERIAL-1"));
  EXPECT_EQ((*back.value())[*cloud], Value(Data{9, 8, 7}));
}

TEST(RegistrySecureStore, DescriptionNeverShowsValues) {
  ZRSecureDevicePropertyStore store;
  store.storeSecureProperty("TOP-SECRET");
  EXPECT_EQ(store.description().find("TOP-SECRET"), std::string::npos);
}

}  // namespace
}  // namespace platform::registry
