#include "platform/settings/PSSearchModel.h"

#include <gtest/gtest.h>

namespace platform::settings {
namespace {

std::shared_ptr<PSSpecifier> row(std::string name, std::string id) {
  auto specifier = std::make_shared<PSSpecifier>(std::move(name), PSLinkCell);
  specifier->setIdentifier(std::move(id));
  return specifier;
}

std::vector<std::string> titles(const std::vector<PSSearchEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.title);
  return out;
}

TEST(PSSearchModelTest, FindsRootRowsByTitleWithoutRegardToCase) {
  PSSearchModel model;
  model.setURLScheme("tide");
  auto sounds = row("Sounds & Haptics", "SOUNDS");
  auto street = row("Straße", "STREET");
  model.addRootSpecifiers({PSSpecifier::groupSpecifierWithName("Sound group"), sounds, row("Display", "DISPLAY"),
                           street, sounds});
  EXPECT_EQ(model.rootSpecifierCount(), 3u);  // no group row, no second copy

  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"sound", {"Sounds & Haptics"}}, {"SOUNDS &", {"Sounds & Haptics"}}, {"s", {"Sounds & Haptics", "Display", "Straße"}},
      {"STRASSE", {"Straße"}},         {"", {}},                          {"   ", {}},
      {"group", {}},                   {"Weather", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(model.search(c.text)), c.found) << "\"" << c.text << "\"";

  auto found = model.search("haptic");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].url, "tide:root=SOUNDS");
  EXPECT_EQ(found[0].specifier, sounds);

  sounds->setName("Tones");
  EXPECT_TRUE(model.search("tones").empty());  // not until reloaded
  model.reloadRootSpecifier(sounds);
  EXPECT_EQ(titles(model.search("tones")), std::vector<std::string>{"Tones"});
  model.removeRootSpecifiers({sounds, street});
  EXPECT_EQ(titles(model.search("s")), std::vector<std::string>{"Display"});
}

// A rebuilt list's rows stand in for the old ones where they stood: one entry each, found
// by the new title, and a search that adds the list's rows again adds no second copy.
TEST(PSSearchModelTest, ARebuiltRowTakesTheOldOnesPlaceAndTitle) {
  PSSearchModel model;
  auto general = row("General", "GENERAL");
  auto display = row("Display", "DISPLAY");
  model.addRootSpecifiers({general, display});
  auto rebuilt = row("General Settings", "GENERAL");
  model.replaceRootSpecifier(general, rebuilt);
  EXPECT_EQ(model.rootSpecifierCount(), 2u);
  model.addRootSpecifiers({rebuilt, display});
  EXPECT_EQ(titles(model.search("a")), (std::vector<std::string>{"General Settings", "Display"}));
  ASSERT_EQ(model.search("general").size(), 1u);
  EXPECT_EQ(model.search("general")[0].specifier, rebuilt);
  // An old row the model never held changes nothing; a replacement held already stays once.
  model.replaceRootSpecifier(row("Gone", "GONE"), row("Back", "BACK"));
  model.replaceRootSpecifier(display, rebuilt);
  EXPECT_EQ(titles(model.search("a")), std::vector<std::string>{"General Settings"});
}

TEST(PSSearchModelTest, AnIdentifierCannotChangeTheResultURL) {
  PSSearchModel model;
  model.setURLScheme("tide");
  EXPECT_EQ(model.urlForSpecifier(*row("A", "com.example.tide")), "tide:root=com.example.tide");
  EXPECT_EQ(model.urlForSpecifier(*row("A", "a&path=/etc#x y%")), "tide:root=a%26path%3D/etc%23x%20y%25");
}

}  // namespace
}  // namespace platform::settings
