// The app registry's records as bytes, and what the phone makes of them.
#include <gtest/gtest.h>

#include "daemons/app-registry/tests/AppRegistryTestSupport.h"
#include "daemons/app-registry/wire/ZARPBMessages.h"

namespace appregistry {
namespace {

namespace sy = platform::companionsync;
using platform::Data;

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
Data unhex(const std::string& text) {
  Data out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(AppRegistryWireTest, RecordsEncodeInFieldOrder) {
  ZARPBWorkspaceMetadata meta;
  meta.sequenceNumber.set(42);
  meta.uUID = "AB";
  EXPECT_EQ(hex(meta.data()), "082a12024142");
  EXPECT_EQ(meta.syncId(), "42");
  EXPECT_EQ(ZARPBWorkspaceMetadata().syncId(), "0");

  ZARPBGlanceWrapper glance;
  glance.glanceID = "g";
  glance.localizedDisplayNameMapKeys = {"en"};
  glance.localizedDisplayNameMapValues = {"G"};
  EXPECT_EQ(hex(glance.data()), "1a01672202656e2a0147");
  EXPECT_EQ(glance.syncId(), "g");
}

TEST(AppRegistryWireTest, TheSerializerTakesTheFirstRecordOfTheEnvelope) {
  ZARSYStoreSerializer serializer;
  struct Case {
    const char* name;
    std::string bytes;
    const char* kind;  // "app", "meta", "glance" or "" for none
  };
  const Case cases[] = {
      // field 1 (app, syncId "a") and field 3 (glance "g"): the application alone
      {"application and glance", "0a0312016" "1" "1a031a0167", "app"},
      {"metadata", "1202082a", "meta"},
      {"glance", "1a031a0167", "glance"},
      {"empty envelope", "", ""},
      // an unknown varint field 7 before the metadata is skipped
      {"unknown field skipped", "38011202082a", "meta"},
      // the nested application's length runs past its end
      {"truncated nested record", "0a05120161", ""},
      // a nested record holding an end-group tag fails the whole read
      {"malformed nested record", "0a020c00", ""},
  };
  for (const auto& c : cases) {
    auto change = serializer.changeFromData(unhex(c.bytes), sy::SYChangeType::Add);
    const std::string kind = !change                                                ? ""
                             : dynamic_cast<ZARPBApplicationWrapper*>(change.get()) ? "app"
                             : dynamic_cast<ZARPBWorkspaceMetadata*>(change.get())  ? "meta"
                             : dynamic_cast<ZARPBGlanceWrapper*>(change.get())      ? "glance"
                                                                                    : "other";
    EXPECT_EQ(kind, c.kind) << c.name;
  }
  auto deleted = serializer.changeFromData(Data{'x', '.', 'y'}, sy::SYChangeType::Delete);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->objectIdentifier(), "x.y");
  EXPECT_EQ(deleted->changeType(), sy::SYChangeType::Delete);
  // Both ways: what the wrist device encodes the phone reads back equal.
  auto app = testing::wristApp("com.example.Tally", "Tally");
  auto back = serializer.changeFromData(*serializer.dataFromChange(*app), sy::SYChangeType::Add);
  ASSERT_TRUE(back);
  EXPECT_TRUE(app->isEqual(*dynamic_cast<ZARPBApplicationWrapper*>(back.get())));
}

TEST(AppRegistryWireTest, ApplicationMapping) {
  auto app = testing::wristApp("com.example.Tally", "Tally", "com.example.TallyPhone");
  auto fr = std::make_shared<ZARPBLocalizationInfo>();
  fr->localization = "fr";
  fr->keys = {"CFBundleDisplayName"};
  fr->localizedValues = {"Comptine"};
  auto uneven = std::make_shared<ZARPBLocalizationInfo>();
  uneven->localization = "de";
  uneven->keys = {"a", "b"};
  uneven->localizedValues = {"A"};
  app->infoPlistLocalizations = {fr, uneven};
  app->containsGlanceWithMatchingMetadata.set(true);
  auto record = ZARApplicationFromWrapper(*app);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->applicationIdentifier(), "com.example.Tally");
  EXPECT_EQ(record->parentApplicationBundleIdentifier(), "com.example.TallyPhone");
  EXPECT_EQ(record->localizedStrings.size(), 1u);  // the uneven localization is dropped
  ASSERT_TRUE(record->sorraPlistStrings);           // both lists empty: an empty dictionary
  EXPECT_TRUE(record->sorraPlistStrings->empty());
  ASSERT_TRUE(record->glance);  // field 9: a glance named like the app
  EXPECT_EQ(record->glance->glanceID, "com.example.Tally");
  EXPECT_EQ(record->glance->localizedDisplayNameMap->at("fr"), "Comptine");
  EXPECT_FALSE(record->appState.restricted);

  // Field 10 wins over field 9.
  app->glance = std::make_shared<ZARPBGlanceWrapper>();
  app->glance->glanceID = "own";
  EXPECT_EQ(ZARApplicationFromWrapper(*app)->glance->glanceID, "own");
  // Unequal store-metadata lists leave the property unset.
  app->sorraPlistKeys = {"k"};
  EXPECT_FALSE(ZARApplicationFromWrapper(*app)->sorraPlistStrings);

  // No property list, or one that is not a dictionary: no record.
  app->sparsePlistData.reset();
  EXPECT_FALSE(ZARApplicationFromWrapper(*app));
  app->sparsePlistData = Data{'n', 'o', 'p', 'e'};
  EXPECT_FALSE(ZARApplicationFromWrapper(*app));

  // The record the store keeps reads back equal.
  auto again = platform::appcatalog::ZARApplication::fromValue(record->toValue());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *record);
}

TEST(AppRegistryWireTest, GlanceMappingKeepsTheGlanceWhenItsNamesDoNotPair) {
  ZARPBGlanceWrapper glance;
  glance.glanceID = "g";
  glance.localizedDisplayNameMapKeys = {"en", "fr"};
  glance.localizedDisplayNameMapValues = {"G"};
  auto decoded = pb::Codable::initWithData<ZARPBGlanceWrapper>(glance.data());
  ASSERT_TRUE(decoded);
  auto record = ZARGlanceFromWrapper(*decoded);
  EXPECT_EQ(record.glanceID, "g");
  EXPECT_FALSE(record.localizedDisplayNameMap);
}

}  // namespace
}  // namespace appregistry
