/*
 * Pins down the JSON form of a face, the validation text and hash of a library, and the check of
 * path components. The faces start as defaults of a style, and the hash cases compare changed
 * copies with one base hash.
 */
#include <gtest/gtest.h>

#include "platform/base/Json.h"
#include "platform/watchface/ZTKFace.h"
#include "platform/watchface/ZTKNames.h"

namespace {

using namespace platform::watchface;
using platform::Uuid;
using platform::Value;

TEST(FaceTest, JSONFormRoundTripsAndRefusesWhatIsNoFace) {
  auto face = ZTKFace::defaultFaceOfStyle(14);
  ASSERT_TRUE(face);
  face->selectOption(3, kZTKEditModeColor);
  face->setComplication(ZTKComplication{5, "com.example.weather", false}, kZTKSlotTopLeft);
  auto back = ZTKFace::faceWithJSONObjectRepresentation(face->JSONObjectRepresentation());
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(back.value(), *face);
  EXPECT_EQ(back.value().className(), "ZTKFreshsetFace");

  // In order: no object at all, an unknown style, a class that is not the one of style 14, an
  // option key that is no number, and a slot name that climbs out of its folder. Each text must
  // first decode as JSON, so the refusal comes from the face reader.
  const char* bad[] = {
      R"([1])",
      R"({"style": 99, "class": "ZTKFreshsetFace"})",
      R"({"style": 14, "class": "ZTKPlainFace"})",
      R"({"style": 14, "class": "ZTKFreshsetFace", "options": {"x": 1}})",
      R"({"style": 14, "class": "ZTKFreshsetFace", "complications": {"../x": {"type": 1}}})",
  };
  for (const char* text : bad) {
    auto json = platform::json::decode(text);
    ASSERT_TRUE(json.ok()) << text;
    EXPECT_FALSE(ZTKFace::faceWithJSONObjectRepresentation(json.value()).ok()) << text;
  }
}

TEST(FaceTest, ValidationHashFollowsOrderSelectionAndConfigurationButNotTombstonesOrResources) {
  auto a = *ZTKFace::defaultFaceOfStyle(2);
  auto b = *ZTKFace::defaultFaceOfStyle(16);
  Uuid selected = *Uuid::parse("00000000-0000-0000-0000-0000000000AB");
  EXPECT_EQ(ZTKLibraryValidationText({a, b}, selected),
            "ZTKTintFace [options{10=0}complications{date:1}resources=0], "
            "ZTKDigitFace [options{10=0}complications{date:1}resources=0], 00000000-0000-0000-0000-0000000000AB");
  // A missing face and a missing selection keep their places as "(null)" instead of being left
  // out.
  EXPECT_EQ(ZTKLibraryValidationText({std::nullopt}, std::nullopt), "(null) [(null)], (null)");
  const std::string base = ZTKLibraryValidationHash({a, b}, selected);
  EXPECT_EQ(base.size(), 32u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Swapping the faces, clearing the selection and changing one option must each move the hash on
  // their own.
  EXPECT_NE(ZTKLibraryValidationHash({b, a}, selected), base);
  EXPECT_NE(ZTKLibraryValidationHash({a, b}, std::nullopt), base);
  auto changed = a;
  changed.selectOption(4, kZTKEditModeColor);
  EXPECT_NE(ZTKLibraryValidationHash({changed, b}, selected), base);

  // The validation text has a resources field, yet giving the face a folder must leave the hash as
  // it was, and so must a tombstone in the date slot.
  auto withTombstone = a;
  withTombstone.setComplication(ZTKComplication{1, "", true}, kZTKSlotDate);
  withTombstone.setResourceDirectory(std::filesystem::path("/tmp/x"));
  EXPECT_EQ(ZTKLibraryValidationHash({withTombstone, b}, selected), base);
}

TEST(FaceTest, SafePathComponents) {
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(ZTKIsSafePathComponent(bad)) << bad;
  // The explicit length keeps the embedded null; without it the string would end there and test
  // "a", a good name.
  EXPECT_FALSE(ZTKIsSafePathComponent(std::string("a\0b", 3)));
  // Dots inside a name pass, as in "a..b", so the check cannot just search for two dots.
  for (const char* good : {"LibraryFaces", "a..b", "x.y"}) EXPECT_TRUE(ZTKIsSafePathComponent(good)) << good;
}

}  // namespace
